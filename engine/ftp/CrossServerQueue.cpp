#include "engine/ftp/CrossServerQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cctype>
#include <memory>
#include <stdexcept>

#include "engine/ftp/FtpClient.h"

namespace varno::ftp {

// --- the raw commands on the client --------------------------------------------------

bool TMFtp::SendRawCommand(std::string_view command, std::function<bool(const std::string&)> onReply) {
    // The end of the previous command is posted; it may still be on its way.
    QElapsedTimer waited;
    waited.start();
    postDueCompletions();
    while (m_busy && m_pending == nullptr && waited.elapsed() < 5000 && !ApplicationTerminating()) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!startOperation())
        return false;
    m_typeLetter = 0;
    forgetType();
    writeCommand(std::string(command), [this, onReply = std::move(onReply)](const std::string& reply) {
        if (onReply(reply))
            finish();
    });
    return true;
}

void TMFtp::EndRawCommand() {
    if (m_busy && m_pending)
        finish();
}

namespace {

struct Reply {
    bool answered = false;  // a first reply came (preliminary or final)
    bool done = false;      // the final reply came
    std::string first;
    std::string last;
    int code() const { return last.size() >= 3 && std::isdigit(static_cast<unsigned char>(last[0])) ? last[0] - '0' : 0; }
};

// Waits on the event loop until `ready` holds, the time is up, the
// connection is gone or the program ends.
bool waitFor(TMFtp& connection, const std::function<bool()>& ready, int seconds) {
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (ApplicationTerminating() || !connection.Connected() || clock.elapsed() >= seconds * 1000LL)
            return false;
        // The loop sleeps until an event comes or the short timer ends.
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// A command whose preliminary (1xx) reply is followed by a final one.
std::shared_ptr<Reply> send(TMFtp& connection, const std::string& command) {
    auto reply = std::make_shared<Reply>();
    const bool sent = connection.SendRawCommand(command, [reply](const std::string& line) {
        if (!reply->answered) reply->first = line;
        reply->answered = true;
        reply->last = line;
        if (!line.empty() && line[0] == '1') return false;
        reply->done = true;
        return true;
    });
    if (!sent) throw std::runtime_error("Cannot send " + command.substr(0, command.find(' ')) + ": the connection is busy or closed");
    return reply;
}

// A command that must be answered with 2xx.
std::string command(TMFtp& connection, const std::string& text, int seconds) {
    auto reply = send(connection, text);
    if (!waitFor(connection, [&] { return reply->done; }, seconds)) {
        connection.EndRawCommand();
        throw std::runtime_error("No answer to " + text.substr(0, text.find(' ')));
    }
    if (reply->code() != 2) throw std::runtime_error("Command failed: " + reply->last);
    return reply->last;
}

// A STOR that waits for a file that will not come: ABOR, and its replies
// (the STOR's and the ABOR's own) are awaited, so that neither answers a
// later command.
void abortStore(TMFtp& target, const std::shared_ptr<Reply>& stor) {
    if (stor->done) return;
    target.EndRawCommand();
    auto seen = std::make_shared<bool>(false);
    if (!target.SendRawCommand("ABOR", [seen](const std::string& line) {
            if (line.size() >= 2 && line[0] == '2' && line[1] == '2') *seen = true;
            return *seen;
        }))
        return;
    waitFor(target, [&] { return *seen; }, 90);
    target.EndRawCommand();
}

}  // namespace

std::string CrossServerQueue::PortArgumentOf(const std::string& pasvReply) {
    const std::size_t open = pasvReply.find('(');
    const std::size_t close = open == std::string::npos ? open : pasvReply.find(')', open);
    std::string inside = open != std::string::npos && close != std::string::npos
                             ? pasvReply.substr(open + 1, close - open - 1)
                             : std::string();
    // Six numbers 0-255 separated by commas, or nothing.
    int numbers = 0, digits = 0, value = 0;
    for (char c : inside) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            value = value * 10 + (c - '0');
            if (++digits > 3 || value > 255) return {};
        } else if (c == ',' && digits > 0) {
            ++numbers;
            digits = value = 0;
        } else {
            return {};
        }
    }
    return digits > 0 && numbers == 5 ? inside : std::string();
}

