// The reply reader on bytes alone: lines, multi-line replies, and what is a
// protocol error.

#include "engine/ftp/FtpReplyReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace varno::ftp;

namespace {

struct Fed {
    std::vector<std::string> lines; // "S:", "F:", "T:", "L:" and the line
    bool sound = true;
};

Fed feed(FtpReplyReader& reader, const std::vector<std::string>& pieces) {
    Fed out;
    for (const std::string& piece : pieces) {
        out.sound = reader.Feed(piece, [&](const std::string& line, FtpReplyReader::LineKind kind) {
            static const char* const tags[] = {"S:", "F:", "T:", "L:"};
            out.lines.push_back(tags[static_cast<int>(kind)] + line);
            return true;
        });
        if (!out.sound)
            break;
    }
    return out;
}

} // namespace

TEST(FtpReplyReader, CutsRepliesAsRfc959WritesThem) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"one line", {"220 Ready\r\n"}, {"S:220 Ready"}},
        {"LF alone ends a line", {"220 Ready\n331 Go on\n"}, {"S:220 Ready", "S:331 Go on"}},
        {"a line in two pieces", {"230 Welc", "ome\r\n"}, {"S:230 Welcome"}},
        {"CR and LF in two pieces", {"230 Hi\r", "\n"}, {"S:230 Hi"}},
        {"three digits alone", {"200\r\n"}, {"S:200"}},
        {"multi-line",
         {"220-Hello\r\n text\r\n220-not the end\r\n220 End\r\n"},
         {"F:220-Hello", "T: text", "T:220-not the end", "L:220 End"}},
        {"another code inside a multi-line reply is text", {"211-Features\r\n230 x\r\n211 End\r\n"},
         {"F:211-Features", "T:230 x", "L:211 End"}},
        {"a NUL is a byte of the line", {std::string("220 Hello\0 there\r\n", 18)},
         {std::string("S:220 Hello\0 there", 18)}},
        {"empty lines between replies are skipped", {"\r\n200 OK\r\n"}, {"S:200 OK"}},
    };
    for (const Case& c : cases) {
        FtpReplyReader reader;
        const Fed fed = feed(reader, c.pieces);
        EXPECT_TRUE(fed.sound) << c.name;
        EXPECT_EQ(fed.lines, c.lines) << c.name;
    }
}

TEST(FtpReplyReader, ProtocolErrorsStopTheReader) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        const char* error;
    };
    const std::string longLine = "220 " + std::string(FtpReplyReader::MaxLineLength, 'x');
    std::string endless = "220-Start\r\n";
    for (int i = 0; i < FtpReplyReader::MaxReplyLines + 1; ++i)
        endless += " more\r\n";
    const Case cases[] = {
        {"a letter in the code", {"2zz ok?\r\n"}, "Invalid reply from the server"},
        {"two digits", {"23\r\n"}, "Invalid reply from the server"},
        {"no blank after the code", {"230ok\r\n"}, "Invalid reply from the server"},
        {"a first digit out of range", {"620 x\r\n"}, "Invalid reply from the server"},
        {"a line over 8 KiB with its end", {longLine + "\r\n"}, "Reply line too long"},
        {"a line over 8 KiB without an end", {longLine}, "Reply line too long"},
        {"a multi-line reply that never ends", {endless}, "Reply too long"},
    };
    for (const Case& c : cases) {
        FtpReplyReader reader;
        const Fed fed = feed(reader, c.pieces);
        EXPECT_FALSE(fed.sound) << c.name;
        EXPECT_EQ(reader.ErrorText(), c.error) << c.name;
        // Stopped until reset.
        EXPECT_FALSE(reader.Feed("200 OK\r\n", [](const std::string&, FtpReplyReader::LineKind) { return true; }));
        reader.Reset();
        EXPECT_TRUE(reader.Feed("200 OK\r\n", [](const std::string&, FtpReplyReader::LineKind) { return true; }));
    }
}

TEST(FtpReplyReader, ASinkThatStopsKeepsTheRestForLater) {
    FtpReplyReader reader;
    std::vector<std::string> seen;
    bool stop = true;
    const auto sink = [&](const std::string& line, FtpReplyReader::LineKind) {
        seen.push_back(line);
        return !stop;
    };
    EXPECT_TRUE(reader.Feed("200 one\r\n200 two\r\n", sink));
    EXPECT_EQ(seen, std::vector<std::string>{"200 one"});
    stop = false;
    EXPECT_TRUE(reader.Feed("", sink));
    EXPECT_EQ(seen, (std::vector<std::string>{"200 one", "200 two"}));
}

TEST(FtpReplyReader, ShownTextHidesControlBytes) {
    EXPECT_TRUE(HasControlByte(std::string("a\0b", 3)));
    EXPECT_TRUE(HasControlByte("esc\x1b[2J"));
    EXPECT_FALSE(HasControlByte("plain \xE0\xE1 name.txt"));
    EXPECT_EQ(ShownText("esc\x1b[2J\x7f"), "esc?[2J?");
    EXPECT_EQ(ShownText(std::string(300, 'a')).size(), 203u);
}

// Every byte at every place of a line, among Hebrew letters and blanks:
// only the bytes below a blank and DEL are control bytes.
TEST(FtpReplyReader, ControlBytesFoundAnywhereInALine) {
    const std::string around = "\xF9\xEC\xE5\xED a.txt \xE0\x80\xFF~ ";
    for (int byte = 0; byte < 256; ++byte)
        for (std::size_t at = 0; at <= around.size(); ++at) {
            std::string line = around;
            line.insert(at, 1, static_cast<char>(byte));
            EXPECT_EQ(HasControlByte(line), byte < 32 || byte == 127) << byte << " at " << at;
        }
    EXPECT_FALSE(HasControlByte(around));
    EXPECT_FALSE(HasControlByte(""));
}
