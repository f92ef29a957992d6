#include "engine/ftp/FtpClient.h"
#include "engine/ftp/tests/FtpTestSupport.h"
#include "platform/Cp1255.h"
#include "tests/fixtures/FileNames.h"
#include "tests/fixtures/PyFtpServer.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/VsftpdServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>
#include <string>
#include <thread>

using namespace varno::ftp;
using namespace varno::ftp::testing;
using varno::fixtures::PyFtpServer;
using varno::fixtures::TempDir;

namespace {

// A socket bound to a free loopback port, listening when asked, and the
// PASV reply that names its port.
struct LoopbackPort {
    int fd;
    int port;
    std::string pasvReply;
};
LoopbackPort loopbackPort(bool listening) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (listening)
        ::listen(fd, 1);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    return {fd, port,
            "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256) +
                ")\r\n"};
}

// `got` has `size` bytes and the same as `want`: the whole of a small file;
// the first and last MiB of a large one.
bool sameFile(const std::filesystem::path& got, const std::filesystem::path& want, std::uint64_t size) {
    if (std::filesystem::file_size(got) != size)
        return false;
    const std::uint64_t look = std::min<std::uint64_t>(size, 1 << 20);
    const auto read = [look](const std::filesystem::path& path, std::uint64_t from) {
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(from));
        std::string bytes(look, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(look));
        return bytes;
    };
    return read(got, 0) == read(want, 0) && read(got, size - look) == read(want, size - look);
}

// Starts `server` for `ftp`, logs in and leaves it passive and synchronous,
// its reports in `log`.
template <class Server>
void logInPassive(TMFtp& ftp, Server& server, const TempDir& homes, const TempDir& local, Recorder& log) {
    startServerFor(ftp, server, homes, local);
    log.attach(ftp);
    ftp.Passive = true;
    ftp.Login();
    ASSERT_TRUE(runUntil([&] { return ftp.LoggedIn() || ftp.ErrorTrapped; }, 10000));
    ASSERT_TRUE(ftp.LoggedIn());
    ftp.SetAsynchronous(false);
}

class FtpClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ensureApplication();
        startServerFor(m_ftp, m_server, m_homes, m_local);
        m_log.attach(m_ftp);
    }

    bool login() {
        m_ftp.Login();
        return runUntil([&] { return m_ftp.LoggedIn() || !m_log.errors.empty(); }, 10000) && m_ftp.LoggedIn();
    }
    // Runs an asynchronous operation to its completion.
    bool settle() {
        return runUntil([&] { return !m_ftp.Busy(); }, 15000);
    }
    std::string remote(const std::string& name) { return m_homes.read("payroll/" + name); }

    TempDir m_homes;
    TempDir m_local;
    PyFtpServer m_server;
    TMFtp m_ftp;
    Recorder m_log;
};

TEST_F(FtpClientTest, LogsInAndDetectsTheServer) {
    ASSERT_TRUE(login());
    EXPECT_TRUE(m_log.errors.empty());
    EXPECT_EQ(m_ftp.ServerType, ftpstUNIX);
    EXPECT_EQ(m_ftp.CurrentDirectory(), "/");
    // pyftpdlib refuses REST while the type is ASCII: the probe is tried
    // again in binary mode.
    EXPECT_TRUE(m_ftp.ServerCanResume());
    EXPECT_TRUE(m_log.hasInfo(ftpiResumeSupported, "This site can resume broken downloads/uploads"));
    const auto probe = m_log.sent();
    EXPECT_EQ(std::count(probe.begin(), probe.end(), "REST 100"), 2);
    EXPECT_TRUE(m_log.hasInfo(ftpiLoggedIn, "Logged in"));
    EXPECT_TRUE(m_log.has("loggedin"));
    // The password never shows among the sent commands.
    const auto sent = m_log.sent();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "PASS <hidden>"), sent.end());
    for (const auto& [info, text] : m_log.infos)
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(m_ftp.NoopInterval(), 120);
}

TEST_F(FtpClientTest, WrongPasswordFailsTheLogIn) {
    m_ftp.Password = "wrong";
    EXPECT_FALSE(login());
    runUntil([] { return false; }, 200);
    EXPECT_TRUE(m_log.hasError(ftpeLoginFailed));
    EXPECT_TRUE(m_ftp.ErrorTrapped);
    EXPECT_FALSE(m_log.has("loggedin"));
}

TEST_F(FtpClientTest, OperationsNeedAConnectionAndOneAtATime) {
    // Refused, and a failure for the caller: nothing was done.
    m_ftp.DeleteFile("x");
    EXPECT_TRUE(m_log.hasInfo(ftpiDisconnected, "Not connected to server"));
    ASSERT_EQ(m_log.errors.size(), 1u);
    EXPECT_EQ(m_log.errors[0].second, "Not connected to server");
    m_log.errors.clear();
    ASSERT_TRUE(login());
    m_ftp.MakeDirectory("one");
    m_ftp.MakeDirectory("two");
    EXPECT_TRUE(m_log.hasInfo(ftpiBusy, "Already busy"));
    EXPECT_TRUE(m_log.hasError(ftpeCommandFailed));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(std::filesystem::is_directory(m_homes.file("payroll/one")));
    EXPECT_FALSE(std::filesystem::exists(m_homes.file("payroll/two")));
}

TEST_F(FtpClientTest, RefusedCommandReportsAndStillCompletes) {
    ASSERT_TRUE(login());
    m_ftp.DeleteFile("missing.txt");
    ASSERT_TRUE(settle());
    EXPECT_TRUE(m_log.hasError(ftpeAccessDenied));
    EXPECT_TRUE(m_log.has("deleted"));
    m_log.errors.clear();
    m_ftp.SetAsynchronous(false);
    EXPECT_THROW(m_ftp.SendCommand("DELE missing.txt"), std::runtime_error);
    EXPECT_EQ(m_ftp.TransactionReply.substr(0, 3), "550");
}

TEST_F(FtpClientTest, ChangesFolderAndRenames) {
    m_homes.write("payroll/in/a.txt", "A");
    ASSERT_TRUE(login());
    m_ftp.SetAsynchronous(false);
    m_ftp.ChangeDirectory("/in/");
    EXPECT_EQ(m_ftp.CurrentDirectory(), "/in");
    m_ftp.RenameFile("a.txt", "b.txt");
    EXPECT_TRUE(m_log.errors.empty());
    EXPECT_EQ(remote("in/b.txt"), "A");
    m_ftp.ChangeToParentDirectory();
    EXPECT_EQ(m_ftp.CurrentDirectory(), "/");
    m_ftp.ChangeDirectory("nowhere");
    EXPECT_TRUE(m_log.hasError(ftpeAccessDenied));
}

// The end of an operation reaches its events once every reply handler has
// returned: an event may start the next operation and wait for it, as a
// view lists the folder it was told of.
TEST_F(FtpClientTest, ACompletionEventMayStartAndAwaitTheNextOperation) {
    m_homes.write("payroll/in/a.txt", "A");
    ASSERT_TRUE(login());
    m_ftp.SetAsynchronous(false);
    int listed = -1;
    bool busyInEvent = true;
    m_ftp.OnDirectoryChanged = [&](TMFtp& ftp) {
        busyInEvent = ftp.Busy();
        ftp.List();
        listed = ftp.Files().Count();
    };
    m_ftp.ChangeDirectory("/in");
    EXPECT_FALSE(busyInEvent);
    EXPECT_EQ(listed, 1);
    EXPECT_TRUE(m_log.has("listed"));
    EXPECT_FALSE(m_ftp.Busy());
    // The next operation after both goes as usual.
    m_ftp.RenameFile("a.txt", "b.txt");
    EXPECT_TRUE(m_log.errors.empty());
    EXPECT_EQ(remote("in/b.txt"), "A");
}

