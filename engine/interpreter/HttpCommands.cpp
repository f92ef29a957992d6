/*
 * Carries out the script's HTTP commands: saving a URL's content or its headers, reading its
 * modification date, and collecting the references in a saved page. HttpCommands::run passes a
 * command to fetchCommand or parseCommand. A fetch first copies the proxy, log-in and port
 * variables into members, then makes one libcurl request whose callbacks gather headers and write
 * the body straight to a file. That file gets its final name only after the request has succeeded
 * and the name has been checked. Errors while fetching or parsing are thrown and end as a log line
 * with SuccessFlag 0. Some settings last from one command to the next until resetForRun clears
 * them.
 */
#include "engine/interpreter/HttpCommands.h"
#include "engine/interpreter/CurlTransfer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "engine/ftp/TextHelpers.h"
#include "engine/interpreter/Arguments.h"
#include "engine/interpreter/DateRoutines.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/NameHelpers.h"
#include "engine/interpreter/OutsideText.h"
#include "platform/Cp1255.h"
#include "platform/CurlLibrary.h"
#include "platform/DateText.h"
#include "platform/PartialFiles.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

namespace varno::interp {

namespace {

constexpr std::string_view kUserAgent = "Kelmora's Vantrel";
constexpr std::string_view kDownloadFolder = "HttpFiles";
constexpr long kDefaultProxyPort = 8080;
constexpr long kConnectTimeoutS = 30;
constexpr long kStallTimeoutS = 60; // no byte moving for this long ends the request
constexpr long kMaxRedirects = 5;

// HTTPGET is the start of two longer keywords, so the exact length matters: cutting 7 characters
// from an HTTPGETDATE line instead of 11 would leave "DATE" in front of the URL.
std::size_t keywordLength(Cmd command) {
    switch (command) {
    case Cmd::HTTPGETDATE:
        return std::string_view("HTTPGETDATE").size();
    case Cmd::HTTPGETHEADER:
        return std::string_view("HTTPGETHEADER").size();
    case Cmd::HTTPPARSEURLS:
        return std::string_view("HTTPPARSEURLS").size();
    case Cmd::HTTPPARSEFILES:
        return std::string_view("HTTPPARSEFILES").size();
    default:
        return std::string_view("HTTPGET").size();
    }
}

// A line with nothing after the keyword gives empty arguments, which the callers report as a
// missing URL or file.
std::pair<std::string, std::string> arguments(const std::string& line, Cmd command) {
    const std::size_t k = keywordLength(command);
    return SplitArguments(line.size() > k ? trimControls(std::string_view(line).substr(k)) : std::string());
}

// No value is returned for an empty text as well as for one that is no number, so the caller
// decides on the default.
std::optional<long> wholeNumber(const std::string& text) {
    const std::string t = trimControls(text);
    if (t.empty())
        return std::nullopt;
    if (const auto n = ftp::ParseWholeNumber(t))
        return *n;
    return std::nullopt;
}

// Names that Windows refuses, kept refused here so that a script behaves the
// same on both (a URL with a query gives no file).
bool isPortableFileName(std::string_view name) {
    return platform::isSafeOutsideName(name) && name.find_first_of("\"*<>?|") == std::string_view::npos;
}

std::string withoutTrailingSeparators(std::string path) {
    // One character always stays, so the root "/" is not turned into an empty path; "a//" becomes
    // "a".
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    return path;
}

// libcurl, opened on the first request; a failure to open it is the
// command's failure.
const platform::CurlApi& loadedCurl() {
    std::string why;
    const platform::CurlApi* curl = platform::curl(&why);
    if (!curl)
        throw std::runtime_error("The HTTP client cannot be started: " + why);
    return *curl;
}

// What the libcurl callbacks share with fetch(), handed over as their user pointer, so it must
// outlive the request. The file descriptor is only borrowed: PartFile closes it. writeError keeps
// errno, since libcurl itself reports just that a write failed.
struct Transfer {
    std::vector<std::string> headers;
    int bodyFile = -1;
    int writeError = 0;

