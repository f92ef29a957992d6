#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// The control connection's byte stream cut into reply lines, read as RFC 959
// writes them: a reply is one line "ddd text", or a first line "ddd-text",
// any lines of text, and a last line "ddd text" with the same three digits.
// A line ends at LF (a CR before it is dropped); bytes of any value may stand
// in its text. A line longer than MaxLineLength, a first line that is not
// three digits and a blank or "-", and a multi-line reply of more than
// MaxReplyLines lines are protocol errors: the reader stops and stays
// stopped until Reset. It works on bytes alone (no socket, no clock).
namespace varno::ftp {

// True when the text holds a byte below 32 or 127: such a name or line from
// a server is refused.
bool HasControlByte(std::string_view text);
// The text as a line may show it: control bytes as "?", at most 200 bytes.
std::string ShownText(std::string_view text);

class FtpReplyReader {
  public:
    static constexpr std::size_t MaxLineLength = 8192;
    static constexpr int MaxReplyLines = 1000;

    enum class LineKind {
        Single,   // a whole reply in one line
        First,    // the first line of a multi-line reply
        Text,     // a line inside a multi-line reply
        Last,     // the last line of a multi-line reply
    };
    // Called for each complete line, in order; false stops the reading (the
    // rest stays for the next Feed).
    using Sink = std::function<bool(const std::string& line, LineKind kind)>;

    // False once a protocol error has been found (ErrorText says which).
    bool Feed(std::string_view bytes, const Sink& sink);
    void Reset();

    bool Failed() const { return !m_error.empty(); }
    const std::string& ErrorText() const { return m_error; }
    bool InMultiLine() const { return m_multiLine; }
    // Bytes received that do not make a whole line yet.
    std::size_t Pending() const { return m_rest.size(); }

    // True for "ddd " or "ddd-" (or three digits alone) with a first digit
    // from 1 to 5.
    static bool IsReplyStart(std::string_view line);

  private:
    bool takeLine(std::string line, const Sink& sink);

    std::string m_rest;
    std::string m_error;
    bool m_multiLine = false;
    std::string m_code;
    int m_lines = 0;
};

} // namespace varno::ftp
