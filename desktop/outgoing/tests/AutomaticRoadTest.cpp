// The automatic road in one process: the schedule's tick, the watched-folder
// scan and the outgoing road's real routines (add-file, send-all, the send
// answers) with the stand-in engine. What the employer dropped in the
// sending folder is never lost: not to an engine that is busy when the run
// comes due, nor to one that fails or dies; the next round sends it.

#include <QCoreApplication>

#include <chrono>
#include <filesystem>

#include "desktop/outgoing/AutomaticSending.h"
#include "desktop/outgoing/OutgoingSetup.h"
#include "desktop/outgoing/RowStatus.h"
#include "desktop/outgoing/WatchedFolderScan.h"
#include "desktop/outgoing/tests/HeldEngine.h"
#include "desktop/outgoing/tests/OutgoingFixture.h"
#include "tests/fixtures/TestTime.h"

namespace varno::desktop::testing {
namespace {

namespace fs = std::filesystem;

class AutomaticRoad : public OutgoingFixture {
protected:
    void SetUp() override {
        OutgoingFixture::SetUp();
        fs::create_symlink(VARNO_STANDIN_ENGINE, dataFile("VARNOFTP"));
        fs::create_directories(dataFile("STANDIN.OUT"));
        write("BUREAU.INI", "[Bureau]\r\nKey=0123456789abcdef0123456789abcdef\r\n");
        fs::permissions(dataFile("BUREAU.INI"), fs::perms::owner_read | fs::perms::owner_write);
        DesktopState& s = desktop->state;
        s.SHITAT_SHIGUR = 2;
        s.Chk_Shigur_Interval = 1;
        fs::create_directories(dir.file("to"));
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
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    }
    bool inFolder(const std::string& name) const { return fs::exists(dir.file("to/" + name)); }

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
        for (int r = 1; r < g.rows(); ++r) all.emplace_back(g.text(r, 2), g.rowData(r));
        return all;
    }

    AutomaticSending* sending = nullptr;
    int serverChecks = 0;
    HeldEngine engine;
};

TEST_F(AutomaticRoad, ARunFoundBusyTakesNothingAndTheNextSendsAll) {
    put("PAY.TXT", "payroll of December");
    put("READY.DAT", "Files are ready for transmission\r\n");
    write("STANDIN.CFG", "hold=3000\n");
    holdEngine();
    dueTick();
    // Nothing listed, named, moved or deleted; the run stays due.
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(inFolder("PAY.TXT"));
    EXPECT_TRUE(inFolder("READY.DAT"));
    EXPECT_FALSE(exists("SIFRURTR.DAT"));
    EXPECT_FALSE(desktop->state.Send_Run_Pending);
    EXPECT_EQ(desktop->state.Shigur_Counter, 1);
    EXPECT_TRUE(desktop->Timer_Check_Shigur.isActive());

    releaseEngine();
    dueTick();
    engineAnswers("!DONE");
    EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::string>>{{"ABC00001", "51"}}));
    EXPECT_EQ(desktop->state.VsOut.text(1, 5), cp("נקלט בשרת בורנו"));
    EXPECT_FALSE(inFolder("READY.DAT"));
    EXPECT_TRUE(desktop->Timer_Check_Shigur.isActive());
}

// A failed send and an engine that died leave the files where they are and
// their rows unsent; the next round sends those rows again, adding nothing twice.
TEST_F(AutomaticRoad, FilesOfAFailedOrDeadEngineGoInTheNextRound) {
    const struct {
        const char* name;
        const char* word;  // "" = the engine dies
        const char* codeAfter;
    } cases[] = {{"the engine answers failed", "!FAILED - 550 refused", "03"}, {"the engine dies", "", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        desktop->state.VsOut.clearRows();
        fs::remove(dataFile("SIFRURTR.DAT"));
        fs::remove(dataFile("STANDIN.OUT/ANSWERO.DAT"));
        put("PAY.TXT", "payroll of December");
        put("HOURS.DAT", "hours of December");
        put("READY.DAT", "Files are ready for transmission\r\n");
        write("STANDIN.CFG", *c.word ? "hold=3000\n" : "die\n");
        dueTick();
        engineAnswers(c.word);
        const auto firstRound = rows();
        ASSERT_EQ(firstRound.size(), 2u);
        for (const auto& [name, code] : firstRound) EXPECT_EQ(code, c.codeAfter) << name;
        EXPECT_TRUE(inFolder("PAY.TXT"));
        EXPECT_TRUE(inFolder("HOURS.DAT"));
        // The trigger is written again, so that the next round sends them.
        ASSERT_TRUE(inFolder("READY.DAT"));

        write("STANDIN.CFG", "hold=3000\n");
        dueTick();
        engineAnswers("!DONE");
        const auto secondRound = rows();
        ASSERT_EQ(secondRound.size(), 2u);
        for (size_t i = 0; i < secondRound.size(); ++i) {
            EXPECT_EQ(secondRound[i].first, firstRound[i].first);
            EXPECT_EQ(secondRound[i].second, "51");
        }
        EXPECT_EQ(read("SIFRURTR.DAT"), "00002          .");
    }
}

}  // namespace
}  // namespace varno::desktop::testing