    // libcurl calls this once per header line, with data that has no closing zero byte, so the
    // length must come from size * count. Returning any other number would end the transfer, which
    // is why the full count is returned even for the blank line that is not stored.
    static std::size_t header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        std::string line(data, size * count);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        // Each response of a redirect chain starts again with its status line.
        if (line.rfind("HTTP/", 0) == 0)
            t->headers.clear();
        if (!line.empty())
            t->headers.push_back(line);
        return size * count;
    }

    // write() may take fewer bytes than offered: if 10000 of 16384 are taken, the loop goes on
    // with the remaining 6384. An interrupted call is repeated. On a real error, returning 0 makes
    // libcurl stop with CURLE_WRITE_ERROR, and fetch() then uses the saved errno.
    static std::size_t body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        std::size_t left = size * count;
        while (left > 0) {
            const ssize_t n = ::write(t->bodyFile, data, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                t->writeError = errno;
                return 0;
            }
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        return size * count;
    }
};

// A new file in the target folder that becomes the target only once complete.
class PartFile {
  public:
    explicit PartFile(const std::string& folder) {
        // The temporary file lies in the target folder itself, so the later rename stays on one
        // file system. mkstemp replaces the X characters in place, so `pattern` afterwards holds
        // the real path.
        std::string pattern = platform::diskPath(platform::Cp1255Path::fromText(platform::joinPath(folder, ".httpget-XXXXXX"))).bytes();
        m_fd = ::mkstemp(pattern.data());
        if (m_fd < 0)
            throw std::runtime_error("Cannot create a file in " + folder + ": " + std::strerror(errno));
        m_path = pattern;
        platform::registerPartialFile(m_path);
    }
    // Without a successful commit the temporary file is removed, also when an exception unwinds
    // the caller. After a commit m_path is empty and nothing is left to do.
    ~PartFile() {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.empty()) {
            ::unlink(m_path.c_str());
            platform::forgetPartialFile(m_path);
        }
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    int fd() const { return m_fd; }

    // Turns the temporary file into the target, replacing a file of that name in one step. Once it
    // fails, the object still knows its path, so the destructor removes the file.
    void commit(const std::string& target) {
        // The umask can only be read by setting it, so it is put back at once. mkstemp gives
        // access to the owner alone; with a umask of 022 the finished file gets 0644, like an
        // ordinary new file.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        const int fd = m_fd;
        // Cleared before close(), so the destructor cannot close the same number a second time.
        m_fd = -1;
        // The data is forced to disk before the rename, so that after a crash the target name does
        // not stand for content that was never written. errno is saved next because close() may
        // change it.
        const bool written = ::fchmod(fd, 0666 & ~mask) == 0 && ::fsync(fd) == 0;
        const int err = errno;
        if (::close(fd) != 0 || !written)
            throw std::runtime_error("Cannot write " + target + ": " + std::strerror(written ? errno : err));
        if (::rename(m_path.c_str(), platform::diskPath(platform::Cp1255Path::fromText(target)).c_str()) != 0)
            throw std::runtime_error("Cannot save " + target + ": " + std::strerror(errno));
        // Only now is the path given up; earlier, a failed rename would leave the temporary file
        // behind.
        platform::forgetPartialFile(m_path);
        m_path.clear();
    }

  private:
    int m_fd = -1;
    std::string m_path;
};

} // namespace

// Content-Location, when given, takes the place of the URL as the source of the name. If the
// chosen one has no name part, the whole URL becomes the name with its special characters
// replaced: "a.b/c/" gives "a.b_c_".
std::string HttpFileName(std::string_view url, std::string_view contentLocation) {
    std::string name = contentLocation.empty() ? RemoteNamePart(url) : RemoteNamePart(contentLocation);
    if (!name.empty())
        return name;
    name = std::string(url);
    for (char& c : name)
        if (std::string_view("\"%*+/:<>?\\^|").find(c) != std::string_view::npos)
            c = '_';
    return name;
}

