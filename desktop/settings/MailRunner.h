#pragma once
// The desktop's mails through the outside mail program BRUNMAIL.EXE: the
// alert mails and the test mail (Send_Email) and the logs mailed to the
// bureau's help desk. One runner for all of them, one mail at a time: a mail
// asked for while another runs waits for it to end, so each has its own
// request, flag, history and result.
//
// A mail's road: the request EMAILFTP.TMP (and for Send_Email its copy
// EMAILFTP.TXT) is written in the data folder, the old history
// BRUNMAIL.History.txt deleted, the mail program (found without regard to
// case in DLL_SubSystemPath, at least 1000 bytes) started with the request's
// path as its one argument after the flag EMAILFTP.FLG is written; a timer
// waits up to 60 seconds, counted across midnight, for the flag to shrink
// under 5 bytes; then the last 1000 bytes of a history of 100 bytes or more
// are searched for "|---> Email with subject".

#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace varno::desktop {

class Desktop;

enum class MailOutcome {
    Sent,           // the history holds the marker
    NotConfirmed,   // the history (100 bytes or more) lacks the marker
    NoHistory,      // the history holds fewer than 100 bytes
    TimedOut,       // the flag stayed for 60 seconds
    RequestFailed,  // the request could not be written
    ProgramMissing, // BRUNMAIL.EXE missing or under 1000 bytes (the warning was given)
    StartFailed,    // the program could not be started
};

struct MailJob {
    std::vector<std::string> request;   // the request's lines (mail/request format)
    bool writeCopy = false;             // EMAILFTP.TXT gets the same lines
    int writeAttempts = 1;              // tries of the request, a second apart
    bool traceStart = true;             // trace step 5021 when the program starts
    std::function<void(MailOutcome)> done;
};

class MailRunner : public QObject {
    Q_OBJECT
public:
    static constexpr int kWaitSeconds = 60;
    static constexpr int kPollMs = 250;
    static constexpr int kHistoryMinimum = 100;
    static constexpr int kHistoryTail = 1000;
    static constexpr long kProgramMinimum = 1000;

    explicit MailRunner(Desktop& desktop);

    // Queued behind the mail that runs, if any.
    void submit(MailJob job);
    bool busy() const { return m_running; }
    size_t waiting() const { return m_queue.size(); }
    // One look at the flag now (the timer does it every kPollMs).
    void poll();

private:
    void startNext();
    void tryWrite();
    void launch();
    void finish(MailOutcome outcome);
    long secondsSinceMidnight() const;

    Desktop& m_desktop;
    std::deque<MailJob> m_queue;
    MailJob m_current;
    bool m_running = false;
    int m_attempt = 0;
    long m_startSecond = 0;
    QTimer m_pollTimer;
    QTimer m_retryTimer;
};

// The runner a desktop carries (made on first use, owned by the desktop).
MailRunner& mailRunner(Desktop& desktop);

// The size of a regular file, -1 when there is none.
long long regularFileSize(const std::string& path);

// The disk path of BRUNMAIL.EXE in DLL_SubSystemPath, found whatever its case.
std::string mailProgramPath(const Desktop& desktop);
// The box of a missing or too short BRUNMAIL.EXE.
void tellMailProgramMissing(Desktop& desktop);

// Send_Email(kind): kind 1 failed transfer, 2 system fault or download
// notice, 3 test. Builds the request from EMAILFTP.DAT with the attachment
// Mail_Attachment_Path and the recipients of the kind, and hands it to the
// runner; `done` runs once Mail_Sent and Mail_Recipients_Text hold this
// mail's outcome (at once when nothing is sent).
void Send_Email(Desktop& desktop, int kind, std::function<void()> done);

// The request lines of Send_Email (nullopt-free: empty when no recipient
// passes); `recipients` gets Mail_Recipients_Text.
std::vector<std::string> alertRequestLines(const std::vector<std::string>& settingsLines, int kind,
                                           const std::string& attachment, std::string& recipients);

}  // namespace varno::desktop
