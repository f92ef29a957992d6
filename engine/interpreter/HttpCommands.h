#pragma once
// The script's HTTP commands over libcurl: HTTPGET saves a resource,
// HTTPGETHEADER its response headers, HTTPGETDATE reads its Last-Modified
// date; HTTPPARSEFILES and HTTPPARSEURLS list the src and href references of
// a saved page in numbered variables.

#include <string>
#include <string_view>
#include <vector>

#include "engine/interpreter/CommandTable.h"

namespace varno::interp {

class Interpreter;

// The name a fetched resource is saved under: the last part of the
// Content-Location header, else of the URL; for a URL that ends in "/" the
// whole URL with the characters a file name cannot hold made "_".
std::string HttpFileName(std::string_view url, std::string_view contentLocation);

// The references of a page: the text after each `marker` (found without
// regard to case) up to the next double quote.
std::vector<std::string> HttpReferences(std::string_view page, std::string_view marker);

class HttpCommands {
  public:
    // programPath: the engine program, beside which the download folder
    // "HttpFiles" lives; empty takes the script's Param0.
    explicit HttpCommands(Interpreter& interp, std::string programPath = {});

    // The client's proxy, log-in and port go back to their first state.
    void resetForRun();
    // One of the HTTP keywords on the prepared line (keyword included).
    void run(Cmd command, const std::string& line);

    std::string downloadFolder() const;

  private:
    struct Response {
        std::vector<std::string> headers; // of the last response, status line first
        std::string header(std::string_view name) const;
    };

    void applySettings();
    void fetchCommand(Cmd command, const std::string& line);
    void parseCommand(Cmd command, const std::string& line);
    // GET (body to the open file) or HEAD (body == -1). Throws with the reason on failure.
    Response fetch(const std::string& url, int bodyFile);
    std::string targetPath(const std::string& folder, const std::string& url, const Response& response,
                           std::string_view extension) const;

    Interpreter& m_interp;
    std::string m_programPath;

    // What the client keeps from one request to the next.
    std::string m_proxyHost;
    long m_proxyPort = 0;
    bool m_proxyAuth = false;
    std::string m_proxyUser, m_proxyPassword;
    bool m_serverAuth = false;
    std::string m_user, m_password;
    long m_port = 0; // 0: the URL's own
};

} // namespace varno::interp
