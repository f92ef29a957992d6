#pragma once
// A fake FTP server for the fuzz targets, played in memory: it stands in for
// the network (the client's sockets go through it), fed from the fuzz
// input. No real server sends arbitrary bytes on demand, which is the point
// here. No thread, no real socket and no wait: what the server says is
// there for the client's next receive, and when the client has nothing to
// do but wait, the server says its next line or, when it has nothing more
// to say, the client's nearest timer fires at once (the clock is moved on
// by what it skipped).
//
// Raw: the whole input is the control stream, followed by its end.
// Session: the input is "control part" 0xFE "data part". The control part's
// replies answer the client's commands one reply per command (a reply's
// "ddd-" lines go with it; a line more whenever the client waits in
// silence, at most 50 times); PASV is answered with the data port; after a
// 1xx reply to LIST, NLST or RETR the data part goes out on the data
// connection, followed by its end, and the transfer's final reply follows at
// once; after one to STOR or APPE the data is taken and dropped, and the
// final reply follows when the client closes the data connection. When the
// control part is used up the control stream ends.

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QTimerEvent>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "engine/ftp/SocketTransport.h"
#include "platform/Clock.h"

namespace varno::fuzz {

class MemoryFtpPeer final : public ftp::SocketTransport {
  public:
    enum class Mode { Raw, Session };

    static constexpr std::uint16_t ControlPort = 2121;
    static constexpr std::uint16_t DataPort = 2020;

    MemoryFtpPeer() {
        platform::setClock(&m_clock);
        ftp::setSocketTransport(this);
        QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &m_anchor,
                         [this] { idle(); });
    }
    ~MemoryFtpPeer() {
        ftp::setSocketTransport(nullptr);
        platform::setClock(nullptr);
    }
    MemoryFtpPeer(const MemoryFtpPeer&) = delete;
    MemoryFtpPeer& operator=(const MemoryFtpPeer&) = delete;

    std::uint16_t port() const { return ControlPort; }
    // The command lines the client sent since serve(), in order.
    const std::string& commandsSeen() const { return m_seen; }

    // Takes the next connection to the control port; `client` is the object
    // whose timers (its own and its children's) are moved on when it waits.
    void serve(Mode mode, std::string_view input, QObject* client) {
        m_endpoints.clear();
        m_mode = mode;
        m_client = client;
        m_credit.clear();
        const std::size_t cut = mode == Mode::Session ? input.find('\xFE') : std::string_view::npos;
        m_control = std::string(input.substr(0, cut));
        m_data = cut == std::string_view::npos ? std::string() : std::string(input.substr(cut + 1));
        m_at = 0;
        m_controlHandle = -1;
        m_dataHandle = -1;
        m_transfer.clear();
        m_held = false;
        m_commands.clear();
        m_seen.clear();
        m_silences = 0;
        m_served = false;
    }

    // --- the transport ---------------------------------------------------

    int open() override {
        const int handle = m_nextHandle++;
        m_endpoints[handle] = Endpoint{};
        return handle;
    }

    int close(int handle) override {
        ++m_activity;
        if (m_endpoints.erase(handle) == 0)
            return fail(EBADF);
        if (handle == m_dataHandle) {
            m_dataHandle = -1;
            if (m_held)
                release();
        }
        if (handle == m_controlHandle)
            m_controlHandle = -1;
        return 0;
    }