void CrossServerQueue::error(const std::string& message) {
    History.push_back("!! Error: " + message);
    if (OnErrorLine) OnErrorLine(History.back());
}

int CrossServerQueue::SendServerToServer(TMFtp& source, const std::vector<std::string>& names, TMFtp& target) {
    QueuedFiles.clear();
    History.clear();
    const auto sourcePort = source.Port, targetPort = target.Port;
    int copied = 0;
    for (const std::string& name : names) {
        const std::size_t lines = QueuedFiles.size();
        try {
            copyOne(source, name, target);
            ++copied;
        } catch (const std::exception& e) {
            source.EndRawCommand();
            target.EndRawCommand();
            error(e.what());
            // A refusal before the name was queued ends the list.
            if (QueuedFiles.size() == lines) break;
        }
    }
    source.Port = sourcePort;
    target.Port = targetPort;
    return copied;
}

void CrossServerQueue::copyOne(TMFtp& source, const std::string& name, TMFtp& target) {
    command(target, "NOOP", ReplyTimeoutSeconds);
    command(target, "TYPE I", ReplyTimeoutSeconds);
    command(source, "TYPE I", ReplyTimeoutSeconds);
    // A file the source does not have is known before the target waits for
    // it (a server that waits in accept() would hear no ABOR for a minute).
    {
        auto size = send(source, "SIZE " + name);
        if (!waitFor(source, [&] { return size->done; }, ReplyTimeoutSeconds)) {
            source.EndRawCommand();
            throw std::runtime_error("No answer to SIZE " + name);
        }
        if (size->last.rfind("550", 0) == 0) throw std::runtime_error("Command failed: " + size->last);
    }
    std::size_t line = QueuedFiles.size();
    std::shared_ptr<Reply> stor, retr;
    for (int attempt = 0;; ++attempt) {
        // The target listens and waits for the file before the source sends
        // it: a server may drop data that arrive before its STOR.
        const std::string address = PortArgumentOf(command(target, "PASV", ReplyTimeoutSeconds));
        if (address.empty()) throw std::runtime_error("The receiving server gave no address to send to");
        command(source, "PORT " + address, ReplyTimeoutSeconds);
        if (attempt == 0) {
            QueuedFiles.push_back("Queueing " + name);
            line = QueuedFiles.size() - 1;
            if (OnQueuedLine) OnQueuedLine(QueuedFiles[line]);
        }
        stor = send(target, "STOR " + name);
        if (!waitFor(target, [&] { return stor->answered; }, ReplyTimeoutSeconds)) {
            target.EndRawCommand();
            throw std::runtime_error("No answer to STOR " + name);
        }
        if (stor->first[0] != '1') throw std::runtime_error("Command failed: " + stor->last);

        retr = send(source, "RETR " + name);
        if (!waitFor(source, [&] { return retr->answered; }, ReplyTimeoutSeconds)) {
            source.EndRawCommand();
            abortStore(target, stor);
            throw std::runtime_error("No answer to RETR " + name);
        }
        if (retr->first[0] == '1' || retr->code() == 2) break;
        // The source refuses: the target stops waiting for the file. A
        // refusal for now (4xx) is tried again with a new address; one for
        // good (5xx, no such file) is not.
        abortStore(target, stor);
        if (retr->code() != 4 || attempt >= RetrRetries) throw std::runtime_error("Command failed: " + retr->last);
    }

    // Both servers must report the copy whole.
    if (!waitFor(target, [&] { return stor->done && retr->done; }, TransferTimeoutSeconds) &&
        !(stor->done && retr->done)) {
        source.EndRawCommand();
        target.EndRawCommand();
        throw std::runtime_error("The copy of " + name + " did not end in time");
    }
    if (stor->code() != 2) throw std::runtime_error("Command failed: " + stor->last);
    if (retr->code() != 2) throw std::runtime_error("Command failed: " + retr->last);
    QueuedFiles[line] += " ... Gone!";
    if (OnQueuedLine) OnQueuedLine(QueuedFiles[line]);
}

}  // namespace varno::ftp