TEST_F(FtpClientTest, ListsAndParsesTheFolder) {
    m_homes.write("payroll/A.PCK", "12345");
    m_homes.write("payroll/b.txt", "");
    std::filesystem::create_directories(m_homes.file("payroll/sub"));
    ASSERT_TRUE(login());
    m_ftp.SetAsynchronous(false);
    m_ftp.List();
    EXPECT_TRUE(m_log.errors.empty());
    ASSERT_EQ(m_ftp.Files().Count(), 2);
    ASSERT_EQ(m_ftp.Folders().Count(), 1);
    const MFtpFileInfo info = m_ftp.FindFileInfo("a.pck");
    EXPECT_EQ(info.FileName, "A.PCK");
    EXPECT_EQ(info.Size, "5");
    EXPECT_EQ(m_ftp.Folders().GetItem(0).FileName, "sub");
    EXPECT_TRUE(m_log.has("listed"));
    // The transcript and the cache files were written.
    EXPECT_TRUE(std::filesystem::exists(m_local.file("Temp/Listing.txt")));
    EXPECT_FALSE(std::filesystem::is_empty(m_local.file("DirCache")));
}

TEST_F(FtpClientTest, AMaskThatMatchesNothingIsAnEmptyListing) {
    m_homes.write("payroll/A.PCK", "12345");
    ASSERT_TRUE(login());
    m_ftp.SetAsynchronous(false);
    m_ftp.FileMask = "*.NONE";
    m_ftp.List();
    EXPECT_TRUE(m_log.errors.empty());
    EXPECT_EQ(m_ftp.Files().Count(), 0);
    EXPECT_TRUE(m_log.has("listed"));
}

struct ModeCase {
    const char* name;
    bool passive;
};

class TransferModeTest : public FtpClientTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(TransferModeTest, DownloadsAndUploads) {
    std::string payload;
    for (int i = 0; i < 20000; ++i)
        payload += "line " + std::to_string(i) + "\r\n";
    m_homes.write("payroll/big.dat", payload);
    ASSERT_TRUE(login());
    m_ftp.Passive = GetParam().passive;
    m_ftp.SetAsynchronous(false);
    const std::string local = m_local.file("big.dat").string();
    m_ftp.GetFile("big.dat", local);
    EXPECT_TRUE(m_log.errors.empty());
    EXPECT_TRUE(m_log.has("received"));
    EXPECT_EQ(m_local.read("big.dat"), payload);
    const auto sent = m_log.sent();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "TYPE I"), sent.end());
    const bool pasv = std::find(sent.begin(), sent.end(), "PASV") != sent.end();
    const bool port = std::find_if(sent.begin(), sent.end(), [](const std::string& line) {
                          return line.rfind("PORT ", 0) == 0;
                      }) != sent.end();
    EXPECT_EQ(pasv, GetParam().passive);
    EXPECT_EQ(port, !GetParam().passive);

    m_ftp.PutFile(local, "copy.dat");
    EXPECT_TRUE(m_log.errors.empty());
    EXPECT_TRUE(m_log.has("stored"));
    EXPECT_EQ(remote("copy.dat"), payload);
}

// A download whose local copy cannot be made (its folder is gone) fails as
// the local file's failure once the data connection was asked for: no RETR
// goes out, no file or partial copy is left, and the session goes on in
// step, the next download whole. Both the first download of a session (its
// TYPE goes out before) and one after it.
TEST_P(TransferModeTest, ADownloadWithNoLocalCopyFailsBeforeRetrAndTheSessionGoesOn) {
    m_homes.write("payroll/a.txt", "first\r\n");
    m_homes.write("payroll/b.txt", "second\r\n");
    ASSERT_TRUE(login());
    m_ftp.Passive = GetParam().passive;
    m_ftp.SetAsynchronous(false);
    const std::filesystem::path gone = m_local.path() / "gone";
    const std::string here = m_local.file("b.txt").string();
    for (const bool typeSent : {false, true}) {
        SCOPED_TRACE(typeSent ? "after a download" : "first of the session");
        m_log.errors.clear();
        m_log.infos.clear();
        m_ftp.GetFile("a.txt", (gone / "a.txt").string());
        EXPECT_FALSE(m_ftp.Busy());
        ASSERT_EQ(m_log.errors.size(), 1u);
        EXPECT_EQ(m_log.errors[0].first, ftpeLocalFile);
        EXPECT_EQ(m_ftp.LastErrorCode(), ftpeLocalFile);
        const auto sent = m_log.sent();
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const std::string& line) { return line.rfind("RETR", 0) == 0; }), 0);
        EXPECT_TRUE(std::none_of(m_log.infos.begin(), m_log.infos.end(),
                                 [](const auto& info) { return info.first == ftpiTransferDone; }));
        EXPECT_FALSE(std::filesystem::exists(gone));

        std::filesystem::remove(here);
        m_log.errors.clear();
        m_ftp.GetFile("b.txt", here);
        EXPECT_TRUE(m_log.errors.empty());
        EXPECT_EQ(m_local.read("b.txt"), "second\r\n");
    }
    // Nothing but the one file fetched whole is in the folder.
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_local.path()))
        entries += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1);
}

// Downloads land under every name of the table (a Hebrew name, blanks,
// brackets, commas) and at the sizes real files have: empty, a few bytes, a
// usual file and one over 2 GiB (sparse at the server), each whole and once,
// with no partial copy left beside it.
TEST_F(FtpClientTest, DownloadsLandUnderEveryNameOfTheTableAndAtEverySize) {
    namespace fs = std::filesystem;
    using varno::fixtures::kTwoGiBPlusOne;
    const fs::path served = m_homes.path() / "payroll";
    fs::create_directories(served);
    std::vector<std::pair<std::string, std::uint64_t>> sources;  // server name, size
    for (const std::uint64_t size : varno::fixtures::everydayFileSizes()) {
        std::string content;
        for (std::uint64_t i = 0; i < size; ++i)
            content += static_cast<char>('a' + i % 26);
        sources.emplace_back("s" + std::to_string(size) + ".bin", size);
        m_homes.write("payroll/" + sources.back().first, content);
    }
    sources.emplace_back("big.bin", kTwoGiBPlusOne);
    varno::fixtures::makeSparseFile(served / "big.bin", kTwoGiBPlusOne);

    ASSERT_TRUE(login());
    m_ftp.Passive = true;
    m_ftp.SetAsynchronous(false);
    const fs::path in = m_local.path() / "in";
    fs::create_directories(in);
    std::string hebrew;
    for (const auto& c : varno::fixtures::sentFileNames()) {
        SCOPED_TRACE(c.why);
        m_log.errors.clear();
        m_ftp.GetFile("s100.bin", varno::platform::utf8ToCp1255((in / c.name).string()));
        EXPECT_TRUE(m_log.errors.empty());
        EXPECT_TRUE(sameFile(in / c.name, served / "s100.bin", 100));
        if (hebrew.empty() && c.name.find('\xD7') != std::string::npos)
            hebrew = c.name;
    }
    ASSERT_FALSE(hebrew.empty());
    for (const auto& [source, size] : sources) {
        SCOPED_TRACE(source);
        const fs::path target = in / ("sized " + source + " " + hebrew);
        m_log.errors.clear();
        m_ftp.GetFile(source, varno::platform::utf8ToCp1255(target.string()));
        EXPECT_TRUE(m_log.errors.empty());
        EXPECT_TRUE(sameFile(target, served / source, size));
        fs::remove(target);
    }
    // Each name once, nothing else beside them.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(in))
        ++entries;
    EXPECT_EQ(entries, varno::fixtures::sentFileNames().size());
}