    int connect(int handle, const sockaddr_in& target) override {
        Endpoint* e = used(handle);
        if (!e)
            return -1;
        if (e->state != State::Fresh)
            return fail(EISCONN);
        const std::uint16_t port = ntohs(target.sin_port);
        if (target.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
            return fail(ENETUNREACH);
        if (port == ControlPort && !m_served) {
            m_served = true;
            m_controlHandle = handle;
            e->state = State::Connecting;
            greet(*e);
        } else if (port == DataPort && m_controlHandle >= 0 && !m_ended) {
            if (m_dataHandle >= 0)
                return fail(ECONNREFUSED);
            m_dataHandle = handle;
            e->state = State::Connecting;
        } else {
            return fail(ECONNREFUSED);
        }
        e->localPort = static_cast<std::uint16_t>(40000 + handle % 20000);
        poke(handle);
        return fail(EINPROGRESS);
    }

    int bind(int handle, const sockaddr_in&) override {
        Endpoint* e = find(handle);
        if (!e)
            return fail(EBADF);
        e->localPort = static_cast<std::uint16_t>(40000 + handle % 20000);
        return 0;
    }

    int listen(int handle, int) override {
        Endpoint* e = find(handle);
        if (!e)
            return fail(EBADF);
        e->state = State::Listening;
        return 0;
    }

    // Nobody calls in: the server never opens a data connection itself.
    int accept(int handle, sockaddr_in&) override { return fail(find(handle) ? EAGAIN : EBADF); }

    ssize_t send(int handle, const char* data, std::size_t size, int flags) override {
        if (!connected(handle))
            return -1;
        // An urgent byte (the Telnet mark of an abort) is taken out of the
        // stream, as a server that does not ask for it inline sees it.
        if ((flags & MSG_OOB) == 0 && handle == m_controlHandle && !m_ended) {
            m_commands.append(data, size);
            m_seen.append(data, size);
            answer();
        }
        return static_cast<ssize_t>(size);
    }

    ssize_t receive(int handle, char* data, std::size_t size, int flags) override {
        Endpoint* e = connected(handle);
        if (!e)
            return -1;
        if (e->inbound.empty()) {
            if (!e->ended)
                return fail(EAGAIN);
            return 0;
        }
        const std::size_t n = std::min(size, e->inbound.size());
        std::memcpy(data, e->inbound.data(), n);
        if ((flags & MSG_PEEK) == 0)
            e->inbound.erase(0, n);
        return static_cast<ssize_t>(n);
    }

    ssize_t sendFile(int handle, int file, off_t* offset, std::size_t count) override {
        if (!connected(handle))
            return -1;
        char buffer[65536];
        const ssize_t got = ::pread(file, buffer, std::min(count, sizeof buffer), *offset);
        if (got > 0)
            *offset += got;
        return got;
    }

    int localAddress(int handle, sockaddr_in& local) override {
        Endpoint* e = find(handle);
        if (!e)
            return fail(EBADF);
        local = sockaddr_in{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        local.sin_port = htons(e->localPort);
        return 0;
    }

    int pendingError(int handle, int& error) override {
        Endpoint* e = used(handle);
        if (!e)
            return -1;
        error = 0;
        if (e->state == State::Connecting) {
            e->state = State::Connected;
            if (handle == m_dataHandle && !m_transfer.empty())
                transfer();
            poke(handle);
        }
        return 0;
    }

    bool waitWritable(int handle, int) override { return find(handle) != nullptr; }

    std::unique_ptr<ftp::ReadinessWatch> watch(Readiness kind, QObject*, std::function<void()> activated) override {
        return std::make_unique<Watch>(*this, kind, std::move(activated));
    }

  private:
    enum class State { Fresh, Connecting, Connected, Listening };
    struct Endpoint {
        State state = State::Fresh;
        std::string inbound; // what the client has still to receive
        bool ended = false;  // after `inbound`, the end of the stream
        std::uint16_t localPort = 0;
    };

    // A readiness watch over an endpoint; while on and ready, it calls its
    // hook from the event loop, again and again as long as that lasts.
    class Watch final : public ftp::ReadinessWatch {
      public:
        Watch(MemoryFtpPeer& peer, Readiness kind, std::function<void()> activated)
            : m_peer(peer), m_kind(kind), m_activated(std::move(activated)) {
            m_peer.m_watches.insert(this);
        }
        ~Watch() override { m_peer.m_watches.erase(this); }
        void setSocket(int handle) override {
            m_handle = handle;
            m_on = false;
        }
        void setEnabled(bool on) override {
            m_on = on;
            schedule();
        }
        int handle() const { return m_handle; }
        void schedule() {
            if (!m_on || m_posted || !m_peer.ready(m_handle, m_kind))
                return;
            m_posted = true;
            QMetaObject::invokeMethod(&m_anchor, [this] { deliver(); }, Qt::QueuedConnection);
        }

      private:
        void deliver() {
            m_posted = false;
            ++m_peer.m_activity;
            if (!m_on || !m_peer.ready(m_handle, m_kind))
                return;
            const QPointer<QObject> alive(&m_anchor);
            m_activated();
            if (alive)
                schedule();
        }
        MemoryFtpPeer& m_peer;
        Readiness m_kind;
        std::function<void()> m_activated;
        int m_handle = -1;
        bool m_on = false;
        bool m_posted = false;
        QObject m_anchor;
    };

    static int fail(int error) {
        errno = error;
        return -1;
    }

    Endpoint* find(int handle) {
        const auto at = m_endpoints.find(handle);
        return at == m_endpoints.end() ? nullptr : &at->second;
    }

    // The endpoint a call of the client names, the call counted as its
    // dealing with the network; nullptr with errno set when there is none.
    Endpoint* used(int handle) {
        ++m_activity;
        Endpoint* e = find(handle);
        if (!e)
            errno = EBADF;
        return e;
    }

    // The same for a call that needs the connection up.
    Endpoint* connected(int handle) {
        Endpoint* e = used(handle);
        if (e && e->state != State::Connected) {
            errno = ENOTCONN;
            return nullptr;
        }
        return e;
    }

    bool ready(int handle, Readiness kind) {
        const Endpoint* e = find(handle);
        if (!e)
            return false;
        if (kind == Readiness::Write)
            return e->state == State::Connecting || e->state == State::Connected;
        return e->state == State::Connected && (!e->inbound.empty() || e->ended);
    }

    void poke(int handle) {
        for (Watch* w : m_watches)
            if (w->handle() == handle)
                w->schedule();
    }

    void say(std::string_view text) {
        if (Endpoint* e = find(m_controlHandle)) {
            e->inbound.append(text);
            poke(m_controlHandle);
        }
    }

    // The end of the control stream: what was said is still read.
    void endStream() {
        m_ended = true;
        if (Endpoint* e = find(m_controlHandle)) {
            e->ended = true;
            poke(m_controlHandle);
        }
    }

    std::string nextLine() {
        const std::size_t end = m_control.find('\n', m_at);
        const std::size_t stop = end == std::string::npos ? m_control.size() : end + 1;
        std::string line = m_control.substr(m_at, stop - m_at);
        m_at = stop;
        return line;
    }

    bool controlLeft() const { return m_at < m_control.size(); }

    // A line that leaves its reply open: "ddd-" (more lines follow) or a
    // preliminary "1dd " (the final reply follows after the transfer).
    static bool continues(std::string_view line) {
        return line.size() >= 4 && line[3] == '-' && std::isdigit(static_cast<unsigned char>(line[0])) &&
               std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
    }

    // One whole reply: its lines up to the one that closes it.
    std::string nextReply() {
        std::string reply = nextLine();
        while (continues(reply) && controlLeft())
            reply += nextLine();
        return reply;
    }

    void greet(Endpoint& e) {
        m_ended = false;
        if (m_mode == Mode::Raw) {
            e.inbound = m_control;
            e.ended = true;
            m_ended = true;
            return;
        }
        e.inbound = nextReply();
        if (!controlLeft()) {
            e.ended = true;
            m_ended = true;
        }
    }

    // Answers the whole command lines that have come, unless a transfer's
    // final reply is held back.
    void answer() {
        while (!m_held && !m_ended) {
            const std::size_t end = m_commands.find('\n');
            if (end == std::string::npos)
                return;
            const std::string command = m_commands.substr(0, end);
            m_commands.erase(0, end + 1);
            const std::string verb = command.substr(0, 4);
            if (verb == "PASV") {
                say("227 Entering Passive Mode (127,0,0,1," + std::to_string(DataPort / 256) + "," +
                    std::to_string(DataPort % 256) + ")\r\n");
                continue;
            }
            const std::string reply = nextReply();
            say(reply);
            if ((verb == "LIST" || verb == "NLST" || verb == "RETR" || verb == "STOR" || verb == "APPE") &&
                !reply.empty() && reply[0] == '1') {
                m_transfer = verb;
                m_held = true;
                if (const Endpoint* data = find(m_dataHandle); data && data->state == State::Connected)
                    transfer();
            }
            if (!controlLeft())
                endStream();
        }
    }

    // The data connection of the transfer under way is up.
    void transfer() {
        const bool upload = m_transfer == "STOR" || m_transfer == "APPE";
        m_transfer.clear();
        if (upload)
            return; // what comes is dropped; the final reply waits for the close
        Endpoint& data = m_endpoints[m_dataHandle];
        data.inbound = m_data;
        data.ended = true;
        poke(m_dataHandle);
        release();
    }

    // The transfer's final reply, without waiting to be asked.
    void release() {
        m_held = false;
        m_transfer.clear();
        if (controlLeft() && !m_ended) {
            say(nextReply());
            if (!controlLeft())
                endStream();
        }
        answer();
    }

    // The client waits with nothing to do: the server says something, or,
    // with nothing more to say, the nearest timer of the client fires now.
    void idle() {
        // A wait whose condition a hook has just met still blocks once: the
        // first call only wakes the loop, so its caller looks again. Only a
        // second one with nothing done in between is a client that waits.
        if (!m_nudged || m_activity != m_nudgedAt) {
            m_nudged = true;
            m_nudgedAt = m_activity;
            QAbstractEventDispatcher::instance()->wakeUp();
            return;
        }
        m_nudged = false;
        if (m_controlHandle >= 0 && !m_ended) {
            if (m_held) {
                release();
                return;
            }
            if (m_silences < 50 && controlLeft()) {
                ++m_silences;
                say(nextLine());
                if (!controlLeft())
                    endStream();
                return;
            }
            endStream();
            return;
        }
        skipToNextTimer();
    }

    // Qt's timers run on real time; the time skipped for one is credited to
    // every other that was running, so a timer that ticks often does not
    // starve one that waits longer.
    void skipToNextTimer() {
        if (!m_client)
            return;
        QTimer* nearest = nullptr;
        qint64 least = 0;
        const auto timers = m_client->findChildren<QTimer*>();
        for (QTimer* t : timers) {
            if (!t->isActive())
                continue;
            const qint64 left = std::max<qint64>(0, t->remainingTime() - m_credit[{t, t->timerId()}]);
            if (!nearest || left < least) {
                nearest = t;
                least = left;
            }
        }
        if (!nearest) {
            // Nothing will come: the wait's caller looks at its conditions
            // again (a hook that ran before the wait may have met them).
            QAbstractEventDispatcher::instance()->wakeUp();
            return;
        }
        if (nearest->remainingTime() == 0)
            return; // it fires by itself now
        for (QTimer* t : timers)
            if (t->isActive() && t != nearest)
                m_credit[{t, t->timerId()}] += least;
        m_credit.erase({nearest, nearest->timerId()});
        m_clock.advance(least);
        const QPointer<QTimer> timer(nearest);
        const int id = nearest->timerId();
        QMetaObject::invokeMethod(
            &m_anchor,
            [timer, id] {
                if (timer && timer->isActive() && timer->timerId() == id) {
                    QTimerEvent event(id);
                    QCoreApplication::sendEvent(timer, &event);
                }
            },
            Qt::QueuedConnection);
    }

    platform::ManualClock m_clock;
    QObject m_anchor;
    std::map<int, Endpoint> m_endpoints;
    std::set<Watch*> m_watches;
    int m_nextHandle = 1000;

    Mode m_mode = Mode::Session;
    QPointer<QObject> m_client;
    std::map<std::pair<QTimer*, int>, qint64> m_credit;
    std::string m_control;
    std::string m_data;
    std::size_t m_at = 0;
    int m_controlHandle = -1;
    int m_dataHandle = -1;
    bool m_served = false;
    bool m_ended = false;
    std::string m_transfer; // the verb whose data connection is awaited
    bool m_held = false;    // a transfer's final reply waits
    std::string m_commands; // what the client sent and was not answered yet
    std::string m_seen;
    int m_silences = 0;
    // Counts the client's dealings with the network, to tell a client that
    // waits from one whose loop has only to look again.
    std::uint64_t m_activity = 0;
    std::uint64_t m_nudgedAt = 0;
    bool m_nudged = false;
};

} // namespace varno::fuzz
