#pragma once
// The automatic road in one process: the schedule's tick, the watched-folder
// scan and the outgoing road's real routines (add-file, send-all, the send
// answers) with the stand-in engine.

#include <QCoreApplication>

#include <chrono>
#include <filesystem>

#include "desktop/main/GridLayouts.h"
#include "desktop/outgoing/AutomaticSending.h"
#include "desktop/outgoing/OutgoingSetup.h"
#include "desktop/outgoing/RowStatus.h"
#include "desktop/outgoing/WatchedFolderScan.h"
#include "desktop/outgoing/tests/HeldEngine.h"
#include "desktop/outgoing/tests/OutgoingFixture.h"
#include "tests/fixtures/TestTime.h"

namespace varno::desktop::testing {

class AutomaticRoad : public OutgoingFixture {
protected:
    void SetUp() override {
        OutgoingFixture::SetUp();
        std::filesystem::create_symlink(VARNO_STANDIN_ENGINE, dataFile("VARNOFTP"));
        std::filesystem::create_directories(dataFile("STANDIN.OUT"));
        write("BUREAU.INI", "[Bureau]\r\nKey=0123456789abcdef0123456789abcdef\r\n");
        std::filesystem::permissions(dataFile("BUREAU.INI"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        DesktopState& s = desktop->state;
        s.SHITAT_SHIGUR = 2;
        s.Chk_Shigur_Interval = 1;
        std::filesystem::create_directories(dir.file("to"));
        s.Tovarno = dir.file("to").string() + "/";
        s.Chk_Server_Interval = 10;
        desktop->hooks.loadSendFilter = [] { return std::vector<std::string>{}; };
        side->hooks.Get_Logs = [this] { ++serverChecks; };  // the server check after a run is not followed here
        installAutomaticSending(*desktop);
        sending = automaticSending(*desktop);
        sending->oneMinuteMs = 1;
        sending->scan().sizeReadingMs = 1;
    }

    // A file of the sending folder, written a minute ago so that it counts as settled.
    void put(const std::string& name, const std::string& bytes) {
        const auto path = dir.write("to/" + name, bytes);
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
    }
    bool inFolder(const std::string& name) const { return std::filesystem::exists(dir.file("to/" + name)); }

    void holdEngine() { engine.hold(dir.file("data")); }
    void releaseEngine() { engine.release(); }

    // A due tick, run to its end.
    void dueTick() {
        desktop->state.Shigur_Counter = static_cast<double>(desktop->state.Chk_Shigur_Interval) - 0.5;
        sending->Timer_Check_Shigur_Timer();
        const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(10));
        while (sending->tickRunning() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_FALSE(sending->tickRunning());
    }

    // The engine's run for the send the tick started: it holds its lock a
    // moment, answers each record of PUTFILES.DAT with `word` (or dies,
    // leaving its flag, when `word` is empty), and the desktop reads that.
    void engineAnswers(const std::string& word) {
        ASSERT_TRUE(desktop->state.Send_Run_Pending) << read("FTPSEND.LOG");
        std::string answers;
        for (const std::string& line : platform::splitLines(read("FTP/PUTFILES.DAT")))
            if (line.rfind("END", 0) != 0 && !line.empty()) answers += line + " " + word + "\r\n";
        write("STANDIN.OUT/ANSWERO.DAT", answers);
        const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(30));
        while ((desktop->Timer_Send_Files.isActive() || desktop->state.Send_Run_Pending) &&
               std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_FALSE(desktop->Timer_Send_Files.isActive());
    }

    // The rows of the list by name: (name, row code).
    std::vector<std::pair<std::string, std::string>> rows() const {
        std::vector<std::pair<std::string, std::string>> all;
        const Grid& g = desktop->state.VsOut;
        for (int r = 1; r < g.rows(); ++r) all.emplace_back(g.text(r, OutCol::BureauName), g.rowData(r));
        return all;
    }

    AutomaticSending* sending = nullptr;
    int serverChecks = 0;
    HeldEngine engine;
};

}  // namespace varno::desktop::testing
