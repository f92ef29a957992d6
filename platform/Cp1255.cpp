#include "platform/Cp1255.h"
#include "platform/PathTypes.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <stdexcept>

namespace varno::platform {
namespace {

class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
    ~Converter() { iconv_close(m_cd); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    iconv_t handle() const { return m_cd; }

private:
    iconv_t m_cd;
};

bool isAscii(std::string_view text) {
    // Eight bytes a step (paths and names are mostly ASCII).
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ULL)
            return false;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
    return true;
}

// Length of the UTF-8 sequence at the start of `s` when it is well formed, else 0.
size_t utf8SequenceLength(std::string_view s) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    size_t len = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        len = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        len = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        len = 4;
    else
        return 0;
    if (s.size() < len)
        return 0;
    for (size_t i = 1; i < len; ++i)
        if ((b(i) & 0xC0) != 0x80)
            return 0;
    return len;
}

// Runs the whole input through `cd`; `onBad` is told about the undecodable
// input at the front of the remaining text and returns how many bytes to
// skip and what to write instead.
template <typename OnBad>
std::string convert(iconv_t cd, std::string_view input, OnBad onBad) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr); // fresh shift state
    std::string out;
    out.reserve(input.size() * 2 + 16);
    char buffer[1024];
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    bool flushed = false;
    while (!flushed) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t rc;
        if (inLeft > 0) {
            rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        } else {
            // CP1255 decoding holds back a letter to join it with a following point.
            rc = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
            if (rc != static_cast<size_t>(-1))
                flushed = true;
        }
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (rc != static_cast<size_t>(-1) || errno == E2BIG)
            continue;
        // EILSEQ or EINVAL: replace and skip the bad input.
        if (inLeft == 0) {
            flushed = true;
            continue;
        }
        auto [skip, replacement] = onBad(std::string_view(in, inLeft));
        // Whatever iconv held back comes out before the replacement.
        char tail[64];
        char* tailPtr = tail;
        size_t tailLeft = sizeof tail;
        iconv(cd, nullptr, nullptr, &tailPtr, &tailLeft);
        out.append(tail, static_cast<size_t>(tailPtr - tail));
        out.append(replacement);
        in += skip;
        inLeft -= skip;
    }
    return out;
}

Converter& toUtf8Converter() {
    thread_local Converter c("UTF-8", "CP1255");
    return c;
}

Converter& fromUtf8Converter() {
    thread_local Converter c("CP1255", "UTF-8");
    return c;
}

// The Hebrew letters: CP1255 0xE0-0xFA are U+05D0-U+05EA, two bytes in
// UTF-8 (0xD7 0x90-0xAA). Text of these and ASCII alone (almost every name
// and message) converts byte by byte; only points, signs and other
// characters, where the converter joins a letter with its point, go through it.
constexpr unsigned char kFirstLetter = 0xE0, kLastLetter = 0xFA;

bool lettersAndAscii(std::string_view cp1255) {
    for (unsigned char c : cp1255)
        if (c >= 0x80 && (c < kFirstLetter || c > kLastLetter))
            return false;
    return true;
}

// The UTF-8 text holds ASCII and the Hebrew letters alone.
bool utf8LettersAndAscii(std::string_view utf8) {
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80)
            continue;
        if (c != 0xD7 || i + 1 >= utf8.size())
            return false;
        const auto next = static_cast<unsigned char>(utf8[++i]);
        if (next < 0x90 || next > 0xAA)
            return false;
    }
    return true;
}

} // namespace

std::string cp1255ToUtf8(std::string_view cp1255) {
    if (isAscii(cp1255))
        return std::string(cp1255);
    if (lettersAndAscii(cp1255)) {
        std::string out;
        out.reserve(cp1255.size() * 2);
        for (const char ch : cp1255) {
            const auto c = static_cast<unsigned char>(ch);
            if (c < 0x80) {
                out += ch;
            } else {
                out += '\xD7';
                out += static_cast<char>(0x90 + (c - kFirstLetter));
            }
        }
        return out;
    }
    return convert(toUtf8Converter().handle(), cp1255, [](std::string_view) {
        return std::pair<size_t, std::string_view>(1, "\xEF\xBF\xBD");
    });
}

std::string utf8ToCp1255(std::string_view utf8) {
    if (isAscii(utf8))
        return std::string(utf8);
    if (utf8LettersAndAscii(utf8)) {
        std::string out;
        out.reserve(utf8.size());
        for (size_t i = 0; i < utf8.size(); ++i) {
            const auto c = static_cast<unsigned char>(utf8[i]);
            if (c < 0x80)
                out += static_cast<char>(c);
            else
                out += static_cast<char>(kFirstLetter + (static_cast<unsigned char>(utf8[++i]) - 0x90));
        }
        return out;
    }
    return convert(fromUtf8Converter().handle(), utf8, [](std::string_view rest) {
        const size_t len = utf8SequenceLength(rest);
        return std::pair<size_t, std::string_view>(len == 0 ? 1 : len, "?");
    });
}

QString fromCp1255(std::string_view cp1255) {
    const std::string utf8 = cp1255ToUtf8(cp1255);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string toCp1255(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return utf8ToCp1255(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

bool hasHebrew(std::string_view cp1255) {
    for (unsigned char c : cp1255)
        if (c >= 0xC0 && c <= 0xFA)
            return true;
    return false;
}

} // namespace varno::platform