// The search runs on lower-case copies, but the text is cut from the original page, so the
// references keep their case: HREF="Pic.htm" with the marker href=" gives Pic.htm. The marker must
// not be empty, or the position would not move forward.
std::vector<std::string> HttpReferences(std::string_view page, std::string_view marker) {
    std::vector<std::string> found;
    const std::string lowerPage = LowerAscii(page);
    const std::string lowerMarker = LowerAscii(marker);
    std::size_t pos = 0;
    for (;;) {
        const std::size_t at = lowerPage.find(lowerMarker, pos);
        if (at == std::string::npos)
            break;
        // The search goes on from the reference itself, not from its closing
        // quote: that quote may end the next marker.
        pos = at + marker.size();
        const std::size_t quote = page.find('"', pos);
        // Without a closing quote there is nothing to cut; the next search starts behind this
        // marker and ends the loop if no other follows.
        if (quote == std::string_view::npos)
            continue;
        found.emplace_back(page.substr(pos, quote - pos));
    }
    return found;
}

// Starts at 1 because the first entry is the status line. Names are compared without regard to
// case, the first match wins, and a missing header gives an empty text. Only the first colon
// separates, so a time in the value keeps its own.
std::string HttpCommands::Response::header(std::string_view name) const {
    for (std::size_t i = 1; i < headers.size(); ++i) {
        const std::string& h = headers[i];
        const std::size_t colon = h.find(':');
        if (colon != std::string::npos &&
            LowerAscii(trimControls(std::string_view(h).substr(0, colon))) == LowerAscii(name))
            return trimControls(std::string_view(h).substr(colon + 1));
    }
    return {};
}

HttpCommands::HttpCommands(Interpreter& interp, std::string programPath)
    : m_interp(interp), m_programPath(std::move(programPath)) {}

// Needed between runs because applySettings does not overwrite everything: without an HTTPPROXY or
// a numeric HTTPPORT it leaves the earlier proxy and port in force.
void HttpCommands::resetForRun() {
    m_proxyHost.clear();
    m_proxyPort = 0;
    m_proxyAuth = false;
    m_proxyUser.clear();
    m_proxyPassword.clear();
    m_serverAuth = false;
    m_user.clear();
    m_password.clear();
    m_port = 0;
}

// The folder lies beside the program; without a program path, Param0 is used, and without that the
// current folder.
std::string HttpCommands::downloadFolder() const {
    std::string program = m_programPath.empty() ? m_interp.vars().GetVariable("Param0") : m_programPath;
    const std::string dir = program.empty() ? platform::currentDir() : platform::extractFileDir(program);
    return platform::joinPath(dir.empty() ? platform::currentDir() : dir, kDownloadFolder);
}

void HttpCommands::run(Cmd command, const std::string& line) {
    switch (command) {
    case Cmd::HTTPGET:
    case Cmd::HTTPGETHEADER:
    case Cmd::HTTPGETDATE:
        fetchCommand(command, line);
        break;
    case Cmd::HTTPPARSEFILES:
    case Cmd::HTTPPARSEURLS:
        parseCommand(command, line);
        break;
    default:
        break;
    }
}

// Read anew for each fetch, so a script may change the variables between two commands. The user
// name decides whether a log-in is sent at all, for the proxy as for the server.
void HttpCommands::applySettings() {
    Variables& vars = m_interp.vars();
    const std::string proxy = vars.GetVariable("HTTPPROXY");
    if (!proxy.empty()) {
        m_proxyHost = proxy.substr(0, 255);
        m_proxyPort = wholeNumber(vars.GetVariable("HTTPPROXYPORT")).value_or(kDefaultProxyPort);
        m_proxyUser = vars.GetVariable("HTTPPROXYUSER");
        m_proxyAuth = !m_proxyUser.empty();
        m_proxyPassword = vars.GetVariable("HTTPPROXYPASSWORD");
        // Registered before the request starts, so that an error text that repeats the password is
        // masked in the log.
        m_interp.log().addSecret(m_proxyPassword);
    }
    m_user = vars.GetVariable("HTTPUSERNAME");
    m_serverAuth = !m_user.empty();
    if (const auto port = wholeNumber(vars.GetVariable("HTTPPORT")))
        m_port = *port;
    if (m_serverAuth) {
        // No variable of its own holds the server's password.
        m_password = vars.GetVariable("HTTPPROXYPASSWORD");
        m_interp.log().addSecret(m_password);
    }
}

