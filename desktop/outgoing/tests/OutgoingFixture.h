#pragma once
// A desktop on a data folder, with the outgoing road installed, for the
// outgoing tests. Dialogs are scripted; the engine run is recorded.

#include "desktop/main/tests/TestApp.h"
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
        installOutgoing(*desktop);
    }
    // The lines of a log of the data folder.
    std::vector<std::string> lines(const std::string& name) const { return platform::splitLines(read(name)); }
    int countOf(const std::string& name, const std::string& part) const {
        int n = 0;
        for (const auto& l : lines(name)) n += l.find(part) != std::string::npos;
        return n;
    }
};

}  // namespace varno::desktop::testing