// Uploads go from every name of the table (a Hebrew name, blanks,
// brackets, commas) and at the sizes real files have: empty, a few bytes, a
// usual file and one over 2 GiB (sparse here, sent in pieces with what the
// socket keeps unsent held short), each stored whole and once.
TEST_F(FtpClientTest, UploadsGoFromEveryNameOfTheTableAndAtEverySize) {
    namespace fs = std::filesystem;
    using varno::fixtures::kTwoGiBPlusOne;
    const fs::path stored = m_homes.path() / "payroll";
    fs::create_directories(stored);
    const fs::path out = m_local.path() / "out";
    fs::create_directories(out);
    ASSERT_TRUE(login());
    m_ftp.Passive = true;
    m_ftp.SetAsynchronous(false);
    std::string hebrew;
    int index = 0;
    const auto names = varno::fixtures::sentFileNames();
    for (const auto& c : names) {
        SCOPED_TRACE(c.why);
        std::ofstream(out / c.name, std::ios::binary) << std::string(100, static_cast<char>('a' + index % 26));
        const std::string target = "n" + std::to_string(index++) + ".bin";
        m_log.errors.clear();
        m_ftp.PutFile(varno::platform::utf8ToCp1255((out / c.name).string()), target);
        EXPECT_TRUE(m_log.errors.empty());
        EXPECT_TRUE(sameFile(stored / target, out / c.name, 100));
        if (hebrew.empty() && c.name.find('\xD7') != std::string::npos)
            hebrew = c.name;
    }
    ASSERT_FALSE(hebrew.empty());
    std::vector<std::uint64_t> sizes = varno::fixtures::everydayFileSizes();
    sizes.push_back(kTwoGiBPlusOne);
    for (const std::uint64_t size : sizes) {
        SCOPED_TRACE(size);
        const fs::path source = out / ("sized " + std::to_string(size) + " " + hebrew);
        if (size == kTwoGiBPlusOne) {
            varno::fixtures::makeSparseFile(source, size);
        } else {
            std::string content;
            for (std::uint64_t i = 0; i < size; ++i)
                content += static_cast<char>('a' + i % 26);
            std::ofstream(source, std::ios::binary) << content;
        }
        const std::string target = "z" + std::to_string(size) + ".bin";
        m_log.errors.clear();
        m_ftp.PutFile(varno::platform::utf8ToCp1255(source.string()), target);
        EXPECT_TRUE(m_log.errors.empty());
        // An empty file is stored as done with nothing sent (the client's rule).
        if (size == 0)
            EXPECT_FALSE(fs::exists(stored / target));
        else
            EXPECT_TRUE(sameFile(stored / target, source, size));
        fs::remove(stored / target);
        fs::remove(source);
    }
    // Each name once, nothing else beside them.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(stored))
        ++entries;
    EXPECT_EQ(entries, names.size());
}