// The set-up before the `try` is not covered by its handler: if the download folder cannot be
// made, the exception goes to the caller. That folder is made even when the command names another
// one.
void HttpCommands::fetchCommand(Cmd command, const std::string& line) {
    applySettings();
    const std::string downloads = downloadFolder();
    if (!platform::dirExists(downloads) &&
        !QDir().mkpath(platform::diskPathQ(platform::Cp1255Path::fromText(downloads))))
        throw std::runtime_error("Unable to create the folder " + downloads + ".");

    HistoryLog& log = m_interp.log();
    const auto [url, folderArgument] = arguments(line, command);
    // Set to 1 in advance; the handler at the end is the one place that turns it to 0.
    m_interp.SuccessFlag = 1;
    try {
        if (url.empty())
            throw std::runtime_error(command == Cmd::HTTPGETDATE ? "URL is needed with HttpGetDate."
                                                                 : "URL is needed with HttpGet.");
        std::string folder =
            folderArgument.empty() ? downloads : withoutTrailingSeparators(FullLocalPath(folderArgument));
        // Takes the folder's name as it stands on disk when the script writes it in another case.
        // A folder named by the script must exist already; it is not created.
        if (const auto found = platform::resolveNoCase(folder))
            folder = *found;

        if (command == Cmd::HTTPGET) {
            log.LogMessage(LogExecution, "   ---> Retrieving content of: " + url + "...");
            if (!platform::dirExists(folder))
                throw std::runtime_error("The folder " + folder + " does not exist.");
            // Opened before the request, so a folder that cannot be written to fails before
            // anything is fetched. An exception from fetch() or targetPath() destroys `part` and
            // with it the incomplete file.
            PartFile part(folder);
            const Response response = fetch(url, part.fd());
            // The path can only be worked out after the request, because the response may name the
            // file.
            const std::string path = targetPath(folder, url, response, "");
            part.commit(path);
            m_interp.vars().SetOutsideVariable("LASTHTTPFILENAME", path);
            log.LogMessage(LogExecution, "   ---> HTTP File retrieved and saved in: " + path);
        } else if (command == Cmd::HTTPGETHEADER) {
            log.LogMessage(LogExecution, "   ---> Retrieving Header of: " + url + "...");
            if (!platform::dirExists(folder))
                throw std::runtime_error("The folder " + folder + " does not exist.");
            // A descriptor of -1 asks for the headers alone. After redirects the saved headers are
            // those of the last response, with its status line first.
            const Response response = fetch(url, -1);
            const std::string path = targetPath(folder, url, response, ".hdr");
            std::string text;
            for (const std::string& h : response.headers)
                text += h + "\r\n";
            if (!platform::writeFileAtomic(path, text))
                throw std::runtime_error("Cannot write " + path + ": " + std::strerror(errno));
            m_interp.vars().SetOutsideVariable("LASTHTTPHEADERFILENAME", path);
            log.LogMessage(LogExecution, "   ---> Header retrieved and saved in: " + path);
        } else {
            log.LogMessage(LogExecution, "   ---> Getting Date for: " + url);
            const Response response = fetch(url, -1);
            const std::string modified = response.header("Last-Modified");
            // A missing header and a date that libcurl cannot read both give -1, so one test
            // covers them.
            const time_t stamp = modified.empty() ? -1 : loadedCurl().getdate(modified.c_str(), nullptr);
            if (stamp == -1)
                throw std::runtime_error("Unable to determine date of the URL.");
            // Qt gives this moment in local time, so both variables follow the machine's time zone
            // and not the server's GMT.
            const QDateTime moment = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(stamp));
            const std::string date = DateTimeToText(moment);
            const std::string time = platform::formatTime(moment.time());
            m_interp.vars().SetVariable("HTTPDATE", date);
            m_interp.vars().SetVariable("HTTPTIME", time);
            log.LogMessage(LogExecution,
                           "   ---> Date Result now in HTTPDATE variable: " + date + ", Time: " + time);
        }
    } catch (const std::exception& e) {
        m_interp.SuccessFlag = 0;
        log.LogMessage(LogError, std::string("   ---> Error: ") + e.what());
    }
}

