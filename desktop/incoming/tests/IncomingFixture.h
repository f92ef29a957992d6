#pragma once
// A data folder with the desktop's engine side and incoming side installed,
// a stand-in engine as VARNOFTP and scripted dialogs.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "desktop/incoming/EngineSideSetup.h"
#include "desktop/incoming/IncomingSide.h"
#include "desktop/main/BusyPolling.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/tests/RecordingWindow.h"
#include "desktop/main/tests/TestApp.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/DialogService.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestTime.h"

namespace varno::desktop::testing {

using varno::fixtures::TempDir;
namespace fs = std::filesystem;

inline std::string h(const char* utf8) { return varno::platform::utf8ToCp1255(utf8); }

class IncomingFixture : public ::testing::Test {
protected:
    void SetUp() override {
        varno::desktop::testing::app();
        desktop = std::make_unique<Desktop>();
        desktop->setWindow(&window);
        desktop->setDialogs(&dialogs);
        // The window drains what the logic tells from its event loop once
        // the person is free; these tests look at it as soon as the logic's
        // call returns, so the drain follows the post at once here.
        desktop->tells().wake = [this] { desktop->tells().drain(); };
        DesktopState& s = desktop->state;
        s.Varnodir = data.path().string() + "/";
        s.User = "ABC12345";
        s.Mifal = s.Plant5 = "12345";
        s.Hdr = "ABC";
        layoutVsVarno(s.VsVarno);
        side = &installEngineSide(*desktop);
        incoming = incomingSide(*desktop);
        incoming->hooks.showMsgFrm = [this] {
            ++msgFrmShown;
            return msgFrmAnswer;
        };
        fs::create_symlink(VARNO_STANDIN_ENGINE, data.file("VARNOFTP"));
        fs::create_directories(data.file("STANDIN.OUT"));
        data.write("BUREAU.INI", "[Bureau]\r\nKey=0123456789abcdef\r\n");
    }
    void TearDown() override { varno::platform::setClock(nullptr); }

    void waitFor(const char* mark) {
        const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(20));
        while (!fs::exists(data.file(mark)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(fs::exists(data.file(mark)));
        // The run is over once the stand-in has let go of its lock.
        while (engineRunLockHeld(data.path().string()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string events() {
        return varno::fixtures::readOrEmpty(data.file("FTPEVENT.LOG"));
    }

    TempDir data{"varno-check"};
    varno::platform::ScriptedDialogService dialogs;
    RecordingWindow window;
    std::unique_ptr<Desktop> desktop;
    EngineSide* side = nullptr;
    IncomingSide* incoming = nullptr;
    int msgFrmShown = 0;
    int msgFrmAnswer = 0;
};


}  // namespace varno::desktop::testing