INSTANTIATE_TEST_SUITE_P(Modes, TransferModeTest,
                         ::testing::Values(ModeCase{"passive", true}, ModeCase{"active", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every way an upload goes (a binary file of one piece handed from the file
// to the socket in the kernel; larger ones, ASCII and paced ones read and
// sent piece by piece) sends the same bytes, reports its progress and ends
// with the file stored. The large file is larger than the socket buffers,
// so sends wait for room on the way. A sparse file's holes go as the zeros
// they read as.
struct UploadCase {
    const char* name;
    TMFtpTransferType mode;
    bool limited;
    bool passive;
    std::size_t size = 6 * 1024 * 1024 + 321;
    bool sparse = false;
};

class UploadPathTest : public FtpClientTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(UploadPathTest, SendsTheWholeFile) {
    // No CR LF in it, so that an ASCII transfer stores it as it is.
    std::string payload(GetParam().size, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>('a' + (i * 7 + i / 1021) % 26);
    if (GetParam().sparse) {
        // Written at its two ends only: the middle is a hole.
        constexpr std::size_t kEnd = 5000;
        std::fill(payload.begin() + kEnd, payload.end() - kEnd, '\0');
        m_local.write("up.dat", std::string_view(payload).substr(0, kEnd));
        std::filesystem::resize_file(m_local.file("up.dat"), payload.size() - kEnd);
        std::ofstream(m_local.file("up.dat"), std::ios::binary | std::ios::app) << payload.substr(payload.size() - kEnd);
        ASSERT_EQ(m_local.read("up.dat"), payload);
    } else {
        m_local.write("up.dat", payload);
    }
    ASSERT_TRUE(login());
    m_ftp.Passive = GetParam().passive;
    m_ftp.TransferMode = GetParam().mode;
    m_ftp.LimitedBandwidth = GetParam().limited;
    m_ftp.SetAsynchronous(false);
    m_log.infos.clear();
    m_ftp.PutFile(m_local.file("up.dat").string(), "up.dat");
    EXPECT_TRUE(m_log.errors.empty()) << (m_log.errors.empty() ? "" : m_log.errors.front().second);
    EXPECT_TRUE(m_log.has("stored"));
    EXPECT_TRUE(remote("up.dat") == payload) << remote("up.dat").size();
    EXPECT_EQ(m_ftp.BytesTransferred(), static_cast<std::int64_t>(payload.size()));
    const auto sent = m_log.sent();
    const std::string type = GetParam().mode == BinaryTransfer ? "TYPE I" : "TYPE A";
    EXPECT_NE(std::find(sent.begin(), sent.end(), type), sent.end());
    int progress = 0;
    for (const auto& [info, text] : m_log.infos)
        progress += info == ftpiProgress ? 1 : 0;
    EXPECT_GE(progress, static_cast<int>(payload.size() / 262144));
    EXPECT_TRUE(m_log.hasInfo(ftpiTransferSize, std::to_string(payload.size())));
}

INSTANTIATE_TEST_SUITE_P(Paths, UploadPathTest,
                         ::testing::Values(UploadCase{"binary", BinaryTransfer, false, true},
                                           UploadCase{"binaryActive", BinaryTransfer, false, false},
                                           UploadCase{"binaryOnePiece", BinaryTransfer, false, true, 200 * 1024 + 7},
                                           UploadCase{"binaryOneByte", BinaryTransfer, false, true, 1},
                                           UploadCase{"binaryPieceAndAByte", BinaryTransfer, false, true, (1 << 20) + 1},
                                           UploadCase{"binarySparse", BinaryTransfer, false, true, 5 * 1024 * 1024 + 9, true},
                                           UploadCase{"binaryLimited", BinaryTransfer, true, true},
                                           UploadCase{"ascii", AsciiTransfer, false, true},
                                           UploadCase{"asciiLimited", AsciiTransfer, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FtpClientTest, FailedDownloadLeavesTheOldFileAlone) {
    m_local.write("keep.txt", "old content");
    ASSERT_TRUE(login());
    m_ftp.SetAsynchronous(false);
    m_ftp.GetFile("missing.txt", m_local.file("keep.txt").string());
    EXPECT_TRUE(m_log.hasError(ftpeAccessDenied));
    EXPECT_EQ(m_local.read("keep.txt"), "old content");
    // Nothing but the old file is left in the folder.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_local.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(FtpClientTest, OverwriteReplacesTheFileWhole) {
    m_homes.write("payroll/f.txt", "new");
    m_local.write("f.txt", "a much longer old content");
    ASSERT_TRUE(login());
    m_ftp.SetAsynchronous(false);
    m_ftp.GetFile("f.txt", m_local.file("f.txt").string());
    EXPECT_TRUE(m_log.errors.empty());
    EXPECT_EQ(m_local.read("f.txt"), "new");
}

TEST_F(FtpClientTest, EmptyUploadSendsNothing) {
    m_local.write("empty.txt", "");
    ASSERT_TRUE(login());
    m_ftp.SetAsynchronous(false);
    m_log.infos.clear();
    m_ftp.PutFile(m_local.file("empty.txt").string(), "empty.txt");
    EXPECT_TRUE(m_log.sent().empty());
    EXPECT_TRUE(m_log.has("stored"));
}

TEST_F(FtpClientTest, AbortEndsARunningDownload) {
    m_homes.write("payroll/huge.bin", std::string(64 * 1024 * 1024, 'x'));
    ASSERT_TRUE(login());
    m_ftp.Passive = true;
    const std::string local = m_local.file("huge.bin").string();
    m_ftp.GetFile("huge.bin", local);
    ASSERT_TRUE(runUntil([&] { return m_ftp.BytesTransferred() > 0; }, 10000));
    m_ftp.Abort();
    ASSERT_TRUE(settle());
    const auto sent = m_log.sent();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "ABOR"), sent.end());
    // An aborted download is no received file.
    EXPECT_FALSE(std::filesystem::exists(local));
}

TEST_F(FtpClientTest, QuitEndsWithoutAnError) {
    ASSERT_TRUE(login());
    m_ftp.Quit();
    ASSERT_TRUE(runUntil([&] { return m_log.has("quit"); }, 10000));
    EXPECT_TRUE(m_log.errors.empty());
    EXPECT_TRUE(m_log.hasInfo(ftpiDisconnected, "Disconnected"));
    EXPECT_FALSE(m_ftp.LoggedIn());
}

TEST_F(FtpClientTest, KeepAliveSendsNoopWhenIdle) {
    ASSERT_TRUE(login());
    EXPECT_TRUE(m_ftp.KeepAliveTimerActive());
    m_ftp.SetNoopInterval(1);
    ASSERT_TRUE(runUntil(
        [&] {
            const auto sent = m_log.sent();
            return std::find(sent.begin(), sent.end(), "NOOP") != sent.end();
        },
        5000));
    ASSERT_TRUE(runUntil([&] { return !m_ftp.Busy(); }, 5000));
    EXPECT_TRUE(m_log.errors.empty());
}

TEST_F(FtpClientTest, KeepAliveByEmptyListing) {
    ASSERT_TRUE(login());
    m_ftp.NoopStyle = false;
    m_ftp.SetNoopInterval(1);
    ASSERT_TRUE(runUntil(
        [&] {
            const auto sent = m_log.sent();
            return std::find(sent.begin(), sent.end(), "LIST *.nomatch.*") != sent.end();
        },
        5000));
    ASSERT_TRUE(settle());
    // A server that finds no match answers 550, which is reported as such.
    for (const auto& [error, text] : m_log.errors)
        EXPECT_EQ(error, ftpeAccessDenied);
    EXPECT_TRUE(m_ftp.LoggedIn());
}

TEST(FtpClientCodes, ListenerSlotsAreLimited) {
    ensureApplication();
    TMFtp ftp;
    for (int i = 1; i <= 16; ++i)
        EXPECT_EQ(ftp.AddEventListener(lkReady, [](TMFtp&) {}), i);
    EXPECT_EQ(ftp.AddEventListener(lkReady, [](TMFtp&) {}), -1);
    EXPECT_EQ(ftp.AddEventListener(lkQuit, nullptr), -1);
    ftp.RemoveEventListener(lkReady, 3);
    EXPECT_EQ(ftp.AddEventListener(lkReady, [](TMFtp&) {}), 3);
    EXPECT_EQ(ftp.AddInfoListener([](TMFtp&, FtpInfo, const std::string&) {}), 1);
}

TEST(FtpClientCodes, SocketErrorsMapToCodes) {
    struct Case {
        int winsock;
        bool quitting;
        std::optional<FtpError> error;
        const char* text;
    };
    const Case cases[] = {
        {0, false, std::nullopt, ""},
        {10038, false, std::nullopt, ""},
        {10057, true, std::nullopt, ""},
        {10057, false, ftpeConnectionReset, "Connection reset by peer"},
        {10061, false, ftpeConnectionRefused, "Connection Refused"},
        {11002, false, ftpeResolveFailed, "Address resolution error"},
        {10060, false, ftpeTimedOut, "Connection timed out"},
        {10055, false, ftpeWinsock, "General Winsock Error"},
        {12345, false, ftpeInternal, "Unexpected internal error (WinSock Error Code: 12345)"},
    };
    for (const Case& c : cases) {
        const auto mapped = MapSocketError(c.winsock, c.quitting);
        ASSERT_EQ(mapped.has_value(), c.error.has_value()) << c.winsock;
        if (mapped) {
            EXPECT_EQ(mapped->error, *c.error) << c.winsock;
            EXPECT_EQ(mapped->text, c.text);
        }
    }
    EXPECT_EQ(MaskCommandText("PASS secret\r\n"), "PASS <hidden>\r\n");
    EXPECT_EQ(MaskCommandText("USER secret\r\n"), "USER secret\r\n");
}

TEST(FtpClientCodes, SystRepliesAndServerPaths) {
    struct Case {
        const char* reply;
        TMFtpServerType kind;
    };
    const Case cases[] = {
        {"215 UNIX Type: L8", ftpstUNIX},
        {"500 what", ftpstDefault},
        {"215 VMS MultiNet V4", ftpstVmsMultinet},
        {"215 VMS", ftpstVmsUcx},
        {"215 VM/ESA", ftpstVM},
        {"215 Windows_NT", ftpstMSFTP},
        {"215 MVS is the system", ftpstMVS},
        {"215 Something", ftpstDefault},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TMFtp::ServerTypeFromSyst(c.reply), c.kind) << c.reply;
    EXPECT_EQ(TMFtp::ServerPath(ftpstVmsUcx, "/DISK:[DIR]/A/B", ""), "DISK:[DIR.A.B]");
    EXPECT_EQ(TMFtp::ServerPath(ftpstMVS, "/A/B/", ""), "A.B");
    EXPECT_EQ(TMFtp::ServerPath(ftpstHP3000, "X", "/G"), "/G/X");
    EXPECT_EQ(TMFtp::FolderFromReply(ftpstUNIX, "257 \"/home/user\" is current"), "/home/user");
    EXPECT_EQ(TMFtp::FolderFromReply(ftpstVmsUcx, "257 \"DISK:[DIR.SUB]\""), "/DISK:[DIR]/SUB");
    EXPECT_EQ(TMFtp::FolderFromReply(ftpstUNIX, "250 done"), std::nullopt);
}

// --- against a scripted peer -------------------------------------------------------

class FakePeerTest : public ::testing::Test {
  protected:
    void SetUp() override { ensureApplication(); }
    void point(TMFtp& ftp, FakePeer& peer) {
        ftp.SetServer("127.0.0.1");
        ftp.Port = peer.port();
        ftp.Username = "user";
        ftp.Password = "pw";
        ftp.AutoRetry = false;
        m_log.attach(ftp);
    }
    // Points `ftp` at `peer`, its own files in `local`, and logs in, passive and synchronous.
    void logInPassive(TMFtp& ftp, FakePeer& peer, const TempDir& local) {
        point(ftp, peer);
        ftp.ProgramFolder = local.path().string();
        ftp.Passive = true;
        ftp.Login();
        ASSERT_TRUE(runUntil([&] { return ftp.LoggedIn() || ftp.ErrorTrapped; }, 5000));
        ASSERT_TRUE(ftp.LoggedIn());
        ftp.SetAsynchronous(false);
    }
    Recorder m_log;
};

TEST_F(FakePeerTest, MultiLineGreetingAndSplitReplies) {
    // A greeting over several lines; only its closing line counts.
    FakePeer peer("220-Welcome\r\n220-more text\r\n220 ready\r\n", plainServer());
    TMFtp ftp;
    point(ftp, peer);
    ftp.Login();
    ASSERT_TRUE(runUntil([&] { return ftp.LoggedIn() || ftp.ErrorTrapped; }, 5000));
    EXPECT_TRUE(ftp.LoggedIn());
    EXPECT_EQ(ftp.CurrentDirectory(), "/home/user");
}

struct ProxyCase {
    const char* name;
    TMFtpProxyType type;
    int realPort;
    std::vector<std::string> expected;
};

class ProxyTest : public FakePeerTest, public ::testing::WithParamInterface<ProxyCase> {};

// No proxy of these kinds runs here: the scripted peer plays the proxy.
TEST_P(ProxyTest, SendsTheProxyDialogue) {
    FakePeer peer("220 proxy\r\n", plainServer([](const std::string& line) -> std::string {
                      if (line.rfind("HOST", 0) == 0)
                          return "331 host ok\r\n";
                      if (line.rfind("OPEN", 0) == 0 || line.rfind("SITE", 0) == 0)
                          return "220 opened\r\n";
                      return "500 no\r\n";
                  }));
    TMFtp ftp;
    point(ftp, peer);
    ftp.SetServer("10.1.2.3");
    ftp.Port = static_cast<std::uint16_t>(GetParam().realPort);
    ftp.ProxyType = GetParam().type;
    ftp.ProxyServer = "127.0.0.1";
    ftp.ProxyPort = peer.port();
    ftp.ProxyUsername = "puser";
    ftp.ProxyPassword = "ppass";
    ftp.Login();
    ASSERT_TRUE(runUntil([&] { return ftp.LoggedIn() || ftp.ErrorTrapped; }, 5000));
    EXPECT_TRUE(ftp.LoggedIn());
    auto commands = peer.commands();
    commands.resize(GetParam().expected.size());
    EXPECT_EQ(commands, GetParam().expected);
    EXPECT_TRUE(m_log.hasInfo(ftpiCommandSent, "PASS <hidden>\r\n"));
    for (const auto& [info, text] : m_log.infos)
        EXPECT_EQ(text.find("ppass"), std::string::npos);
    EXPECT_EQ(ftp.Server(), "10.1.2.3");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ProxyTest,
    ::testing::Values(ProxyCase{"host", proxyHost, 21, {"HOST 10.1.2.3", "USER user", "PASS pw"}},
                      ProxyCase{"hostuser21", proxyHostUser, 21, {"USER 10.1.2.3!user", "PASS pw"}},
                      ProxyCase{"hostuserport", proxyHostUser, 2121, {"USER 10.1.2.3:2121!user", "PASS pw"}},
                      ProxyCase{"open", proxyOpen, 21, {"OPEN 10.1.2.3", "USER user", "PASS pw"}},
                      ProxyCase{"site",
                                proxySite,
                                21,
                                {"USER puser", "PASS ppass", "SITE 10.1.2.3", "USER user", "PASS pw"}},
                      ProxyCase{"usersite", proxyUserSite, 21, {"USER user@10.1.2.3", "PASS pw"}},
                      ProxyCase{"usersiteport", proxyUserSite, 990, {"USER user@10.1.2.3:990", "PASS pw"}},
                      ProxyCase{"gateway", proxyGateway, 21, {"USER user@10.1.2.3", "PASS pw"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakePeerTest, EmptyProxyServerConnectsDirectly) {
    FakePeer peer("220 hi\r\n", plainServer());
    TMFtp ftp;
    point(ftp, peer);
    ftp.ProxyType = proxyHost;
    ftp.Login();
    ASSERT_TRUE(runUntil([&] { return ftp.LoggedIn() || ftp.ErrorTrapped; }, 5000));
    EXPECT_EQ(peer.commands().front(), "USER user");
}

// A cut connection: the peer drops the control connection after log-in.
TEST_F(FakePeerTest, CutConnectionIsReported) {
    FakePeer peer("220 hi\r\n", plainServer([](const std::string& line) -> std::string {
                      if (line.rfind("CWD", 0) == 0)
                          return "<close>";
                      return "500 no\r\n";
                  }));
    TMFtp ftp;
    point(ftp, peer);
    ftp.Login();
    ASSERT_TRUE(runUntil([&] { return ftp.LoggedIn() || ftp.ErrorTrapped; }, 5000));
    ASSERT_TRUE(ftp.LoggedIn());
    ftp.ChangeDirectory("/x");
    ASSERT_TRUE(runUntil([&] { return m_log.has("quit") && !ftp.Busy(); }, 5000));
    EXPECT_TRUE(m_log.hasError(ftpeLoginFailed));
    EXPECT_TRUE(ftp.ErrorTrapped);
    EXPECT_TRUE(m_log.hasInfo(ftpiDisconnected, "Disconnected"));
    EXPECT_TRUE(m_log.has("ready"));
}

namespace {

// A peer that takes uploads: TYPE and SIZE answered, PASV opens a data port,
// and STOR accepts the data connection and hands it to `take`, whose text is
// the reply.
FakePeer::Responder uploadServer(std::function<std::string(int data)> take) {
    auto listener = std::make_shared<std::atomic<int>>(-1);
    return plainServer([listener, take = std::move(take)](const std::string& line) -> std::string {
        if (line.rfind("TYPE", 0) == 0)
            return "200 ok\r\n";
        if (line.rfind("SIZE", 0) == 0)
            return "550 no such file\r\n";
        if (line == "PASV") {
            const LoopbackPort data = loopbackPort(true);
            *listener = data.fd;
            return data.pasvReply;
        }
        if (line.rfind("STOR", 0) == 0) {
            pollfd ready{*listener, POLLIN, 0};
            if (::poll(&ready, 1, 5000) <= 0)
                return "425 no data connection\r\n";
            const int data = ::accept(*listener, nullptr, nullptr);
            ::close(*listener);
            return take(data);
        }
        return "500 no\r\n";
    });
}

} // namespace

// The server takes a little of an upload, closes its side of the data
// connection and then resets it: the upload fails, and the program goes on
// (no signal of a send to the gone peer ends it).
TEST_F(FakePeerTest, ADataConnectionCutDuringAnUploadFailsIt) {
    FakePeer peer("220 hi\r\n", uploadServer([](int data) {
                      char buffer[65536];
                      ::recv(data, buffer, sizeof buffer, 0);
                      ::shutdown(data, SHUT_WR);
                      std::this_thread::sleep_for(std::chrono::milliseconds(100));
                      ::close(data); // unread data: a reset
                      std::this_thread::sleep_for(std::chrono::milliseconds(200));
                      return std::string("150 Ok to send data.\r\n426 Failure writing network stream.\r\n");
                  }));
    TempDir local;
    local.write("big.bin", std::string(32 * 1024 * 1024, 'x'));
    TMFtp ftp;
    ASSERT_NO_FATAL_FAILURE(logInPassive(ftp, peer, local));
    ftp.PutFile(local.file("big.bin").string(), "big.bin");
    EXPECT_FALSE(m_log.errors.empty());
    EXPECT_LT(ftp.BytesTransferred(), 32 * 1024 * 1024);
    EXPECT_FALSE(ftp.Busy());
    sigset_t pending;
    sigemptyset(&pending);
    ASSERT_EQ(::sigpending(&pending), 0);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

// A server that reads a large upload in bursts with pauses between them
// keeps the data waiting in our socket: each send beyond what the socket
// keeps unsent is refused as a full buffer and goes on with the next write
// event. Every byte arrives, in order, and the upload ends as stored.
TEST_F(FakePeerTest, AnUploadToAServerThatReadsInBurstsArrivesWhole) {
    constexpr std::size_t kSize = 12 * 1024 * 1024 + 77;
    constexpr std::size_t kBurst = 512 * 1024;
    std::string payload(kSize, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 131 + i / 4093);
    std::string received;
    int pauses = 0;
    FakePeer peer("220 hi\r\n", uploadServer([&](int data) {
                      std::vector<char> buffer(kBurst);
                      for (;;) {
                          // A burst, then a pause in which the client's socket fills.
                          std::size_t got = 0;
                          ssize_t n = 1;
                          while (got < kBurst && (n = ::recv(data, buffer.data() + got, kBurst - got, 0)) > 0)
                              got += static_cast<std::size_t>(n);
                          received.append(buffer.data(), got);
                          if (n <= 0)
                              break;
                          ++pauses;
                          std::this_thread::sleep_for(std::chrono::milliseconds(15));
                      }
                      ::close(data);
                      return std::string("150 Ok to send data.\r\n226 Transfer complete.\r\n");
                  }));
    TempDir local;
    local.write("big.bin", payload);
    TMFtp ftp;
    ASSERT_NO_FATAL_FAILURE(logInPassive(ftp, peer, local));
    ftp.PutFile(local.file("big.bin").string(), "big.bin");
    EXPECT_TRUE(m_log.errors.empty()) << (m_log.errors.empty() ? "" : m_log.errors.front().second);
    EXPECT_TRUE(m_log.has("stored"));
    EXPECT_EQ(ftp.BytesTransferred(), static_cast<std::int64_t>(kSize));
    EXPECT_GE(pauses, static_cast<int>(kSize / kBurst));
    EXPECT_TRUE(received == payload) << received.size();
    EXPECT_FALSE(ftp.Busy());
}

// With reconnection on, a loss is repaired and the folder restored.
TEST_F(FakePeerTest, ReconnectsAndReturnsToTheFolder) {
    std::atomic<int> cuts{0};
    FakePeer peer("220 hi\r\n", plainServer([&cuts](const std::string& line) -> std::string {
                      if (line == "CWD /data")
                          return "250 \"/data\" is current\r\n";
                      if (line == "MKD x" && cuts++ == 0)
                          return "<close>";
                      return "257 made\r\n";
                  }));
    TMFtp ftp;
    point(ftp, peer);
    ftp.AutoRetry = true;
    ftp.ReconnectWaitMs = 50;
    int asked = 0;
    ftp.OnReconnectPrompt = [&asked](TMFtp&) -> std::optional<int> {
        ++asked;
        return 3;
    };
    ftp.Login();
    ASSERT_TRUE(runUntil([&] { return ftp.LoggedIn() || ftp.ErrorTrapped; }, 5000));
    ftp.SetAsynchronous(false);
    ftp.ChangeDirectory("/data");
    ftp.MakeDirectory("x");
    ASSERT_TRUE(runUntil(
        [&] {
            return peer.connections() == 2 && ftp.LoggedIn() && !ftp.Busy() &&
                   ftp.CurrentDirectory() == "/data";
        },
        10000));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(m_log.hasError(ftpeConnectionReset));
    EXPECT_TRUE(m_log.hasInfo(ftpiDisconnected, "Reconnecting (3/5)."));
    const auto commands = peer.commands();
    EXPECT_EQ(commands.back(), "CWD /data");
}

TEST_F(FakePeerTest, RefusedPwdFailsTheLogIn) {
    FakePeer peer("220 hi\r\n", [](const std::string& line) -> std::string {
        if (line == "PWD")
            return "550 no\r\n";
        return plainServer()(line);
    });
    TMFtp ftp;
    point(ftp, peer);
    ftp.Login();
    ASSERT_TRUE(runUntil([&] { return ftp.LoggedIn() || ftp.ErrorTrapped; }, 5000));
    EXPECT_FALSE(ftp.LoggedIn());
    EXPECT_TRUE(m_log.hasError(ftpeCommandFailed));
}

TEST_F(FakePeerTest, NoopRefusedStopsTheKeepAlive) {
    FakePeer peer("220 hi\r\n", plainServer([](const std::string&) { return std::string("500 what\r\n"); }));
    TMFtp ftp;
    point(ftp, peer);
    ftp.Login();
    ASSERT_TRUE(runUntil([&] { return ftp.LoggedIn(); }, 5000));
    ftp.SetNoopInterval(1);
    runUntil([] { return false; }, 2600);
    int noops = 0;
    for (const auto& command : peer.commands())
        noops += command == "NOOP";
    EXPECT_EQ(noops, 1);
}

TEST_F(FakePeerTest, UnsafeListingNamesAreDropped) {
    // The listing goes through an active data connection that the peer opens.
    FakePeer* self = nullptr;
    std::string portArgument;
    FakePeer peer("220 hi\r\n", plainServer([&](const std::string& line) -> std::string {
                      if (line.rfind("TYPE", 0) == 0)
                          return "200 ok\r\n";
                      if (line.rfind("PORT ", 0) == 0) {
                          portArgument = line.substr(5);
                          return "200 ok\r\n";
                      }
                      if (line == "LIST") {
                          int n[6];
                          std::sscanf(portArgument.c_str(), "%d,%d,%d,%d,%d,%d", &n[0], &n[1], &n[2], &n[3],
                                      &n[4], &n[5]);
                          const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                          sockaddr_in to{};
                          to.sin_family = AF_INET;
                          to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                          to.sin_port = htons(static_cast<std::uint16_t>(n[4] * 256 + n[5]));
                          ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
                          const std::string listing = "-rw-r--r--   1 u g 5 Jan  1  2001 good.txt\r\n"
                                                      "-rw-r--r--   1 u g 5 Jan  1  2001 ..\\evil.txt\r\n"
                                                      "-rw-r--r--   1 u g 5 Jan  1  2001 GOOD.TXT\r\n";
                          ::send(fd, listing.data(), listing.size(), MSG_NOSIGNAL);
                          ::close(fd);
                          return "150 here\r\n226 done\r\n";
                      }
                      return "500 no\r\n";
                  }));
    (void)self;
    TMFtp ftp;
    TempDir local;
    point(ftp, peer);
    ftp.ProgramFolder = local.path().string();
    ftp.Login();
    ASSERT_TRUE(runUntil([&] { return ftp.LoggedIn(); }, 5000));
    ftp.SetAsynchronous(false);
    ftp.List();
    ASSERT_EQ(ftp.Files().Count(), 1);
    EXPECT_EQ(ftp.Files().GetItem(0).FileName, "good.txt");
}

// A server whose data connection cannot be reached (nothing listens at the
// port its PASV reply names): the download fails, and neither the file nor
// a partial copy of it is left.
TEST_F(FakePeerTest, ADataConnectionThatIsRefusedFailsTheDownload) {
    std::atomic<int> closedPort{0};
    FakePeer peer("220 hi\r\n", plainServer([&](const std::string& line) -> std::string {
                      if (line.rfind("TYPE", 0) == 0)
                          return "200 ok\r\n";
                      if (line == "PASV") {
                          // A port that was free a moment ago: a connect to it is refused.
                          const LoopbackPort data = loopbackPort(false);
                          ::close(data.fd);
                          closedPort = data.port;
                          return data.pasvReply;
                      }
                      if (line.rfind("RETR", 0) == 0) {
                          std::this_thread::sleep_for(std::chrono::milliseconds(100));
                          return "425 Can't open data connection.\r\n";
                      }
                      return "500 no\r\n";
                  }));
    TempDir local;
    TMFtp ftp;
    ASSERT_NO_FATAL_FAILURE(logInPassive(ftp, peer, local));
    const std::filesystem::path downloads = local.path() / "in";
    std::filesystem::create_directories(downloads);
    ftp.GetFile("data.bin", (downloads / "data.bin").string());
    ASSERT_NE(closedPort.load(), 0);
    EXPECT_TRUE(m_log.hasError(ftpeDataConnection));
    EXPECT_FALSE(ftp.Busy());
    EXPECT_TRUE(std::filesystem::is_empty(downloads));
}

// --- vsftpd, the stricter server ---------------------------------------------------------

TEST(FtpClientVsftpd, LogsInListsAndDownloads) {
    std::string why;
    if (!varno::fixtures::VsftpdServer::available(&why))
        GTEST_SKIP() << why;
    ensureApplication();
    TempDir homes;
    TempDir local;
    homes.write("payroll/a.txt", "vsftpd data\r\n");
    varno::fixtures::VsftpdServer server;
    TMFtp ftp;
    Recorder log;
    ASSERT_NO_FATAL_FAILURE(logInPassive(ftp, server, homes, local, log));
    ftp.List();
    EXPECT_EQ(ftp.Files().Count(), 1);
    ftp.GetFile("a.txt", local.file("a.txt").string());
    EXPECT_TRUE(log.errors.empty());
    EXPECT_EQ(local.read("a.txt"), "vsftpd data\r\n");
}

// vsftpd takes REST in any transfer type, so it is the server that resumes.
class VsftpdResumeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!varno::fixtures::VsftpdServer::available(&why))
            GTEST_SKIP() << why;
        ensureApplication();
        startServerFor(m_ftp, m_server, m_homes, m_local);
        m_log.attach(m_ftp);
        m_ftp.Passive = true;
        m_ftp.OnFtpNeedInfo = [](TMFtp&, TMFtpInfoNeeded need, std::string& value) {
            if (need == ftpnResumeMode)
                value = "Resume";
        };
    }
    void login() {
        m_ftp.Login();
        ASSERT_TRUE(runUntil([&] { return m_ftp.LoggedIn() || m_ftp.ErrorTrapped; }, 10000));
        ASSERT_TRUE(m_ftp.LoggedIn());
        ASSERT_TRUE(m_ftp.ServerCanResume());
        m_ftp.SetAsynchronous(false);
    }
    bool sent(const std::string& line) const {
        const auto all = m_log.sent();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

    TempDir m_homes;
    TempDir m_local;
    varno::fixtures::VsftpdServer m_server;
    TMFtp m_ftp;
    Recorder m_log;
};

TEST_F(VsftpdResumeTest, ResumesADownload) {
    m_homes.write("payroll/r.txt", "0123456789ABCDEF");
    m_local.write("r.txt", "0123456789");
    login();
    m_ftp.GetFile("r.txt", m_local.file("r.txt").string());
    EXPECT_TRUE(m_log.errors.empty());
    EXPECT_EQ(m_local.read("r.txt"), "0123456789ABCDEF");
    EXPECT_TRUE(sent("SIZE r.txt"));
    EXPECT_TRUE(sent("REST 10"));

    // Equal sizes: nothing to do, only the ready event.
    m_log.events.clear();
    m_ftp.GetFile("r.txt", m_local.file("r.txt").string());
    EXPECT_TRUE(m_log.hasInfo(ftpiNothingToDo, "Nothing to do"));
    EXPECT_TRUE(m_log.has("ready"));
    EXPECT_FALSE(m_log.has("received"));
}

TEST_F(VsftpdResumeTest, ResumesAnUpload) {
    m_homes.write("payroll/u.txt", "01234");
    m_local.write("u.txt", "0123456789");
    login();
    m_ftp.PutFile(m_local.file("u.txt").string(), "u.txt");
    EXPECT_TRUE(m_log.errors.empty());
    EXPECT_EQ(m_homes.read("payroll/u.txt"), "0123456789");
    EXPECT_TRUE(sent("REST 5"));
}

// What an upload sends to a server that has part of the file, for each
// answer to the resume question, with a file of several pieces: the rest
// from the server's size, the whole file appended, or the whole file.
struct UploadResumeCase {
    const char* name;
    const char* mode;
    std::size_t onServer;  // the first bytes of the file the server has
    const char* command;   // the command that moves the data
    bool appended;         // the server's bytes stay before the whole file
};

class VsftpdUploadResumeTest : public VsftpdResumeTest, public ::testing::WithParamInterface<UploadResumeCase> {};

TEST_P(VsftpdUploadResumeTest, SendsWhatTheAnswerAsks) {
    const UploadResumeCase& c = GetParam();
    m_ftp.OnFtpNeedInfo = [&c](TMFtp&, TMFtpInfoNeeded need, std::string& value) {
        if (need == ftpnResumeMode)
            value = c.mode;
    };
    std::string file(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>(i * 131 / 7);
    m_homes.write("payroll/big.bin", std::string_view(file).substr(0, c.onServer));
    m_local.write("big.bin", file);
    login();
    m_ftp.PutFile(m_local.file("big.bin").string(), "big.bin");
    EXPECT_TRUE(m_log.errors.empty());
    EXPECT_TRUE(m_log.has("stored"));
    const std::string expected = c.appended ? file.substr(0, c.onServer) + file : file;
    EXPECT_TRUE(m_homes.read("payroll/big.bin") == expected) << m_homes.read("payroll/big.bin").size();
    EXPECT_TRUE(sent(std::string(c.command) + " big.bin"));
    EXPECT_EQ(sent("REST " + std::to_string(c.onServer)), std::string(c.command) == "STOR" && std::string(c.mode) == "Resume");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, VsftpdUploadResumeTest,
    ::testing::Values(UploadResumeCase{"resumeWithinAPiece", "Resume", 1536 * 1024 + 3, "STOR", false},
                      UploadResumeCase{"resumeInTheLastPiece", "Resume", 3 * 1024 * 1024 + 5, "STOR", false},
                      UploadResumeCase{"append", "Append", 4099, "APPE", true},
                      UploadResumeCase{"overwrite", "Overwrite", 1536 * 1024 + 3, "STOR", false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the transfer type: told only when it changes ----------------------------------------

// The TYPE commands a run sent, in order, from the first command after the
// log-in that ended last before `from` (the log-in's own resume probe may
// send one of its own).
std::vector<std::string> typesSent(const Recorder& log, std::size_t from = 0) {
    std::vector<std::string> out;
    const auto sent = log.sent();
    for (std::size_t i = from; i < sent.size(); ++i)
        if (sent[i].rfind("TYPE", 0) == 0)
            out.push_back(sent[i]);
    return out;
}

enum class TypeServer { Pyftpdlib, Vsftpd };

// A session with one real server, its options set before it starts.
class TransferTypeSession : public ::testing::Test {
  protected:
    void useServer(TypeServer kind) {
        ensureApplication();
        if (kind == TypeServer::Vsftpd) {
            std::string why;
            if (!varno::fixtures::VsftpdServer::available(&why))
                GTEST_SKIP() << why;
            m_server = std::make_unique<varno::fixtures::VsftpdServer>();
        } else {
            m_server = std::make_unique<PyFtpServer>();
        }
        m_log.attach(m_ftp);
    }
    void start(const std::function<void(varno::fixtures::FtpServerOptions&)>& configure = {}) {
        if (configure)
            configure(m_server->options());
        startServerFor(m_ftp, *m_server, m_homes, m_local);
        m_ftp.Passive = true;
    }
    void login() {
        m_ftp.Login();
        ASSERT_TRUE(runUntil([&] { return m_ftp.LoggedIn() || m_ftp.ErrorTrapped; }, 10000));
        ASSERT_TRUE(m_ftp.LoggedIn());
        m_ftp.SetAsynchronous(false);
        m_afterLogin = m_log.sent().size();
    }
    void put(const std::string& name, const std::string& content, TMFtpTransferType mode = BinaryTransfer) {
        m_local.write(name, content);
        m_ftp.TransferMode = mode;
        m_ftp.PutFile(m_local.file(name).string(), name);
        EXPECT_TRUE(m_log.has("stored"));
        m_log.events.clear();
    }

    TempDir m_homes;
    TempDir m_local;
    std::unique_ptr<varno::fixtures::FtpTestServer> m_server;
    TMFtp m_ftp;
    Recorder m_log;
    std::size_t m_afterLogin = 0;
};

class TransferTypeTest : public TransferTypeSession, public ::testing::WithParamInterface<TypeServer> {
  protected:
    void SetUp() override { useServer(GetParam()); }
};

TEST_P(TransferTypeTest, TypeGoesOutOnlyWhenTheLetterChanges) {
    m_homes.write("payroll/in.bin", std::string("\x00\x01\r\n\xFF", 5));
    start();
    login();
    put("a.bin", std::string("A\r\nB\x00", 5));
    put("b.bin", "second");
    // A download after them needs no TYPE either.
    m_ftp.GetFile("in.bin", m_local.file("in.bin").string());
    EXPECT_EQ(typesSent(m_log, m_afterLogin), (std::vector<std::string>{"TYPE I"}));
    // An ASCII upload and a listing between binary ones: A once, then I again.
    put("c.txt", "text", AsciiTransfer);
    m_ftp.List();
    put("d.bin", "binary again");
    EXPECT_EQ(typesSent(m_log, m_afterLogin), (std::vector<std::string>{"TYPE I", "TYPE A", "TYPE I"}));
    // The size check after a binary transfer asks no TYPE; after a listing it does.
    EXPECT_EQ(m_ftp.FileSize("d.bin"), std::optional<std::int64_t>(12));
    m_ftp.List();
    EXPECT_EQ(m_ftp.FileSize("a.bin"), std::optional<std::int64_t>(5));
    EXPECT_EQ(typesSent(m_log, m_afterLogin),
              (std::vector<std::string>{"TYPE I", "TYPE A", "TYPE I", "TYPE A", "TYPE I"}));
    EXPECT_TRUE(m_log.errors.empty()) << m_log.errors.front().second;
    EXPECT_EQ(m_homes.read("payroll/a.bin"), std::string("A\r\nB\x00", 5));
    EXPECT_EQ(m_homes.read("payroll/b.bin"), "second");
    EXPECT_EQ(m_homes.read("payroll/d.bin"), "binary again");
    EXPECT_EQ(m_local.read("in.bin"), std::string("\x00\x01\r\n\xFF", 5));
    // A raw command may change the type behind the client's back: the next
    // transfer tells it again.
    m_ftp.SendCommand("TYPE A");
    const std::size_t beforeRaw = m_log.sent().size();
    put("e.bin", std::string("E\r\n", 3));
    EXPECT_EQ(typesSent(m_log, beforeRaw), (std::vector<std::string>{"TYPE I"}));
    EXPECT_EQ(m_homes.read("payroll/e.bin"), std::string("E\r\n", 3));
}

INSTANTIATE_TEST_SUITE_P(Servers, TransferTypeTest, ::testing::Values(TypeServer::Pyftpdlib, TypeServer::Vsftpd),
                         [](const auto& info) {
                             return std::string(info.param == TypeServer::Vsftpd ? "vsftpd" : "pyftpdlib");
                         });

class TransferTypePyftpdlib : public TransferTypeSession {
  protected:
    void SetUp() override { useServer(TypeServer::Pyftpdlib); }
};

// A new session starts in the server's own type: after the server cut the
// control connection and the client logged in again, TYPE I goes out again.
TEST_F(TransferTypePyftpdlib, TheNewSessionAfterAReconnectIsToldTheTypeAgain) {
    start([](auto& options) { options.dropControlAfterStor = true; });
    m_ftp.AutoRetry = true;
    m_ftp.ReconnectWaitMs = 50;
    m_ftp.OnReconnectPrompt = [](TMFtp&) -> std::optional<int> { return 3; };
    login();
    put("one.bin", "1");
    // The server drops the connection once the upload is whole; the client
    // logs in again and returns to its folder.
    const auto logIns = [this] { return std::count(m_log.events.begin(), m_log.events.end(), "loggedin"); };
    ASSERT_TRUE(runUntil([&] { return logIns() == 1 && !m_ftp.Busy(); }, 15000));
    EXPECT_TRUE(m_log.hasError(ftpeConnectionReset));
    put("two.bin", "22");
    // What the restored session sent is read from the server's own log (the
    // client keeps quiet while it restores a session).
    const std::string served = m_server->logText();
    const std::size_t secondSession = served.rfind("<- USER");
    const std::size_t restored = served.find("<- CWD /", secondSession);
    const std::size_t stored = served.find("<- STOR two.bin", restored);
    ASSERT_NE(restored, std::string::npos);
    ASSERT_NE(stored, std::string::npos);
    const std::string between = served.substr(restored, stored - restored);
    EXPECT_NE(between.find("<- TYPE I"), std::string::npos) << between;
    EXPECT_EQ(m_homes.read("payroll/one.bin"), "1");
    EXPECT_EQ(m_homes.read("payroll/two.bin"), "22");
}

// A server that refuses TYPE leaves its type unknown: every transfer asks
// again, and none is taken for told.
TEST_F(TransferTypePyftpdlib, ARefusedTypeIsNotRemembered) {
    m_homes.write("payroll/in.txt", "x");
    start([](auto& options) { options.unknownCommands = {"TYPE"}; });
    login();
    // An upload goes on whatever the TYPE reply said (as it always did).
    put("one.txt", "1");
    put("two.txt", "22");
    EXPECT_EQ(typesSent(m_log, m_afterLogin), (std::vector<std::string>{"TYPE I", "TYPE I"}));
    EXPECT_EQ(m_homes.read("payroll/two.txt"), "22");
    // A download into a new file needs the type: it fails, each time asked anew.
    m_ftp.GetFile("in.txt", m_local.file("in.txt").string());
    m_ftp.GetFile("in.txt", m_local.file("in.txt").string());
    EXPECT_EQ(typesSent(m_log, m_afterLogin), (std::vector<std::string>{"TYPE I", "TYPE I", "TYPE I", "TYPE I"}));
    EXPECT_TRUE(m_log.hasError(ftpeCommandFailed));
    EXPECT_FALSE(std::filesystem::exists(m_local.file("in.txt")));
}

} // namespace

// pyftpdlib behind a "NAT" names another address in its PASV replies: the
// data still comes from the server the client talks to.
TEST(FtpClientPasv, TheAddressInAPasvReplyIsNotFollowed) {
    ensureApplication();
    TempDir homes;
    TempDir local;
    PyFtpServer server;
    server.options().masqueradeAddress = "127.0.0.2";
    TMFtp ftp;
    startServerFor(ftp, server, homes, local);
    homes.write("payroll/data.bin", "the server's own data");
    Recorder log;
    log.attach(ftp);
    ftp.Login();
    ASSERT_TRUE(runUntil([&] { return ftp.LoggedIn() || !log.errors.empty(); }, 10000) && ftp.LoggedIn());
    ftp.Passive = true;
    ftp.SetAsynchronous(false);
    ftp.GetFile("data.bin", local.file("data.bin").string());
    EXPECT_TRUE(log.errors.empty());
    EXPECT_EQ(local.read("data.bin"), "the server's own data");
    bool named = false;
    for (const auto& [info, text] : log.infos)
        named = named || (info == ftpiReplyReceived && text.find("(127,0,0,2,") != std::string::npos);
    EXPECT_TRUE(named);
}

namespace {

// Small files one after another on one session, as a GET of a mask fetches
// them, from both servers: each arrives whole (the empty one too) and no
// partial copy stays in the folder.
template <typename Server>
void downloadManySmallFiles() {
    ensureApplication();
    TempDir homes;
    TempDir local;
    const std::size_t sizes[] = {0, 1, 4096, 70000};
    constexpr int kFiles = 120;
    auto content = [&](int i) {
        std::string bytes(sizes[i % std::size(sizes)], '\0');
        for (std::size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = static_cast<char>('a' + (i + k) % 26);
        return bytes;
    };
    for (int i = 0; i < kFiles; ++i)
        homes.write("payroll/f" + std::to_string(i) + ".dat", content(i));
    Server server;
    TMFtp ftp;
    Recorder log;
    ASSERT_NO_FATAL_FAILURE(logInPassive(ftp, server, homes, local, log));
    const std::filesystem::path downloads = local.path() / "in";
    std::filesystem::create_directories(downloads);
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i) + ".dat";
        ftp.GetFile(name, (downloads / name).string());
    }
    EXPECT_TRUE(log.errors.empty()) << (log.errors.empty() ? "" : log.errors.front().second);
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(downloads)) {
        ++entries;
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with(".")) << name;
    }
    EXPECT_EQ(entries, kFiles);
    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(local.read("in/f" + std::to_string(i) + ".dat"), content(i)) << i;
}

TEST(FtpClientSmallFiles, ManyInARowArriveWholeFromPyftpdlib) {
    downloadManySmallFiles<PyFtpServer>();
}

TEST(FtpClientSmallFiles, ManyInARowArriveWholeFromVsftpd) {
    std::string why;
    if (!varno::fixtures::VsftpdServer::available(&why))
        GTEST_SKIP() << why;
    downloadManySmallFiles<varno::fixtures::VsftpdServer>();
}

} // namespace