// Joins the folder with a checked name. It throws instead of repairing a bad name, so the caller
// saves nothing.
std::string HttpCommands::targetPath(const std::string& folder, const std::string& url,
                                     const Response& response, std::string_view extension) const {
    const std::string name = HttpFileName(url, response.header("Content-Location")) + std::string(extension);
    // The name comes from the server or the URL: it must stay inside the folder.
    if (!isPortableFileName(name)) {
        // The name is shown with "?" for control characters, so a line break in it cannot split
        // the log line. Without the cast, bytes from 0x80 up could be negative and would be
        // replaced as well.
        std::string shown = name;
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                c = '?';
        throw std::runtime_error("The file name \"" + shown + "\" cannot be used; nothing was saved.");
    }
    return platform::joinPath(folder, name);
}

// Makes one request and returns the headers of the last response; the body goes to `bodyFile`, or
// is not asked for when that is negative. Cancelling, write errors and HTTP errors are all thrown.
HttpCommands::Response HttpCommands::fetch(const std::string& url, int bodyFile) {
    std::string full = url;
    if (full.find("://") == std::string::npos)
        full = "http://" + full;

    const platform::CurlApi& curl = loadedCurl();
    std::unique_ptr<CURL, decltype(curl.easy_cleanup)> easy(curl.easy_init(), curl.easy_cleanup);
    std::unique_ptr<CURLM, decltype(curl.multi_cleanup)> multi(curl.multi_init(), curl.multi_cleanup);
    if (!easy || !multi)
        throw std::runtime_error("The HTTP client cannot be started.");
    CURL* e = easy.get();
    Transfer transfer;
    transfer.bodyFile = bodyFile;
    char error[CURL_ERROR_SIZE] = {};

    curl.easy_setopt(e, CURLOPT_URL, full.c_str());
    // Both lists allow plain http alone, so a URL with another scheme, or a redirect to one, ends
    // with an error.
    curl.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
    curl.easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl.easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    // The temporary string may go at once, because libcurl copies the text options it is given.
    curl.easy_setopt(e, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    // Answers from 400 up count as errors, so a server's error page is not saved as the file.
    curl.easy_setopt(e, CURLOPT_FAILONERROR, 1L);
    curl.easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    curl.easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    // Together these end a request that stays below one byte a second for 60 seconds. There is no
    // limit on the total time, so a slow but steady download can finish.
    curl.easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl.easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kStallTimeoutS);
    curl.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::header);
    curl.easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    if (bodyFile < 0) {
        // Makes it a HEAD request, so no body arrives and no write callback is needed.
        curl.easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        curl.easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::body);
        curl.easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    }
    // This port takes the place of one written in the URL; with 0 or less the URL's own port or
    // the default applies.
    if (m_port > 0)
        curl.easy_setopt(e, CURLOPT_PORT, m_port);
    // Only the script's proxy: never one from the environment.
    const std::string proxy =
        m_proxyHost.empty() ? std::string() : m_proxyHost + ":" + std::to_string(m_proxyPort);
    // Set even without a proxy: libcurl reads an empty text as "no proxy", while an unset option
    // would let it look at the environment.
    curl.easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    if (!proxy.empty() && m_proxyAuth) {
        curl.easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl.easy_setopt(e, CURLOPT_PROXYUSERNAME, m_proxyUser.c_str());
        curl.easy_setopt(e, CURLOPT_PROXYPASSWORD, m_proxyPassword.c_str());
    }
    if (m_serverAuth) {
        curl.easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl.easy_setopt(e, CURLOPT_USERNAME, m_user.c_str());
        curl.easy_setopt(e, CURLOPT_PASSWORD, m_password.c_str());
    }

    // The stop flag is handed over as a function, so a script that is being stopped can end a
    // request still under way.
    const CurlOutcome outcome =
        RunCurlPumping(curl, multi.get(), e, [this] { return m_interp.StopRequested; }, CURLE_RECV_ERROR);
    const CURLcode result = outcome.result;
    const bool cancelled = outcome.cancelled;
    curl.multi_remove_handle(multi.get(), e);

    if (cancelled)
        throw std::runtime_error("The request was cancelled.");
    // Comes before the general test, so the log gives the system's reason, such as a full disk,
    // and not just libcurl's word that writing failed.
    if (result == CURLE_WRITE_ERROR && transfer.writeError != 0)
        throw std::runtime_error(std::string("Cannot write the file: ") + std::strerror(transfer.writeError));
    if (result != CURLE_OK) {
        // The buffer is filled with a more exact text for some errors; it starts empty, so the
        // general text is used when nothing was put there. Line ends are cut off to keep the
        // message on one log line.
        std::string why = error[0] ? std::string(error) : std::string(curl.easy_strerror(result));
        while (!why.empty() && (why.back() == '\n' || why.back() == '\r'))
            why.pop_back();
        throw std::runtime_error(why);
    }
    return Response{std::move(transfer.headers)};
}

