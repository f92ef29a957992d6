#pragma once
// The server-to-server queue: copies files from the server of one
// connection (the source) straight to the server of another (the target).
// The target listens (PASV) and waits to store (STOR), then the source sends
// to it (PORT, RETR); no file data passes through this program. One name
// after the other, into the target's current folder under the same name.
//
// The queue keeps the lines of its window: one "Queueing NAME" line per
// name, which ends in " ... Gone!" once both servers have reported the copy
// whole, and one "!! Error: " line per failure.

#include <functional>
#include <string>
#include <vector>

namespace varno::ftp {

class TMFtp;

class CrossServerQueue {
  public:
    // Seconds a server may take to answer a command, and to report the end
    // of one copy.
    int ReplyTimeoutSeconds = 60;
    int TransferTimeoutSeconds = 120;
    // A RETR the source refuses for now (4xx) is tried again this often,
    // each time with a new address from the target.
    int RetrRetries = 3;

    std::vector<std::string> QueuedFiles;  // memQueuedFiles
    std::vector<std::string> History;      // memHistory
    // Told of every line as it changes (the window, the history).
    std::function<void(const std::string& line)> OnQueuedLine;
    std::function<void(const std::string& line)> OnErrorLine;

    // Copies the names; returns how many arrived whole. A refusal of the
    // target before a copy (NOOP, TYPE I, PASV) ends the list; a failure of
    // one copy is a "!! Error: " line and the next name is tried.
    int SendServerToServer(TMFtp& source, const std::vector<std::string>& names, TMFtp& target);

    // The address of a PASV reply in the PORT form "h1,h2,h3,h4,p1,p2";
    // empty when the reply holds none.
    static std::string PortArgumentOf(const std::string& pasvReply);

  private:
    void copyOne(TMFtp& source, const std::string& name, TMFtp& target);
    void error(const std::string& message);
};

}  // namespace varno::ftp
