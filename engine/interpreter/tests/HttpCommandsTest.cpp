// The HTTP commands against Python's http.server (http_test_server.py, which
// also records each request): what is saved where, names from the server
// that must not leave the folder, failures, and the page parser.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <QDateTime>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "engine/interpreter/DateRoutines.h"
#include "engine/interpreter/HistoryLog.h"
#include "engine/interpreter/HttpCommands.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/tests/PythonPeer.h"
#include "platform/DateText.h"
#include "tests/fixtures/LocalNet.h"
#include "tests/fixtures/ServerProcess.h"
#include "tests/fixtures/TempDir.h"

using namespace varno::interp;
using varno::fixtures::TempDir;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

class HttpServer {
  public:
    HttpServer() {
        m_port = varno::interp::testing::startPythonPeer(
            m_process, "http_test_server.py", {m_root.path().string(), m_work.file("requests.log").string()},
            m_work.file("http.log"), "HTTP server");
    }
    ~HttpServer() { m_process.stop(); }

    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::uint16_t port() const { return m_port; }
    const TempDir& root() const { return m_root; }
    std::string requests() const {
        try {
            return m_work.read("requests.log");
        } catch (const std::exception&) {
            return {};
        }
    }

  private:
    TempDir m_work{"varno-http"};
    TempDir m_root{"varno-www"};
    varno::fixtures::ServerProcess m_process;
    std::uint16_t m_port = 0;
};

const std::string kPage =
    "<html><head><script SRC=\"js/App.js\"></script></head>\n"
    "<body><a href=\"One.html\">1</a> <img data-src=\"pics/Lazy.png\">\n"
    "<A HREF=\"http://example.com/Two\">2</a> <a href='single.html'>x</a> <a href=plain.html>y</a>\n"
    "<a href=\"three.html\">3</a></body></html>\n";

class HttpCommandsTest : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        s_server = new HttpServer;
        s_server->root().write("page.html", kPage);
        s_server->root().write("files/data.bin", "\x00\x01\xFE\xFF payload\r\n"s);
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override {
        log.setFileName(dir.file("VARNOFTP.History.txt").string());
        interp.setWords({program, {}});
    }

    void line(Cmd command, const std::string& text) { http.run(command, text); }
    std::string history() {
        log.flush();
        try {
            return dir.read("VARNOFTP.History.txt");
        } catch (const std::exception&) {
            return {};
        }
    }
    std::string var(const std::string& name) { return interp.vars().GetVariable(name); }
    std::string url(const std::string& path) const { return s_server->address() + path; }
    static std::vector<std::string> filesIn(const fs::path& folder) {
        std::vector<std::string> names;
        if (fs::exists(folder))
            for (const auto& e : fs::directory_iterator(folder))
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static HttpServer* s_server;
    TempDir dir;
    std::string program = dir.file("bin/VARNOFTP").string();
    fs::path downloads = dir.file("bin/HttpFiles");
    HistoryLog log;
    Interpreter interp{log};
    HttpCommands http{interp, program};
};

HttpServer* HttpCommandsTest::s_server = nullptr;

