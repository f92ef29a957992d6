/*
 * Finds out whether the display named in the environment takes a connection, and switches Qt to
 * its offscreen platform when it does not. Platforms that draw nowhere are let through first;
 * otherwise one deadline is fixed and handed to either the X or the Wayland probe. Both probes go
 * through the same non-blocking connect, and their polls spend what is left of that one deadline,
 * so the waits do not add up. The X probe goes further: it sends a set-up request with the cookie
 * and reads the verdict. Failures travel up as text and end in the returned reason.
 */
#include "platform/Display.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

namespace varno::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as "wait for ever"; with 0 it still reports
// what is ready at that moment.
int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A connected socket (blocking afterwards), or -1 with `why` set.
int connectWithin(int family, const sockaddr* address, socklen_t length, Clock::time_point deadline, std::string& why) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    if (::connect(fd, address, length) != 0) {
        if (errno != EINPROGRESS) {
            why = std::strerror(errno);
            ::close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        // A refused connection also ends the poll, so being writable proves nothing by itself:
        // SO_ERROR holds the outcome of the connect.
        if (::poll(&p, 1, msLeft(deadline)) <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 ||
            error != 0) {
            // A poll that ran out leaves `error` at 0, which is how a timeout is told from a
            // refusal.
            why = error ? std::strerror(error) : "no answer in time";
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// An abstract name lives in the kernel, not in the file system, and is marked by a leading zero
// byte; that is why the path is copied in one byte further on.
int connectUnix(const std::string& path, bool abstract, Clock::time_point deadline, std::string& why) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    // The comparison keeps one byte spare, so a file path still has its closing zero, which the
    // zeroed structure supplies.
    if (path.size() + offset >= sizeof address.sun_path) {
        why = "the socket's name is too long";
        return -1;
    }
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    // An abstract name is measured by this length alone, so a counted trailing zero would be part
    // of the name and match no server. "/tmp/.X11-unix/X0" has 17 characters: with the path
    // starting at byte 2, the file form gives 2 + 0 + 17 + 1 = 20 and the abstract form 2 + 1 + 17
    // + 0 = 20.
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    return connectWithin(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, deadline, why);
}

// `want` is the total size `into` must reach, not the number of bytes to add: a second call with a
// larger total carries on where the first one stopped.
bool readWithin(int fd, std::string& into, size_t want, Clock::time_point deadline) {
    char buffer[256];
    while (into.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, msLeft(deadline)) <= 0) return false;
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, want - into.size()));
        // 0 means the other side closed before the wanted bytes came, which counts as a failure
        // like an error does.
        if (n <= 0) return false;
        into.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

struct Cookie {
    std::string name;
    std::string data;
};

// The display's cookie from the authority file: records of a family and
// four counted strings (address, display number, name, data), big-endian.
std::optional<Cookie> cookieFor(const std::string& number) {
    std::string path;
    if (const char* a = std::getenv("XAUTHORITY"); a && *a) path = a;
    else if (const char* home = std::getenv("HOME"); home && *home) path = std::string(home) + "/.Xauthority";
    if (path.empty()) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty, so the loop below ends at its first record and
    // no cookie is returned.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    // The bytes go through unsigned char, as a negative char would spoil the sum: 0x01 0x00 gives
    // 256. Too few bytes left returns false, which ends the parsing at a cut-off record.
    auto u16 = [&](uint16_t& value) {
        if (at + 2 > bytes.size()) return false;
        value = static_cast<uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]));
        at += 2;
        return true;
    };
    auto text = [&](std::string& value) {
        uint16_t length = 0;
        if (!u16(length) || at + length > bytes.size()) return false;
        value = bytes.substr(at, length);
        at += length;
        return true;
    };
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::optional<Cookie> any;
    for (;;) {
        uint16_t family = 0;
        std::string address, display, name, data;
        if (!u16(family) || !text(address) || !text(display) || !text(name) || !text(data)) break;
        // A record with an empty display number serves every display.
        if (name != "MIT-MAGIC-COOKIE-1" || (!display.empty() && display != number)) continue;
        constexpr uint16_t kLocal = 256, kWild = 65535;
        // A record for this machine or a wildcard wins at once; the first other one that fits is
        // kept in `any` and used only if the file has nothing better.
        if ((family == kLocal && address == host) || family == kWild) return Cookie{name, data};
        if (!any) any = Cookie{name, data};
    }
    return any;
}

// The outer remainder keeps a full multiple of four unchanged: 18 bytes get (4 - 2) % 4 = 2 zeros,
// 16 bytes get (4 - 0) % 4 = 0.
std::string pad4(std::string text) {
    text.append((4 - text.size() % 4) % 4, '\0');
    return text;
}

