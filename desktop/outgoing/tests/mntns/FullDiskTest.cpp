// The automatic road on a data folder whose disk fills up between rounds (a
// small tmpfs in this test's own mount namespace): the round that cannot
// write its number, list or log is skipped and said (on the standard error
// when even the event log cannot grow), nothing is taken, named or lost, the
// trigger stays, the schedule goes on, and "No files to send" is never said
// while files wait. Once the disk has room, the next round sends them all.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "desktop/outgoing/tests/AutomaticRoadFixture.h"
#include "tests/fixtures/FileNames.h"

namespace varno::desktop::testing {
namespace {

namespace fs = std::filesystem;

// Set by the test's command line (unshare --mount ... env VARNO_PRIVATE_MNTNS=1):
// a mount made here is seen by nobody else.
bool inOwnMountNamespace() {
    const char* v = std::getenv("VARNO_PRIVATE_MNTNS");
    return v && std::string(v) == "1";
}

// The standard error of this process, kept in a file while it lives.
class CapturedStderr {
  public:
    explicit CapturedStderr(const std::string& path) : m_path(path) {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CapturedStderr() { restore(); }
    std::string text() {
        restore();
        std::ifstream in(m_path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    void restore() {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    std::string m_path;
    int m_saved = -1;
};

class FullDisk : public AutomaticRoad {
  protected:
    void SetUp() override {
        if (!inOwnMountNamespace() || ::geteuid() != 0)
            GTEST_SKIP() << "needs root in a mount namespace of its own";
        fs::create_directories(dir.file("data"));
        ASSERT_EQ(::mount("tmpfs", dir.file("data").c_str(), "tmpfs", 0, "size=2m"), 0)
            << std::strerror(errno);
        m_mounted = true;
        AutomaticRoad::SetUp();
    }
    void TearDown() override {
        AutomaticRoad::TearDown();
        if (m_mounted)
            ::umount2(dir.file("data").c_str(), MNT_DETACH);
    }
    // Fills the data folder's disk to its last byte.
    void fill() {
        const int fd = ::open(dataFile("FILLER").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(65536, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        for (ssize_t n = 1; n > 0;)
            n = ::write(fd, "f", 1);
        ::close(fd);
    }
    void freeDisk() { fs::remove(dataFile("FILLER")); }

    bool m_mounted = false;
};

TEST_F(FullDisk, ARoundOnAFullDiskIsSkippedAndTheNextSendsAll) {
    put("PAY.TXT", "payroll of December");
    put("HOURS.DAT", "hours of December");
    put("READY.DAT", "Files are ready for transmission\r\n");
    write("STANDIN.CFG", "hold=3000\n");
    const std::string eventsBefore = read("FTPEVENT.LOG");
    fill();
    std::string said;
    {
        CapturedStderr err(dir.file("stderr.txt").string());
        dueTick();
        said = err.text();
    }
    // The program goes on: no end, nothing started, the schedule re-armed.
    EXPECT_EQ(desktop->exitCode(), 0) << said;
    EXPECT_TRUE(desktop->guarded([] {}));
    EXPECT_FALSE(desktop->state.Send_Run_Pending);
    EXPECT_TRUE(desktop->Timer_Check_Shigur.isActive());
    // Said where it can be read, never as "nothing to send".
    EXPECT_NE(said.find("F005"), std::string::npos) << said;
    EXPECT_NE(said.find("SIFRURTR.DAT"), std::string::npos) << said;
    EXPECT_NE(said.find("Round skipped"), std::string::npos) << said;
    EXPECT_EQ(said.find("No files to send"), std::string::npos) << said;
    EXPECT_EQ(read("FTPEVENT.LOG").find("No files to send"), std::string::npos);
    // Nothing taken, named or lost.
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(inFolder("PAY.TXT") && inFolder("HOURS.DAT") && inFolder("READY.DAT"));
    EXPECT_FALSE(exists("SIFRURTR.DAT"));

    freeDisk();
    dueTick();
    engineAnswers("!DONE");
    EXPECT_EQ(rows(),
              (std::vector<std::pair<std::string, std::string>>{{"ABC00002", "51"}, {"ABC00001", "51"}}));
    EXPECT_EQ(read("SIFRURTR.DAT"), "00002          .");
    EXPECT_FALSE(inFolder("READY.DAT"));
    EXPECT_NE(read("FTPEVENT.LOG").find("I300"), std::string::npos);
}

} // namespace
} // namespace varno::desktop::testing

namespace varno::desktop::testing {
namespace {

// A file there is no room to send from the working folder (its working
// copy and its package would not fit) stays where it is: said once, with
// the room it needs and the room there is, however many rounds find it;
// its trigger is kept and the other files go. Once there is room it is
// sent. A sparse file of 2 GiB + 1 byte needs room only for its data: its
// working copy is made sparse, the same bytes on far less disk.
TEST_F(FullDisk, AFileThereIsNoRoomToSendWaitsToldOnceAndGoesOnceThereIsRoom) {
    const std::string big(3 << 20, 'b');  // more than the 2 MiB disk holds
    put("BIG.TXT", big);
    put("PAY.TXT", "payroll of December");
    put("READY.DAT", "Files are ready for transmission\r\n");
    write("STANDIN.CFG", "hold=3000\n");
    dueTick();
    engineAnswers("!DONE");
    EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::string>>{{"ABC00002", "51"}, {"ABC00001", ""}}))
        << read("FTPEVENT.LOG");
    EXPECT_TRUE(inFolder("BIG.TXT"));
    EXPECT_TRUE(inFolder("READY.DAT"));
    // As the engine does with a file it sent.
    std::filesystem::rename(dir.file("to/PAY.TXT"), dir.file("to/PAY.TXT.OLD"));
    for (int round = 0; round < 2; ++round) {
        dueTick();
        EXPECT_FALSE(desktop->state.Send_Run_Pending);
        EXPECT_TRUE(inFolder("READY.DAT"));
    }
    const std::string shown = dir.file("to").string() + "/BIG.TXT";
    EXPECT_EQ(countOf("FTPEVENT.LOG", " S095 "), 1) << read("FTPEVENT.LOG");
    const auto said = lines("FTPEVENT.LOG");
    const auto line = std::find_if(said.begin(), said.end(), [](const std::string& l) { return l.find(" S095 ") != std::string::npos; });
    ASSERT_NE(line, said.end());
    EXPECT_NE(line->find("File " + shown + " waits - sending it needs " + std::to_string(2 * big.size() + 3072 + (1 << 20)) +
                         " bytes in "),
              std::string::npos)
        << *line;
    EXPECT_NE(line->find(" bytes are free there - it is sent once there is room"), std::string::npos) << *line;
    EXPECT_TRUE(exists("FTPTOLD.DAT"));
    // No copy of it was begun in the working folder.
    for (const auto& e : std::filesystem::directory_iterator(dataFile("FTP")))
        EXPECT_NE(e.path().filename().string().rfind("ABC00001", 0), 0u) << e.path();

    // Room comes: it goes, and is not said again.
    ASSERT_EQ(::mount("tmpfs", dir.file("data").c_str(), "tmpfs", MS_REMOUNT, "size=16m"), 0) << std::strerror(errno);
    dueTick();
    engineAnswers("!DONE");
    EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::string>>{{"ABC00002", "51"}, {"ABC00001", "51"}}));
    EXPECT_EQ(countOf("FTPEVENT.LOG", " S095 "), 1);
    std::filesystem::rename(dir.file("to/BIG.TXT"), dir.file("to/BIG.TXT.OLD"));

    // A sparse file of 2 GiB + 1 byte: its copy keeps the holes.
    fixtures::makeSparseFile(dir.file("to/HUGE.DAT"), fixtures::kTwoGiBPlusOne);
    std::filesystem::last_write_time(dir.file("to/HUGE.DAT"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
    put("READY.DAT", "Files are ready for transmission\r\n");
    dueTick();
    ASSERT_TRUE(desktop->state.Send_Run_Pending) << read("FTPEVENT.LOG");
    std::filesystem::path copy;
    for (const auto& e : std::filesystem::directory_iterator(dataFile("FTP")))
        if (e.path().filename().string().rfind("ABC00003", 0) == 0) copy = e.path();
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(std::filesystem::file_size(copy), fixtures::kTwoGiBPlusOne);
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_LT(st.st_blocks * 512, 1 << 20);
    engineAnswers("!DONE");
    EXPECT_EQ(rows().size(), 3u);
    EXPECT_EQ(rows()[0], (std::pair<std::string, std::string>{"ABC00003", "51"}));
    EXPECT_EQ(countOf("FTPEVENT.LOG", " S095 "), 1);
}

} // namespace
} // namespace varno::desktop::testing