TEST(HttpNames, FileNameOfAFetchedResource) {
    const struct {
        const char* url;
        const char* location;
        const char* name;
    } cases[] = {
        {"host/dir/page.html", "", "page.html"},
        {"http://host/a/b.zip", "", "b.zip"},
        {"http://host/a/b.zip", "/other/real.zip", "real.zip"},
        {"http://host/a/b.zip", "C:real.zip", "real.zip"},
        {"http://host/a/b.zip", "..\\..\\up.zip", "up.zip"},
        {"http://host:8000/", "", "http___host_8000_"},
        {"host/a\"b%c*d+e<f>g^h|i/", "", "host_a_b_c_d_e_f_g_h_i_"},
        {"http://host/page?x=1", "", "page?x=1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpFileName(c.url, c.location), c.name) << c.url << " " << c.location;
}

TEST(HttpNames, ReferencesOfAPage) {
    const struct {
        const char* page;
        const char* marker;
        std::vector<std::string> found;
    } cases[] = {
        {"<img SRC=\"A.png\"><img src=\"b.PNG\">", "src=\"", {"A.png", "b.PNG"}},
        {"<img data-src=\"lazy.png\">", "src=\"", {"lazy.png"}},
        {"<img src='a.png'><img src=b.png>", "src=\"", {}},
        {"<a href=\"open", "href=\"", {}},
        {"<a href=\"\">", "href=\"", {""}},
        // The search goes on from the reference, so its closing quote can end the next marker.
        {"src=\"x src=\"y\"", "src=\"", {"x src=", "y"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HttpReferences(c.page, c.marker), c.found) << c.page;
}

TEST_F(HttpCommandsTest, GetSavesTheBodyInTheDownloadFolder) {
    line(Cmd::HTTPGET, "HTTPGET " + url("/files/data.bin"));
    ASSERT_EQ(interp.SuccessFlag, 1) << history();
    const fs::path saved = downloads / "data.bin";
    EXPECT_EQ(varno::fixtures::readFile(saved), s_server->root().read("files/data.bin"));
    EXPECT_EQ(var("LASTHTTPFILENAME"), saved.string());
    EXPECT_EQ(filesIn(downloads), std::vector<std::string>{"data.bin"});
    const std::string h = history();
    EXPECT_NE(h.find("            |---> Retrieving content of: " + url("/files/data.bin") +
                     "...\r\n"
                     "            |---> HTTP File retrieved and saved in: " +
                     saved.string() + "\r\n"),
              std::string::npos)
        << h;
    EXPECT_NE(s_server->requests().find("User-Agent: Kelmora's Vantrel\n"), std::string::npos);
}

TEST_F(HttpCommandsTest, FolderArgumentWithOrWithoutTrailingSeparator) {
    dir.write("out/page.html", "old content");
    for (const std::string& folder :
         {dir.file("out").string(), dir.file("out").string() + "/", dir.file("out").string() + "\\"}) {
        line(Cmd::HTTPGET, "HTTPGET http://" + url("/page.html") + " \"" + folder + "\"");
        ASSERT_EQ(interp.SuccessFlag, 1) << folder << "\n" << history();
        EXPECT_EQ(var("LASTHTTPFILENAME"), dir.file("out/page.html").string());
    }
    EXPECT_EQ(dir.read("out/page.html"), kPage);
    EXPECT_EQ(filesIn(dir.file("out")), std::vector<std::string>{"page.html"}); // nothing left beside it
}

TEST_F(HttpCommandsTest, UrlEndingInSlashNamesTheFileAfterTheWholeUrl) {
    line(Cmd::HTTPGET, "HTTPGET http://" + url("/"));
    ASSERT_EQ(interp.SuccessFlag, 1) << history();
    const std::string name = "http___127.0.0.1_" + std::to_string(s_server->port()) + "_";
    EXPECT_EQ(filesIn(downloads), std::vector<std::string>{name});
    EXPECT_NE(varno::fixtures::readFile(downloads / name).find("page.html"),
              std::string::npos); // the listing
}

TEST_F(HttpCommandsTest, FailuresLeaveNoFileAndReportFailure) {
    dir.write("bin/HttpFiles/missing.html", "kept");
    const struct {
        std::string line;
        std::string message;
    } cases[] = {
        {"HTTPGET " + url("/missing.html"), "404"},
        {"HTTPGETHEADER " + url("/missing.html"), "404"},
        {"HTTPGETDATE " + url("/missing.html"), "404"},
        {"HTTPGET " + url("/page.html?x=1"), "\"page.html?x=1\" cannot be used"},
        {"HTTPGET " + url("/located?.."), "\"..\" cannot be used"},
        {"HTTPGET " + url("/located?a%01b"), "\"a?b\" cannot be used"},
        {"HTTPGET 127.0.0.1:" + std::to_string(varno::fixtures::freeLocalPort()) + "/page.html", "onnect"},
        {"HTTPGET " + url("/page.html") + " \"" + dir.file("no/such/folder").string() + "\"",
         "does not exist"},
        {"HTTPGET https://" + url("/page.html"), "https"},
        {"HTTPGET", "URL is needed with HttpGet."},
        {"HTTPGETHEADER", "URL is needed with HttpGet."},
        {"HTTPGETDATE", "URL is needed with HttpGetDate."},
        {"HTTPGETDATE " + url("/"), "Unable to determine date of the URL."}, // a listing has no date
    };
    interp.vars().SetVariable("HTTPDATE", "01/01/2001");
    for (const auto& c : cases) {
        const std::size_t before = history().size();
        interp.SuccessFlag = 1;
        const Cmd command = c.line.starts_with("HTTPGETDATE")     ? Cmd::HTTPGETDATE
                            : c.line.starts_with("HTTPGETHEADER") ? Cmd::HTTPGETHEADER
                                                                  : Cmd::HTTPGET;
        line(command, c.line);
        const std::string h = history().substr(before);
        EXPECT_EQ(interp.SuccessFlag, 0) << c.line;
        const std::size_t error = h.find("            |---> Error: ");
        EXPECT_NE(error, std::string::npos) << c.line << "\n" << h;
        if (error != std::string::npos) {
            EXPECT_NE(h.find(c.message, error), std::string::npos) << c.line << "\n" << h;
        }
    }
    EXPECT_EQ(filesIn(downloads), std::vector<std::string>{"missing.html"});
    EXPECT_EQ(dir.read("bin/HttpFiles/missing.html"), "kept");
    EXPECT_EQ(var("HTTPDATE"), "01/01/2001");
}

TEST_F(HttpCommandsTest, NameFromTheServerStaysInTheFolder) {
    // Only the part after the last separator is taken.
    line(Cmd::HTTPGET, "HTTPGET " + url("/located?..%2F..%2Fescaped.txt"));
    ASSERT_EQ(interp.SuccessFlag, 1) << history();
    EXPECT_EQ(filesIn(downloads), std::vector<std::string>{"escaped.txt"});
    EXPECT_FALSE(fs::exists(dir.file("escaped.txt")));
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escaped.txt"));
}

TEST_F(HttpCommandsTest, TheNameTheServerGaveIsData) {
    line(Cmd::HTTPGET, "HTTPGET " + url("/located?P%25%25PASSWORD%25%25.txt"));
    ASSERT_EQ(interp.SuccessFlag, 1) << history();
    EXPECT_EQ(var("LASTHTTPFILENAME"), (downloads / "P%%PASSWORD%%.txt").string());
    EXPECT_TRUE(interp.vars().IsOutside("LASTHTTPFILENAME"));
}

TEST_F(HttpCommandsTest, HeaderIsSavedAsText) {
    line(Cmd::HTTPGETHEADER, "HTTPGETHEADER " + url("/page.html") + " " + dir.path().string());
    ASSERT_EQ(interp.SuccessFlag, 1) << history();
    const std::string path = dir.file("page.html.hdr").string();
    EXPECT_EQ(var("LASTHTTPHEADERFILENAME"), path);
    const std::string text = dir.read("page.html.hdr");
    EXPECT_TRUE(text.starts_with("HTTP/1.0 200 OK\r\n")) << text;
    EXPECT_NE(text.find("\r\nContent-Length: " + std::to_string(kPage.size()) + "\r\n"), std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("\r\n"));
    EXPECT_EQ(text.find("\r\n\r\n"), std::string::npos);
    EXPECT_NE(s_server->requests().find("HEAD /page.html"), std::string::npos);
    EXPECT_NE(history().find("            |---> Retrieving Header of: " + url("/page.html") +
                             "...\r\n"
                             "            |---> Header retrieved and saved in: " +
                             path + "\r\n"),
              std::string::npos);
}

TEST_F(HttpCommandsTest, DateOfTheResource) {
    s_server->root().write("dated.txt", "x");
    const QDateTime stamp(QDate(2023, 3, 15), QTime(10, 20, 30), Qt::UTC);
    utimbuf times{stamp.toSecsSinceEpoch(), stamp.toSecsSinceEpoch()};
    ASSERT_EQ(::utime(s_server->root().file("dated.txt").c_str(), &times), 0);
    line(Cmd::HTTPGETDATE, "HTTPGETDATE " + url("/dated.txt"));
    ASSERT_EQ(interp.SuccessFlag, 1) << history();
    const QDateTime local = stamp.toLocalTime();
    EXPECT_EQ(var("HTTPDATE"), DateTimeToText(local));
    EXPECT_EQ(var("HTTPTIME"), varno::platform::formatTime(local.time()));
    EXPECT_NE(history().find("            |---> Getting Date for: " + url("/dated.txt") +
                             "\r\n"
                             "            |---> Date Result now in HTTPDATE variable: " +
                             var("HTTPDATE") + ", Time: " + var("HTTPTIME") + "\r\n"),
              std::string::npos)
        << history();
}

TEST_F(HttpCommandsTest, ServerAndProxyLogInAndHiddenPassword) {
    interp.vars().SetVariable("HTTPUSERNAME", "webuser");
    interp.vars().SetVariable("HTTPPROXYPASSWORD", "Pw4Web!x");
    line(Cmd::HTTPGET, "HTTPGET " + url("/page.html"));
    ASSERT_EQ(interp.SuccessFlag, 1) << history();
    // webuser:Pw4Web!x
    EXPECT_NE(s_server->requests().find("Authorization: Basic d2VidXNlcjpQdzRXZWIheA==\n"), std::string::npos)
        << s_server->requests();

    // Through a proxy: the request reaches the proxy in absolute form.
    interp.vars().SetVariable("HTTPUSERNAME", "");
    interp.vars().SetVariable("HTTPPROXY", "127.0.0.1");
    interp.vars().SetVariable("HTTPPROXYPORT", std::to_string(s_server->port()));
    interp.vars().SetVariable("HTTPPROXYUSER", "proxyman");
    line(Cmd::HTTPGET, "HTTPGET http://bureau.invalid/page.html");
    ASSERT_EQ(interp.SuccessFlag, 1) << history();
    const std::string requests = s_server->requests();
    EXPECT_NE(requests.find("GET http://bureau.invalid/page.html"), std::string::npos) << requests;
    // proxyman:Pw4Web!x
    EXPECT_NE(requests.find("Proxy-Authorization: Basic cHJveHltYW46UHc0V2ViIXg=\n"), std::string::npos)
        << requests;

    // The proxy stays in force once the variable is emptied.
    interp.vars().SetVariable("HTTPPROXY", "");
    line(Cmd::HTTPGET, "HTTPGET http://other.invalid/page.html");
    EXPECT_EQ(interp.SuccessFlag, 1) << history();
    // A new run starts without it.
    http.resetForRun();
    line(Cmd::HTTPGET, "HTTPGET http://other.invalid/page.html");
    EXPECT_EQ(interp.SuccessFlag, 0);

    log.LogMessage(LogError, "password Pw4Web!x");
    EXPECT_EQ(history().find("Pw4Web!x"), std::string::npos);
}

TEST_F(HttpCommandsTest, ParseFilesAndLinksOfASavedPage) {
    dir.write("Page.HTML", kPage);
    const std::string file = dir.file("Page.HTML").string();
    line(Cmd::HTTPPARSEFILES, "HTTPPARSEFILES " + file);
    EXPECT_EQ(interp.SuccessFlag, 1);
    EXPECT_EQ(interp.vars().NumericValue("HTTPNUMFILES"), 2);
    EXPECT_EQ(var("HTTPFILE_1"), "js/App.js");
    EXPECT_EQ(var("HTTPFILE_2"), "pics/Lazy.png");
    line(Cmd::HTTPPARSEURLS, "HTTPPARSEURLS " + file);
    EXPECT_EQ(interp.SuccessFlag, 1);
    EXPECT_EQ(interp.vars().NumericValue("HTTPNUMLINKS"), 3);
    EXPECT_EQ(var("HTTPLINK_1"), "One.html");
    EXPECT_EQ(var("HTTPLINK_2"), "http://example.com/Two");
    EXPECT_EQ(var("HTTPLINK_3"), "three.html");
    EXPECT_NE(history().find("            |---> Parse links in file: HTTPPARSEURLS " + file +
                             "\r\n            |---> Parse found Link: One.html\r\n"),
              std::string::npos)
        << history();
    EXPECT_NE(history().find("            |---> Parse found 3 links.\r\n"), std::string::npos);

    // A later page with fewer links leaves the higher numbers as they were.
    dir.write("small.html", "<a href=\"only.html\">");
    line(Cmd::HTTPPARSEURLS, "HTTPPARSEURLS " + dir.file("small.html").string());
    EXPECT_EQ(interp.vars().NumericValue("HTTPNUMLINKS"), 1);
    EXPECT_EQ(var("HTTPLINK_1"), "only.html");
    EXPECT_EQ(var("HTTPLINK_2"), "http://example.com/Two");
}

TEST_F(HttpCommandsTest, ParseFailures) {
    const struct {
        std::string line;
        std::string message;
    } cases[] = {
        {"HTTPPARSEFILES " + dir.file("missing.html").string(), "not found"},
        {"HTTPPARSEFILES", "A file is needed to do parsing."},
        {"HTTPPARSEFILES " + dir.path().string(), "not found"},
    };
    for (const auto& c : cases) {
        interp.vars().SetNumericVariable("HTTPNUMFILES", 7);
        const std::size_t before = history().size();
        line(Cmd::HTTPPARSEFILES, c.line);
        EXPECT_EQ(interp.SuccessFlag, 0) << c.line;
        EXPECT_EQ(interp.vars().NumericValue("HTTPNUMFILES"), 0) << c.line;
        const std::string h = history().substr(before);
        const std::size_t count = h.find("            |---> Parse found 0 files.\r\n");
        EXPECT_NE(count, std::string::npos) << h;
        EXPECT_NE(h.find("            |---> Error during parse: ", count), std::string::npos) << h;
        EXPECT_NE(h.find(c.message), std::string::npos) << h;
    }
}

} // namespace