DisplayAnswer askX(const std::string& display, Clock::time_point deadline) {
    DisplayAnswer answer;
    const std::string named = "the display \"" + display + "\"";
    // The last colon splits the name: "localhost:10.0" gives the host "localhost" and the number
    // "10", the screen after the dot being dropped.
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos || colon + 1 >= display.size()) {
        answer.why = named + " is not a display's name";
        return answer;
    }
    std::string host = display.substr(0, colon);
    std::string number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    // Digits only, five at most, so the stoi below can neither throw nor overflow.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos || number.size() > 5) {
        answer.why = named + " is not a display's name";
        return answer;
    }
    if (host.rfind("unix", 0) == 0) host.clear();
    std::string why;
    int fd = -1;
    if (host.empty()) {
        const std::string socketPath = "/tmp/.X11-unix/X" + number;
        fd = connectUnix(socketPath, true, deadline, why);
        // `why` is overwritten here, so the reason reported is that of the socket file.
        if (fd < 0) fd = connectUnix(socketPath, false, deadline, why);
    } else {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(6000 + std::stoi(number));
        if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
            answer.why = named + " names a machine that cannot be found";
            return answer;
        }
        // The first address that connects ends the loop; `why` keeps the last failure.
        for (addrinfo* a = found; a && fd < 0; a = a->ai_next)
            fd = connectWithin(a->ai_family, a->ai_addr, a->ai_addrlen, deadline, why);
        ::freeaddrinfo(found);
    }
    if (fd < 0) {
        answer.why = named + " does not answer (" + why + ")";
        return answer;
    }
    // The connection set-up: byte order, protocol 11.0, the cookie.
    const std::optional<Cookie> cookie = cookieFor(number);
    const std::string name = cookie ? cookie->name : std::string();
    const std::string data = cookie ? cookie->data : std::string();
    // 'l' announces low byte first, so the lengths below are written in that order. They count the
    // unpadded strings: an 18-byte name and 16 bytes of data make 12 + 20 + 16 = 48 bytes in all,
    // and no cookie leaves the bare 12.
    std::string request = {'l', '\0', 11, 0, 0, 0};
    request += static_cast<char>(name.size() & 0xFF);
    request += static_cast<char>(name.size() >> 8);
    request += static_cast<char>(data.size() & 0xFF);
    request += static_cast<char>(data.size() >> 8);
    request += std::string(2, '\0');
    request += pad4(name) + pad4(data);
    std::string reply;
    const bool sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    if (!sent || !readWithin(fd, reply, 8, deadline)) {
        ::close(fd);
        answer.why = named + " does not answer";
        return answer;
    }
    // 1 means accepted. The rest of the server's description is left unread, as the verdict is all
    // that is needed.
    if (reply[0] == 1) {
        ::close(fd);
        answer.answers = true;
        return answer;
    }
    const size_t reasonLength = static_cast<unsigned char>(reply[1]);
    std::string reason;
    // Only a reply of 0 carries its reason's length in the second byte. The 8 bytes already read
    // count towards the total asked for.
    if (reply[0] == 0 && readWithin(fd, reply, 8 + reasonLength, deadline)) reason = reply.substr(8, reasonLength);
    ::close(fd);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\0')) reason.pop_back();
    answer.why = named + " refused this program" + (reason.empty() ? std::string() : " (" + reason + ")");
    return answer;
}

// Taking the connection is the whole test; no Wayland message is sent. `display` must not be
// empty, which askDisplay checks before calling.
DisplayAnswer askWayland(const std::string& display, Clock::time_point deadline) {
    DisplayAnswer answer;
    std::string path = display;
    if (path.front() != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) {
            answer.why = "the Wayland display \"" + display + "\" has no runtime folder (XDG_RUNTIME_DIR)";
            return answer;
        }
        path = std::string(runtime) + "/" + display;
    }
    std::string why;
    const int fd = connectUnix(path, false, deadline, why);
    if (fd < 0) {
        answer.why = "the Wayland display \"" + display + "\" does not answer (" + why + ")";
        return answer;
    }
    ::close(fd);
    answer.answers = true;
    return answer;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

DisplayAnswer askDisplay(std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    const std::string wayland = environment("WAYLAND_DISPLAY");
    const std::string x = environment("DISPLAY");
    const std::string chosen = environment("QT_QPA_PLATFORM");
    const bool waylandChosen = chosen.rfind("wayland", 0) == 0;
    // With both displays named, X is asked unless QT_QPA_PLATFORM begins with "wayland".
    if (!wayland.empty() && (waylandChosen || x.empty())) return askWayland(wayland, deadline);
    if (!x.empty()) return askX(x, deadline);
    return {false, "no display is named (DISPLAY is empty)"};
}

std::string offscreenUnlessDisplayAnswers() {
    const std::string chosen = environment("QT_QPA_PLATFORM");
    // Options after a colon are cut off, so "vnc:size=800x600" compares as "vnc". The view points
    // into `chosen`, which has to stay alive and unchanged while it is used.
    const std::string_view platform = std::string_view(chosen).substr(0, std::string_view(chosen).find(':'));
    // Platforms that draw nowhere need no display.
    if (platform == "offscreen" || platform == "minimal" || platform == "vnc" || platform == "linuxfb" ||
        platform == "eglfs")
        return {};
    const DisplayAnswer answer = askDisplay();
    if (answer.answers) return {};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return answer.why;
}

}  // namespace varno::platform