// Numbers the references of a local page from 1 and stores each in its own variable. Two accepted
// links give HTTPLINK_1, HTTPLINK_2 and HTTPNUMLINKS 2. Variables from an earlier, longer page are
// not cleared, so a script has to go by the number.
void HttpCommands::parseCommand(Cmd command, const std::string& line) {
    const bool files = command == Cmd::HTTPPARSEFILES;
    HistoryLog& log = m_interp.log();
    Variables& vars = m_interp.vars();
    int count = 0;
    std::string failure;
    try {
        const std::string file = arguments(line, command).first;
        if (file.empty())
            throw std::runtime_error("A file is needed to do parsing.");
        log.LogMessage(LogExecution,
                       (files ? "   ---> Parse files in HTML: " : "   ---> Parse links in file: ") + line);
        std::string path = platform::mapWindowsPath(file);
        if (const auto found = platform::resolveNoCase(path))
            path = *found;
        if (!platform::fileExists(path))
            throw std::runtime_error("File " + file + " not found.");
        const auto content = platform::readFile(path);
        if (!content)
            throw std::runtime_error("Cannot read " + file + ".");
        // Joins the lines again with one kind of line end, whatever the file uses.
        std::string page;
        for (const std::string& l : platform::splitLines(*content))
            page += l + "\r\n";
        // The markers include the double quote, so attributes in single quotes or without quotes
        // are not found.
        for (const std::string& reference : HttpReferences(page, files ? "src=\"" : "href=\"")) {
            // A refused reference is logged but not counted, so the numbers have no gaps: if the
            // second of three is refused, the third is stored as number 2.
            if (HoldsStandInByte(reference)) {
                log.LogMessage(LogError, StandInRefusal(reference));
                continue;
            }
            ++count;
            vars.SetOutsideVariable((files ? "HTTPFILE_" : "HTTPLINK_") + std::to_string(count), reference);
            log.LogMessage(LogExecution,
                           (files ? "   ---> Parse found file: " : "   ---> Parse found Link: ") + reference);
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // Outside the `try`, so it is also set after a failure: a missing file gives 0 instead of
    // leaving the count of an earlier parse.
    vars.SetNumericVariable(files ? "HTTPNUMFILES" : "HTTPNUMLINKS", count);
    log.LogMessage(LogExecution,
                   "   ---> Parse found " + std::to_string(count) + (files ? " files." : " links."));
    m_interp.SuccessFlag = failure.empty() ? 1 : 0;
    if (!failure.empty())
        log.LogMessage(LogError, "   ---> Error during parse: " + failure);
}

} // namespace varno::interp
