#pragma once
// A desktop on a data folder, with the outgoing road installed, for the
// outgoing tests. Dialogs are scripted; the engine run is recorded.

#include "desktop/main/tests/TestApp.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/outgoing/NamingDialogs.h"
#include "desktop/outgoing/Outgoing.h"
#include "desktop/outgoing/OutgoingSetup.h"

#include "platform/TextFile.h"

namespace varno::desktop::testing {

class OutgoingFixture : public DesktopFixture {
protected:
    void SetUp() override {
        DesktopFixture::SetUp();
        DesktopState& s = desktop->state;
        s.Varnodir = data();
        s.User = "ABC0001";
        s.Mifal = "01234";
        s.Plant5 = "01234";
        s.Hdr = "ABC";
        std::filesystem::create_directories(dir.file("data/FTP"));
        layoutVsOut(s.VsOut, false);
        side = new EngineSide(*desktop);  // owned by the desktop
        installOutgoing(*desktop);
        out().setDialogs(&naming);
    }
    Outgoing& out() { return *outgoing(*desktop); }
    // A file of the data folder's "files" folder with the bytes; its path.
    std::string source(const std::string& name, const std::string& bytes) {
        dir.write("files/" + name, bytes);
        return dir.file("files/" + name).string();
    }
    ScriptedNamingDialogs naming;
    EngineSide* side = nullptr;
    // The lines of a log of the data folder.
    std::vector<std::string> lines(const std::string& name) const { return platform::splitLines(read(name)); }
    int countOf(const std::string& name, const std::string& part) const {
        int n = 0;
        for (const auto& l : lines(name)) n += l.find(part) != std::string::npos;
        return n;
    }
};

}  // namespace varno::desktop::testing
