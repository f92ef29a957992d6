/*
 * Cuts received bytes into reply lines, and tests or cleans text for control bytes. Feed gathers
 * bytes in m_rest and hands each whole line to takeLine, which tells its kind from the state kept
 * between calls (m_multiLine, m_code) and passes it to the sink. A non-empty m_error is the failed
 * state: Feed then takes nothing until Reset.
 */
#include "engine/ftp/FtpReplyReader.h"

#include <cstdint>
#include <cstring>

namespace varno::ftp {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

bool HasControlByte(std::string_view text) {
    // Eight bytes a step (a listing asks this of every line): a byte below
    // 0x20 turns on the top bit of its lane in (x - 0x20...) & ~x, and so
    // does a zero byte of x ^ 0x7F..., which is a DEL of x. Bytes of 0x80 and
    // above never do, so Hebrew letters pass at the same speed.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kTops = 0x8080808080808080ULL;
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t x;
        std::memcpy(&x, text.data() + at, 8);
        const std::uint64_t del = x ^ (kOnes * 0x7F);
        // A subtraction borrows into the next lane only from a lane that is itself a hit, so the
        // yes or no stays exact.
        if ((((x - kOnes * 0x20) & ~x) | ((del - kOnes) & ~del)) & kTops)
            return true;
    }
    for (; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 32 || c == 127)
            return true;
    }
    return false;
}

std::string ShownText(std::string_view text) {
    std::string out;
    for (const char c : text.substr(0, 200))
        out += static_cast<unsigned char>(c) < 32 || c == 127 ? '?' : c;
    if (text.size() > 200)
        out += "...";
    return out;
}

bool FtpReplyReader::IsReplyStart(std::string_view line) {
    if (line.size() < 3 || line[0] < '1' || line[0] > '5' || !isDigit(line[1]) || !isDigit(line[2]))
        return false;
    return line.size() == 3 || line[3] == ' ' || line[3] == '-';
}

void FtpReplyReader::Reset() {
    m_rest.clear();
    m_error.clear();
    m_multiLine = false;
    m_code.clear();
    m_lines = 0;
}

bool FtpReplyReader::Feed(std::string_view bytes, const Sink& sink) {
    if (Failed())
        return false;
    // Lines already given leave m_rest only after the loop or on a stop, so a sink that called
    // Feed would be given them again.
    m_rest.append(bytes);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = m_rest.find('\n', start);
        if (end == std::string::npos)
            break;
        std::size_t length = end - start;
        if (length > 0 && m_rest[end - 1] == '\r')
            --length;
        if (length > MaxLineLength) {
            m_error = "Reply line too long";
            m_rest.clear();
            return false;
        }
        std::string line = m_rest.substr(start, length);
        start = end + 1;
        if (!takeLine(std::move(line), sink)) {
            // The line that stopped the reading counts as taken. A stop by the sink is no failure,
            // so Feed still returns true.
            m_rest.erase(0, start);
            return !Failed();
        }
    }
    m_rest.erase(0, start);
    // The extra byte is for a CR whose LF has not come yet: 8192 bytes of text and a CR are still
    // within the limit.
    if (m_rest.size() > MaxLineLength + 1) {
        m_error = "Reply line too long";
        m_rest.clear();
        return false;
    }
    return true;
}

bool FtpReplyReader::takeLine(std::string line, const Sink& sink) {
    if (m_multiLine) {
        if (++m_lines > MaxReplyLines) {
            m_error = "Reply too long";
            return false;
        }
        // After "230-Hello", "230 Done" or a bare "230" ends the reply, while "230-More" and "331
        // Next" are text.
        const bool last = line.size() >= 3 && line.compare(0, 3, m_code) == 0 && (line.size() == 3 || line[3] == ' ');
        if (last) {
            m_multiLine = false;
            return sink(line, LineKind::Last);
        }
        return sink(line, LineKind::Text);
    }
    // Blank lines between replies are skipped; inside a multi-line reply they reach the sink as
    // text.
    if (line.empty())
        return true;
    if (!IsReplyStart(line)) {
        m_error = "Invalid reply from the server";
        return false;
    }
    if (line.size() > 3 && line[3] == '-') {
        m_multiLine = true;
        m_code = line.substr(0, 3);
        m_lines = 1;
        return sink(line, LineKind::First);
    }
    return sink(line, LineKind::Single);
}

} // namespace varno::ftp
