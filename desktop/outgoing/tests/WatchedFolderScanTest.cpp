// The watched-folder scan of a due run: masks, skips, names from SIFRURTR.DAT
// or the attendance rule, the feeder folder, ".SYN" files, files being written
// and the size wait.

#include "desktop/outgoing/tests/AutomaticFixture.h"

#include "desktop/main/ListFile.h"
#include "desktop/outgoing/FolderChecks.h"
#include "desktop/outgoing/SentSources.h"
#include "desktop/outgoing/WatchedFolderScan.h"
#include "platform/TextFile.h"
#include "tests/fixtures/Mounts.h"
#include "tests/fixtures/PausingWriter.h"

#include <QTimer>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace varno::desktop::testing {
namespace {

namespace fs = std::filesystem;

TEST(ScanNames, MasksAndNewNames) {
    const struct {
        const char* mask;
        const char* name;
        bool match;
    } cases[] = {{"*.*", "DATA", true},       {"*.*", "a.b.c", true},         {"KRV*.*", "krvA", true},
                 {"KRV*.*", "XKRV.TXT", false}, {"*.TXT", "pay.txt", true},     {"*.TXT", "PAY.TXT.OLD", false},
                 {"PAY?.TXT", "PAY1.TXT", true}, {"PAY?.TXT", "PAY12.TXT", false}, {"A*B*C", "AxxBxxC", true}};
    for (const auto& c : cases) EXPECT_EQ(maskMatches(c.mask, c.name), c.match) << c.mask << " " << c.name;

    const QDateTime at(QDate(2026, 12, 13), QTime(17, 50, 0));
    EXPECT_EQ(feederTargetName("PAY.TXT", at), "PAY.TXT.20261213_175000.TXT");
    EXPECT_EQ(feederTargetName("DATA", at), "DATA.20261213_175000");
    EXPECT_EQ(feederTargetName(".profile", at), ".profile.20261213_175000");
    EXPECT_EQ(synTargetName("ATT.SYN", at), "ATT.SYN_20261312_175000.SYN");

    bool fromFilter = true;
    EXPECT_EQ(scanMasks({" *.txt ", "", "pay*.*"}, "X", fromFilter), (std::vector<std::string>{"*.TXT", "PAY*.*"}));
    EXPECT_TRUE(fromFilter);
    EXPECT_EQ(scanMasks({"  "}, "krvsta4", fromFilter), std::vector<std::string>{"KRVTA*.*"});
    EXPECT_FALSE(fromFilter);
    EXPECT_EQ(scanMasks({}, "ABC0001", fromFilter), std::vector<std::string>{"*.*"});
}

class Scan : public AutomaticFixture {
protected:
    // A due tick with the employer's trigger in place.
    void runDue() {
        if (!has("to/READY.DAT")) put("to/READY.DAT", "ready\r\n");
        desktop->state.Shigur_Counter = desktop->state.Chk_Shigur_Interval - 0.5;
        tick();
    }
};

TEST_F(Scan, MasksTakeEachFileOnceAndSkipTriggerAndOldFiles) {
    masks = {"*.TXT", "pay*.*"};
    desktop->state.Tovarno2 = folder("to2");
    put("to/PAY.TXT", "payroll data");
    put("to/B.TXT", "other data");
    put("to/PAYROLL.DAT", "payroll data");
    put("to/REPORT.OLD", "sent before");
    put("to/GOLD", "gold bars");
    put("to2/C.TXT", "third data");
    runDue();
    EXPECT_EQ(addedNames, (std::vector<std::string>{"ABC00001", "ABC00002", "ABC00003", "ABC00004"}));
    EXPECT_EQ(addedFiles, (std::vector<std::string>{folder("to") + "B.TXT", folder("to") + "PAY.TXT",
                                                    folder("to2") + "C.TXT", folder("to") + "PAYROLL.DAT"}));
    EXPECT_EQ(read("SIFRURTR.DAT"), "00004          .");
    EXPECT_TRUE(has("to/REPORT.OLD") && has("to/GOLD"));
    EXPECT_TRUE(hasEvent("I300", "4 files"));
    EXPECT_FALSE(has("to/READY.DAT"));
    EXPECT_TRUE(hasEvent("I296", "READY.DAT deleted - the files it announced are listed"));
    EXPECT_EQ(sendAlls, std::vector<int>{1});
    // The list was saved before the trigger went.
    EXPECT_NE(read("FTPOUT.DAT").find("PAYROLL.DAT"), std::string::npos);

    // The next run finds the rows still unsent: counted and sent, never listed twice.
    runDue();
    EXPECT_EQ(addedNames.size(), 4u);
    EXPECT_TRUE(hasEvent("I300", "4 files"));
    EXPECT_EQ(sendAlls.size(), 2u);
    // Once sent ("51"), a file of that path is a new file.
    for (int r = 1; r < desktop->state.VsOut.rows(); ++r) desktop->state.VsOut.setRowData(r, "51");
    runDue();
    EXPECT_EQ(addedNames.size(), 8u);
}

TEST_F(Scan, TheDefaultMaskOfAUserHoldsForTheMainFolderOnly) {
    desktop->state.User = "KRVSTA2";
    desktop->state.Tovarno2 = folder("to2");
    put("to/KRV1.DAT", "data one");
    put("to/OTHER.DAT", "data two");
    put("to2/OTHER2.DAT", "data three");
    runDue();
    EXPECT_EQ(addedFiles, (std::vector<std::string>{folder("to") + "KRV1.DAT", folder("to2") + "OTHER2.DAT"}));
}

TEST_F(Scan, RunningNumbersWrapAndKeepTheRecordsTail) {
    const struct {
        const char* user;
        const char* before;
        const char* name;
        const char* after;
    } cases[] = {
        {"ABC0001", nullptr, "ABC00001", "00001          ."},
        {"ABC0001", "99999          .", "ABC00000", "00000          ."},
        {"ABC0001", "00000          .", "ABC00001", "00001          ."},
        {"ABC0001", "garbled", "ABC00001", "00001          ."},
        {"ABC0001", "00041          .\r\nnote", "ABC00042", "00042          .\r\nnote"},
        {"WLXSTA1", "01233          .", "WLXSP234", "01234          ."},
    };
    for (const auto& c : cases) {
        desktop->state.User = c.user;
        if (c.before)
            write("SIFRURTR.DAT", c.before);
        else
            fs::remove(dataFile("SIFRURTR.DAT"));
        addedNames.clear();
        desktop->state.VsOut.clearRows();
        put("to/PAY.TXT", "payroll data");
        runDue();
        ASSERT_EQ(addedNames.size(), 1u) << c.user;
        EXPECT_EQ(addedNames[0], c.name);
        EXPECT_EQ(read("SIFRURTR.DAT"), c.after);
    }
}

TEST_F(Scan, AttendanceFilesAreNamedByTheAttendanceRule) {
    desktop->state.Tovarno2 = folder("to2");
    desktop->state.settings.PATH = desktop->state.Tovarno;
    put("to/A1.DAT", "clock data");
    put("to2/B.CLK", "clock data");
    put("to2/C.PCF", "payroll data");
    runDue();
    EXPECT_EQ(attendanceAsked, (std::vector<std::string>{folder("to") + "A1.DAT", folder("to2") + "B.CLK"}));
    EXPECT_EQ(addedNames, (std::vector<std::string>{"ABCN1A01", "ABCN1A01", "ABC00001"}));
    EXPECT_EQ(desktop->state.Auto_Name_Flag, 0);

    // No name: the rest of the mask's listing is left for later.
    attendanceName = " ";
    attendanceAsked.clear();
    addedNames.clear();
    desktop->state.VsOut.clearRows();
    runDue();
    EXPECT_EQ(attendanceAsked.size(), 1u);
    EXPECT_TRUE(addedNames.empty());
}

TEST_F(Scan, FeederFilesMoveInAndSynFilesAreRenamedLast) {
    clock.set(QDateTime(QDate(2026, 12, 13), QTime(17, 50, 0)));
    desktop->state.Move_From_Dir = folder("feeder");
    put("feeder/PAY.TXT", "payroll data");
    put("feeder/DATA", "more data");
    put("to/ATT.SYN", "attendance");
    put("to/ONE.SYN", "ab");  // too small: left under its own name
    runDue();
    EXPECT_TRUE(hasEvent("I290", "Searching for files to move from " + folder("feeder") + " To " + folder("to")));
    EXPECT_TRUE(hasEvent("I293", folder("feeder") + "PAY.TXT Moved to " + folder("to") + "PAY.TXT.20261213_175000.TXT"));
    EXPECT_TRUE(has("to/DATA.20261213_175000"));
    EXPECT_FALSE(has("feeder/PAY.TXT") || has("feeder/DATA"));
    EXPECT_TRUE(has("to/ATT.SYN_20261312_175000.SYN"));
    EXPECT_FALSE(has("to/ATT.SYN"));
    EXPECT_TRUE(has("to/ONE.SYN"));
    EXPECT_TRUE(hasEvent("I297", "ONE.SYN is shorter than 4 bytes"));
    EXPECT_EQ(addedFiles, (std::vector<std::string>{folder("to") + "ATT.SYN_20261312_175000.SYN",
                                                    folder("to") + "DATA.20261213_175000",
                                                    folder("to") + "PAY.TXT.20261213_175000.TXT"}));
    // A renamed .SYN file is listed under its new name and never renamed again.
    runDue();
    EXPECT_EQ(addedFiles.size(), 3u);
    EXPECT_TRUE(has("to/ATT.SYN_20261312_175000.SYN"));

    runDue();
    EXPECT_TRUE(hasEvent("I291", "No files found to move from " + folder("feeder")));
}

TEST_F(Scan, AFeederOnAnotherFileSystemIsCopiedThenRemoved) {
    const fs::path shm = fs::path("/dev/shm") / ("varno-feeder-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::create_directories(shm, ec);
    struct stat a {}, b {};
    if (ec || ::stat(shm.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    clock.set(QDateTime(QDate(2026, 12, 13), QTime(17, 50, 0)));
    desktop->state.Move_From_Dir = shm.string() + "/";
    fixtures::writeFile(shm / "PAY.TXT", "payroll data");
    fs::last_write_time(shm / "PAY.TXT", fs::file_time_type::clock::now() - std::chrono::minutes(1));
    put("to/OLD.TXT.20261213_175000.TXT", "already there");  // a name taken: the move waits
    fixtures::writeFile(shm / "OLD.TXT", "older data");
    fs::last_write_time(shm / "OLD.TXT", fs::file_time_type::clock::now() - std::chrono::minutes(1));
    runDue();
    fs::path left = shm / "OLD.TXT";
    const bool oldStayed = fs::exists(left);
    fs::remove_all(shm);
    EXPECT_EQ(dir.read("to/PAY.TXT.20261213_175000.TXT"), "payroll data");
    EXPECT_TRUE(hasEvent("I293", "PAY.TXT Moved to"));
    EXPECT_TRUE(oldStayed);
    EXPECT_TRUE(hasEvent("I295", "OLD.TXT Not moved to " + folder("to") + "OLD.TXT.20261213_175000.TXT  Error:  58 File already exists"));
    EXPECT_EQ(dir.read("to/OLD.TXT.20261213_175000.TXT"), "already there");
}

TEST_F(Scan, AFileBeingWrittenIsLeftUntouchedAndKeepsTheTrigger) {
    put("to/A.TXT", "settled data");
    dir.write("to/B.TXT", "being written");  // just now
    dir.write("to/C.TXT", "x");               // just now and tiny: not deleted either
    desktop->state.Move_From_Dir = folder("feeder");
    dir.write("feeder/D.TXT", "being written");
    runDue();
    EXPECT_EQ(addedFiles, std::vector<std::string>{folder("to") + "A.TXT"});
    EXPECT_TRUE(hasEvent("I297", "File " + folder("to") + "B.TXT changed less than 5 seconds ago - left for the next round"));
    EXPECT_TRUE(hasEvent("I297", folder("feeder") + "D.TXT"));
    EXPECT_TRUE(has("to/C.TXT") && has("feeder/D.TXT"));
    EXPECT_EQ(dir.read("to/B.TXT"), "being written");
    EXPECT_TRUE(has("to/READY.DAT"));
}

TEST_F(Scan, ASendingFolderLostInTheMiddleOfTheRoundStopsItsListing) {
    // The folders are tested between slices of the listing: the folder goes
    // once two files are listed, and the files after them are not taken.
    sending->scan().sliceFiles = 2;
    const std::string to = folder("to");
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"}) put(std::string("to/") + name, "payroll data");
    int testsAfterOneFile = 0;
    desktop->routines.Bdika_Haim_HaTikiya_Kayemet = [this, &testsAfterOneFile](const std::string& f,
                                                                                const std::string& procedure,
                                                                                const std::string& action) {
        testsAfterOneFile += addedFiles.size() == 1;
        std::error_code ec;
        if (addedFiles.size() >= 2 && has("to")) fs::rename(dir.file("to"), dir.file("lost"), ec);
        Bdika_Haim_HaTikiya_Kayemet(*desktop, f, procedure, action);
    };
    runDue();
    EXPECT_EQ(addedFiles, (std::vector<std::string>{to + "A.TXT", to + "B.TXT"}));
    EXPECT_TRUE(hasEvent("E100", "Error accessing " + to));
    // Nothing of the employer's is lost: every file is where the folder went.
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"})
        EXPECT_EQ(dir.read(std::string("lost/") + name), "payroll data") << name;
    // Not a test a file: one a slice.
    EXPECT_EQ(testsAfterOneFile, 0);
}

TEST_F(Scan, TheSizeWaitGivesUpOnAFileThatGrowsOrVanishes) {
    desktop->state.Check_File_Length_Flag = -1;
    sending->scan().sizeReadingMs = 20;
    put("to/GROW.TXT", "start");
    QTimer grow;
    QObject::connect(&grow, &QTimer::timeout, [this] { platform::appendToFile(dir.file("to/GROW.TXT").string(), "more"); });
    grow.start(4);
    runDue();
    grow.stop();
    EXPECT_TRUE(addedFiles.empty());
    EXPECT_EQ(countEvents("7610"), 19);  // readings 2 to 20; the 21st gives up
    EXPECT_TRUE(hasEvent("7710", folder("to") + "GROW.TXT " + cp("בדיקת מוכנות הקובץ לשיגור הופסקה אחרי 20 נסיונות ")));
    EXPECT_FALSE(hasEvent("7700"));
    EXPECT_TRUE(hasEvent("I300", "1 files"));  // counted, left in its folder
    EXPECT_TRUE(has("to/GROW.TXT"));

    fs::remove(dir.file("to/GROW.TXT"));
    put("to/GONE.TXT", "soon gone");
    QTimer::singleShot(5, [this] { fs::remove(dir.file("to/GONE.TXT")); });
    runDue();
    EXPECT_TRUE(hasEvent("7700", "Accessing file " + folder("to") + "GONE.TXT failed  - Error:  53 File not found"));
    EXPECT_EQ(countEvents("7710"), 2);
    EXPECT_TRUE(addedFiles.empty());
}

// A person's file is never deleted by the scan: one shorter than 4 bytes (an
// export its writer has only just made) is left where it is, told once over
// the rounds, keeps the trigger, and is sent once it has grown.
TEST_F(Scan, AFileShorterThanFourBytesIsLeftToldOnceAndSentOnceGrown) {
    put("to/PAY.TXT", "payroll data");
    put("to/EMPTY.TXT", "");
    put("to/ABC.TXT", "abc");
    for (int round = 0; round < 3; ++round) {
        runDue();
        EXPECT_TRUE(has("to/READY.DAT")) << "round " << round;
    }
    EXPECT_EQ(addedFiles, std::vector<std::string>{folder("to") + "PAY.TXT"});
    EXPECT_EQ(dir.read("to/EMPTY.TXT"), "");
    EXPECT_EQ(dir.read("to/ABC.TXT"), "abc");
    EXPECT_EQ(countEvents("I297"), 2) << events();
    EXPECT_TRUE(hasEvent("I297", "File " + folder("to") + "EMPTY.TXT is shorter than 4 bytes - left where it is"));
    EXPECT_TRUE(hasEvent("I297", "File " + folder("to") + "ABC.TXT is shorter than 4 bytes - left where it is"));
    EXPECT_FALSE(hasEvent("I296")) << events();

    // The writer's bytes follow: the next round takes both files.
    put("to/EMPTY.TXT", "the whole export\r\n");
    put("to/ABC.TXT", "abcd");
    runDue();
    EXPECT_EQ(addedFiles, (std::vector<std::string>{folder("to") + "PAY.TXT", folder("to") + "ABC.TXT",
                                                    folder("to") + "EMPTY.TXT"}));
    EXPECT_EQ(countEvents("I297"), 2);
}

// A source that went out but kept its name (the engine could not rename it)
// is left alone while it stays as it was sent, from the round after it was
// remembered on; changed, it is a new file and goes.
TEST_F(Scan, ASourceSentThatKeptItsNameIsLeftUntilItChanges) {
    put("to/A.TXT", "payroll data");
    runDue();
    const std::string a = folder("to") + "A.TXT";
    ASSERT_EQ(addedFiles, std::vector<std::string>{a});
    // Its row went out and was answered; the engine kept the name.
    auto answered = [&] {
        for (int r = 1; r < desktop->state.VsOut.rows(); ++r) desktop->state.VsOut.setRowData(r, "51");
    };
    answered();
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("to/A.TXT").c_str(), &st), 0);
    rememberSentSource(*desktop, a, st.st_size, st.st_mtim.tv_sec);
    put("to/B.TXT", "more payroll data");
    runDue();
    EXPECT_EQ(addedFiles, (std::vector<std::string>{a, folder("to") + "B.TXT"}));
    answered();
    rememberSentSource(*desktop, folder("to") + "B.TXT", 17, 0);  // of another version: B goes again too
    put("to/A.TXT", "payroll data, corrected");
    runDue();
    EXPECT_EQ(addedFiles, (std::vector<std::string>{a, folder("to") + "B.TXT", a, folder("to") + "B.TXT"})) << events();
}

// The memory of what was told, found damaged between rounds (garbage all
// around its lines, as a program gone wrong writes): set aside as
// FTPTOLD.DAT.BAD and said once; a waiting file told before is not told again.
TEST_F(Scan, ADamagedMemoryOfWhatWasToldIsSetAsideAndSaidOnce) {
    put("to/ABC.TXT", "abc");
    runDue();
    EXPECT_EQ(countEvents("I297"), 1) << events();
    const std::string memory = desktop->dataPath("FTPTOLD.DAT");
    const std::string kept = platform::readFile(memory).value_or(std::string());
    ASSERT_FALSE(kept.empty());
    std::string noise;
    for (int i = 0; i < 3000; ++i) noise += "\x01garbage " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(platform::writeFileAtomic(memory, noise + kept + noise));
    for (int round = 0; round < 3; ++round) runDue();
    EXPECT_EQ(countEvents("F010"), 1) << events();
    EXPECT_TRUE(hasEvent("F010", "FTPTOLD.DAT was damaged (its line 3 is damaged) - it was set aside as FTPTOLD.DAT.BAD"))
        << events();
    EXPECT_TRUE(std::filesystem::exists(memory + ".BAD"));
    EXPECT_EQ(countEvents("I297"), 1) << events();
    EXPECT_EQ(dir.read("to/ABC.TXT"), "abc");
}

// A program that writes its export with long pauses holds the file open all
// the while: the file is left, however old its last change, told once, and
// taken whole after the writer has closed it. A real writer process.
TEST_F(Scan, AFileAWriterHoldsOpenIsLeftUntilItIsClosed) {
    put("to/PAY.TXT", "payroll data");
    const std::string path = dir.file("to/EXPORT.TXT").string();
    fixtures::PausingWriter writer(path, "first half ");
    ASSERT_TRUE(writer.paused());
    // Its pause outlasts the quiet test.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    for (int round = 0; round < 2; ++round) {
        runDue();
        EXPECT_TRUE(has("to/READY.DAT"));
    }
    EXPECT_EQ(addedFiles, std::vector<std::string>{folder("to") + "PAY.TXT"});
    EXPECT_EQ(countEvents("I297"), 1) << events();
    EXPECT_TRUE(hasEvent("I297", "File " + folder("to") + "EXPORT.TXT is still being written - left for a later round"));

    ASSERT_TRUE(writer.writeRest("second half"));
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    runDue();
    ASSERT_EQ(addedFiles.size(), 2u);
    EXPECT_EQ(addedFiles[1], folder("to") + "EXPORT.TXT");
    EXPECT_EQ(dir.read("to/EXPORT.TXT"), "first half second half");
}

// A name the program cannot take (the code page cannot hold it, a control
// character, text the engine's script would read as more than a name, or a
// sign the control record cannot hold) is told once with its reason, is
// never listed or numbered, and keeps the trigger while its file waits; the
// other files of the round go as usual.
TEST_F(Scan, NamesTheProgramCannotTakeAreToldOnceAndKeepTheTrigger) {
    const struct {
        const char* name;
        std::string file;  // under the test folder, bytes as on disk
        std::string shown;
    } cases[] = {
        {"Cyrillic", "to/\xd0\x97\xd0\xb0\xd1\x80.TXT", "???.TXT"},
        {"an emoji", "to/pay\xf0\x9f\x98\x80.TXT", "pay?.TXT"},
        {"a Latin-1 byte", "to/caf\xe9.TXT", "caf?.TXT"},
        {"a control character", "to/BAD\x01NAME.TXT", "BAD?NAME.TXT"},
        {"a script variable", "to/pay %%Param14%%.PCF", "pay %%Param14%%.PCF"},
        {"a double quote", "to/x\" \"y.TXT", "x\" \"y.TXT"},
        {"a folder holding %%", "to%%2/PAY2.TXT", "PAY2.TXT"},
        {"a feeder file holding a quote", "feeder/f\"d.TXT", "f\"d.TXT"},
        {"the engine's answer word", "to/D!DONE.TXT", "cannot stand in the control record sent with the file: " +
                                                          folder("to") + "D!DONE.TXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dataFile("FTPEVENT.LOG"));
        fs::remove_all(dir.file("to"));
        fs::remove_all(dir.file("to%%2"));
        fs::remove_all(dir.file("feeder"));
        desktop->state.VsOut.clearRows();
        addedFiles.clear();
        desktop->state.Tovarno2 = folder("to%%2");
        desktop->state.Move_From_Dir = folder("feeder");
        put("to/PAY.TXT", "payroll data");
        put(c.file, "hostile or foreign");
        for (int round = 0; round < 2; ++round) {
            runDue();
            EXPECT_TRUE(has("to/READY.DAT")) << "round " << round;
        }
        EXPECT_EQ(countEvents("I298"), 1) << events();
        EXPECT_TRUE(hasEvent("I298", c.shown)) << events();
        EXPECT_EQ(countEvents("S110"), 0) << events();
        EXPECT_EQ(addedFiles, std::vector<std::string>{folder("to") + "PAY.TXT"});
        EXPECT_TRUE(has(c.file));
        EXPECT_EQ(read("FTPOUT.DAT").find("hostile"), std::string::npos);
    }
    // Two names the code page shows alike ("???.TXT") are two names, each told once.
    fs::remove(dataFile("FTPEVENT.LOG"));
    put("to/\xd0\x96\xd1\x83\xd0\xba.TXT", "foreign");
    put("to/\xd0\x9b\xd0\xb5\xd1\x81.TXT", "foreign");
    runDue();
    runDue();
    EXPECT_EQ(countEvents("I298"), 2) << events();
}

// A damaged SIFRURTR.DAT never starts the names again at 1: it is kept as
// .BAD, said, and the numbers go on past the highest name the list shows.
// One that cannot be read at all skips the round, said, with no end of the
// program; so does a SIFRURFT.DAT that cannot be counted.
TEST_F(Scan, DamagedOrUnreadableNumberFilesNeverGiveANameTwice) {
    const struct {
        const char* name;
        std::string sifrurtr;  // "<dir>" = a folder in its place
        std::string sifrurft;
        const char* added;     // "" = the round is skipped
    } cases[] = {
        {"random bytes", std::string("\x8f\x01\xfe zz\x00q", 8), "", "ABC00042"},
        {"a short digit run", "00007", "", "ABC00042"},
        {"cut in the blanks", "00050     ", "", "ABC00051"},
        {"SIFRURTR.DAT is a folder", "<dir>", "", ""},
        {"SIFRURFT.DAT is a folder", "", "<dir>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dataFile("FTPEVENT.LOG"));
        for (const char* f : {"SIFRURTR.DAT", "SIFRURFT.DAT", "SIFRURTR.DAT.BAD"}) fs::remove_all(dataFile(f));
        auto place = [this](const char* file, const std::string& content) {
            if (content == "<dir>")
                fs::create_directories(dataFile(file));
            else if (!content.empty())
                write(file, content);
        };
        place("SIFRURTR.DAT", c.sifrurtr);
        place("SIFRURFT.DAT", c.sifrurft);
        // A file named in an earlier round is still listed.
        DesktopState& s = desktop->state;
        s.VsOut.clearRows();
        addedNames.clear();
        s.Fl = "/elsewhere/OLD.TXT";
        s.File_Name_For_Varno = "ABC00041";
        addRow();
        s.VsOut.setRowData(1, "51");
        addedNames.clear();
        put("to/PAY.TXT", "payroll data");
        runDue();
        EXPECT_TRUE(desktop->state.Error_Number == 0) << desktop->state.Error_Description;
        if (*c.added) {
            EXPECT_EQ(addedNames, std::vector<std::string>{c.added});
            EXPECT_EQ(read("SIFRURTR.DAT.BAD"), c.sifrurtr);
            EXPECT_TRUE(hasEvent("F004", "SIFRURTR.DAT was damaged - kept as " + dataFile("SIFRURTR.DAT.BAD"))) << events();
            EXPECT_FALSE(has("to/READY.DAT"));
        } else {
            EXPECT_TRUE(addedNames.empty());
            EXPECT_TRUE(hasEvent("F005", "cannot be counted - the round is skipped")) << events();
            EXPECT_TRUE(hasEvent("I300", "Round skipped"));
            EXPECT_FALSE(hasEvent("I300", "No files to send"));
            EXPECT_TRUE(sendAlls.empty());
            EXPECT_TRUE(has("to/READY.DAT") && has("to/PAY.TXT"));
            EXPECT_TRUE(desktop->Timer_Check_Shigur.isActive());
            fs::remove(dir.file("to/READY.DAT"));
        }
        sendAlls.clear();
        fs::remove(dir.file("to/PAY.TXT"));
    }
}

// The send filter of the data folder, read by the desktop's own reader: a
// filter that cannot be read never widens the sending; the masks read well
// before stand in, it is said and set aside once; with none read before,
// nothing is sent.
TEST_F(Scan, AnUnreadableSendFilterNeverWidensTheSending) {
    desktop->hooks.loadSendFilter = [this] { return side->loadSendFilter(); };
    Grid filter;
    filter.setCols(1);
    filter.setRows(2);
    filter.setText(1, 0, "*.DAT");
    ASSERT_TRUE(saveGrid(filter, dataFile("VARNOFTR.FIL")));
    put("to/PAY1.DAT", "payroll one");
    put("to/NOTES.TXT", "notes");
    runDue();
    EXPECT_EQ(addedFiles, std::vector<std::string>{folder("to") + "PAY1.DAT"});

    write("VARNOFTR.FIL", std::string("\x8f\x01 damaged \xfe filter", 20));
    put("to/PAY2.DAT", "payroll two");
    put("to/SALARY.XLS", "salaries");
    for (int round = 0; round < 3; ++round) runDue();
    EXPECT_EQ(addedFiles, (std::vector<std::string>{folder("to") + "PAY1.DAT", folder("to") + "PAY2.DAT"}));
    EXPECT_EQ(countEvents("F001"), 1) << events();
    int copies = 0;
    for (const auto& e : fs::directory_iterator(dir.file("data")))
        if (e.path().filename().string().rfind("VARNOFTR.FIL.", 0) == 0) ++copies;
    EXPECT_EQ(copies, 1);

    // A start with the damaged filter knows no masks: nothing goes, the trigger stays.
    delete side;
    side = new EngineSide(*desktop);
    side->hooks.Get_Logs = [this] { ++serverChecks; };
    desktop->hooks.loadSendFilter = [this] { return side->loadSendFilter(); };
    desktop->state.VsOut.clearRows();
    addedFiles.clear();
    put("to/PAY3.DAT", "payroll three");
    runDue();
    EXPECT_TRUE(addedFiles.empty());
    EXPECT_TRUE(has("to/READY.DAT"));
    EXPECT_TRUE(hasEvent("I300", "Round skipped"));
    EXPECT_EQ(countEvents("F001"), 2);
}

// "No files to send" is said only when none waits.
TEST_F(Scan, NoFilesToSendIsSaidOnlyWhenNoneWaits) {
    dir.write("to/B.TXT", "being written");  // just now
    runDue();
    EXPECT_FALSE(hasEvent("I300", "No files to send")) << events();
    EXPECT_TRUE(hasEvent("I300", "No files ready to send - files wait for a later round")) << events();
    EXPECT_TRUE(has("to/READY.DAT"));

    fs::remove(dataFile("FTPEVENT.LOG"));
    fs::remove(dir.file("to/B.TXT"));
    runDue();
    EXPECT_TRUE(hasEvent("I300", "No files to send")) << events();
}

}  // namespace
}  // namespace varno::desktop::testing

namespace varno::desktop::testing {
namespace {

namespace fs = std::filesystem;

// A link in a sending folder or the feeder folder is never followed, however
// it points (a clerk's private 0600 file, a folder, nothing): it is left
// where it is and told once; the files beside it go as usual.
TEST_F(Scan, LinksInTheSendingFoldersAreNeverFollowed) {
    desktop->state.Move_From_Dir = folder("feed");
    put("private/SALARY.TXT", "the clerk's own salary");
    fs::permissions(dir.file("private/SALARY.TXT"), fs::perms::owner_read | fs::perms::owner_write);
    put("to/PAY.TXT", "payroll data");
    const struct {
        const char* link;
        fs::path target;
    } links[] = {{"to/PAY2.TXT", dir.file("private/SALARY.TXT")},
                 {"to/FOLDER.TXT", dir.file("private")},
                 {"to/GONE.TXT", dir.file("private/none")},
                 {"feed/FEED.TXT", dir.file("private/SALARY.TXT")}};
    for (const auto& l : links) fs::create_symlink(l.target, dir.file(l.link));
    for (int round = 0; round < 2; ++round) runDue();
    EXPECT_EQ(addedFiles, std::vector<std::string>{folder("to") + "PAY.TXT"});
    for (const auto& l : links) {
        SCOPED_TRACE(l.link);
        EXPECT_TRUE(fs::is_symlink(dir.file(l.link)));
        EXPECT_TRUE(hasEvent("I298", "a link is not followed, it is left where it is: " +
                                         (std::string(l.link).rfind("feed", 0) == 0 ? folder("feed") : folder("to")) +
                                         fs::path(l.link).filename().string()))
            << events();
    }
    // Once each, over both rounds.
    EXPECT_EQ(countEvents("I298"), 4) << events();
    EXPECT_EQ(dir.read("private/SALARY.TXT"), "the clerk's own salary");
}

// A sending folder on a FUSE mount: a file written behind the mount has a
// holder nobody here can tell. It waits until it has been unchanged for the
// quiet time, told once with the reason, and is then taken whole; one a
// writer holds through the mount waits for its writer.
TEST_F(Scan, AFileOnAFuseFolderWaitsTheQuietTime) {
    std::string why;
    fs::create_directories(dir.file("behind"));
    auto share = fixtures::Mount::bindfs(dir.file("behind"), dir.file("share"), {}, why);
    if (!share) GTEST_SKIP() << "no FUSE mount here: " << why;
    desktop->state.Tovarno = share->path().string() + "/";
    const auto quiet = fixtures::scaled(std::chrono::milliseconds(1500));
    sending->scan().setUnknownQuietTime(std::chrono::duration_cast<std::chrono::milliseconds>(quiet));
    put("behind/READY.DAT", "ready\r\n");
    put("behind/PAY.TXT", "first part, second part");
    auto due = [&] {
        if (!has("behind/READY.DAT")) put("behind/READY.DAT", "ready\r\n");
        desktop->state.Shigur_Counter = desktop->state.Chk_Shigur_Interval - 0.5;
        tick();
    };
    due();
    EXPECT_TRUE(addedFiles.empty());
    due();
    EXPECT_TRUE(addedFiles.empty());
    EXPECT_EQ(countEvents("I297"), 1) << events();
    EXPECT_TRUE(hasEvent("I297", "PAY.TXT - whether a program still writes it cannot be told (it is on a FUSE file system"))
        << events();
    std::this_thread::sleep_for(quiet + std::chrono::milliseconds(100));
    due();
    EXPECT_EQ(addedFiles, std::vector<std::string>{desktop->state.Tovarno + "PAY.TXT"});
}

}  // namespace
}  // namespace varno::desktop::testing
