// Text files line by line through numbered slots, whole texts in one step,
// and keys of INI files.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "engine/ftp/TextHelpers.h"
#include "engine/interpreter/Arguments.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/NameHelpers.h"
#include "engine/interpreter/OutsideText.h"
#include "platform/Cp1255.h"
#include "platform/IniFile.h"
#include "platform/PathTrust.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

namespace varno::interp {

namespace {

// No line of a text file a script reads comes near this.
constexpr std::size_t kMaxInputLine = 1024 * 1024;

// A name others wrote is found without regard to case; a new file keeps the
// spelling the script gave.
std::string existingOrGiven(const std::string& path) {
    if (auto found = FindLocalNoCase(path)) return *found;
    return path;
}

// The text split at CR into trimmed lines, as SAVETOFILE and ADDTOFILE
// write them: every line but the last ends in CR LF.
std::string linesOfText(std::string_view text) {
    text = trimControlsView(text);
    if (text.empty()) return {};
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t cr = text.find('\r', start);
        if (cr == std::string_view::npos) {
            out += trimControls(text.substr(start));
            return out;
        }
        out += trimControls(text.substr(start, cr - start));
        out += "\r\n";
        start = cr + 1;
    }
}

}  // namespace

std::FILE** Interpreter::slot(std::string_view number, bool output) {
    SuccessFlag = 0;
    const int n = ftp::StrToInt(trimControlsView(number));
    if (n < 1 || n > static_cast<int>(kFileSlots)) return nullptr;
    return output ? &m_output[static_cast<std::size_t>(n - 1)] : &m_input[static_cast<std::size_t>(n - 1)];
}

void Interpreter::cmdOutputOpen(const std::string& line, bool append) {
    const auto [number, name] = SplitArguments(std::string_view(line).substr(append ? 13 : 11));
    std::FILE** file = slot(number, true);
    if (!file) return;
    if (*file) std::fclose(*file);  // opened again: the old file is closed first
    const std::string path = append ? existingOrGiven(FullLocalPath(name)) : FullLocalPath(name);
    if (append) {
        // Appended to, never through a link standing at the name.
        const int fd = platform::openForAppend(platform::diskPath(platform::Cp1255Path::fromText(path)).bytes(), 0666);
        *file = fd < 0 ? nullptr : ::fdopen(fd, "ab");
        if (!*file && fd >= 0) ::close(fd);
    } else {
        *file = std::fopen(platform::diskPath(platform::Cp1255Path::fromText(path)).c_str(), "wb");
    }
    if (!*file) return;
    // Every line is written through at once: no buffer to allocate and size.
    std::setvbuf(*file, nullptr, _IONBF, 0);
    SuccessFlag = 1;
}

void Interpreter::cmdOutputWrite(const std::string& line) {
    const auto [number, text] = SplitArguments(std::string_view(line).substr(12));
    std::FILE** file = slot(number, true);
    if (!file || !*file) return;
    const std::string bytes = text + "\r\n";
    if (std::fwrite(bytes.data(), 1, bytes.size(), *file) == bytes.size() && std::fflush(*file) == 0) SuccessFlag = 1;
}

void Interpreter::cmdOutputClose(const std::string& line, bool output) {
    const auto [number, unused] = SplitArguments(std::string_view(line).substr(output ? 12 : 11));
    std::FILE** file = slot(number, output);
    if (!file || !*file) return;
    // A line that could not be written leaves the file short: the close
    // says so too, so a script that checks only the close sees it.
    const bool written = !std::ferror(*file);
    const bool ok = std::fclose(*file) == 0 && written;
    *file = nullptr;
    if (ok) SuccessFlag = 1;
}

void Interpreter::cmdInputOpen(const std::string& line) {
    const auto [number, name] = SplitArguments(std::string_view(line).substr(10));
    std::FILE** file = slot(number, false);
    if (!file) return;
    if (*file) {
        std::fclose(*file);
        *file = nullptr;
    }
    struct stat status {};
    const auto found = FindLocalNoCase(FullLocalPath(name), &status);
    const std::string path = found ? *found : FullLocalPath(name);
    // A regular file by its own name needs no second look; a link is followed.
    if (!(found && S_ISREG(status.st_mode)) && !platform::fileExists(path)) return;
    *file = std::fopen(platform::diskPath(platform::Cp1255Path::fromText(path)).c_str(), "rb");
    if (*file) SuccessFlag = 1;
}

void Interpreter::cmdInputRead(const std::string& line) {
    const auto [number, variable] = SplitArguments(std::string_view(line).substr(10));
    std::FILE** file = slot(number, false);
    if (!file || !*file) return;
    SuccessFlag = 0;
    int c = getc_unlocked(*file);
    if (c == EOF) return;
    std::string text;
    // A line ends at CR LF, at LF alone or at CR alone. Of a line longer than
    // any line of text, no more than the bound is held: the rest is passed over.
    bool tooLong = false;
    while (c != EOF && c != '\n' && c != '\r') {
        if (text.size() < kMaxInputLine) text += static_cast<char>(c);
        else tooLong = true;
        c = getc_unlocked(*file);
    }
    if (c == '\r') {
        const int next = std::fgetc(*file);
        if (next != '\n' && next != EOF) std::ungetc(next, *file);
    }
    // The line was read: one that cannot be stored as it is leaves the
    // variable empty, and a list read line by line goes on with the next.
    SuccessFlag = 1;
    if (tooLong) {
        m_log.LogMessage(LogError, "   ---> Error: A line longer than " + std::to_string(kMaxInputLine) +
                                       " bytes is not read into " + variable);
        m_vars.SetVariable(variable, "");
        return;
    }
    try {
        m_vars.SetOutsideVariable(variable, text);
    } catch (const OutsideTextRefused&) {
        m_log.LogMessage(LogError, StandInRefusal(text));
        m_vars.SetVariable(variable, "");
    }
}

void Interpreter::cmdSaveToFile(const std::string& line, bool append) {
    const auto [name, text] = SplitArguments(std::string_view(line).substr(append ? 10 : 11));
    SuccessFlag = 0;
    const std::string bytes = linesOfText(text);
    const std::string path = existingOrGiven(FullLocalPath(name));
    // A whole text replaces a file only once it is complete.
    const bool ok = append ? platform::appendToFile(path, bytes) : platform::writeFileAtomic(path, bytes);
    if (ok) SuccessFlag = 1;
}

std::string Interpreter::currentIniFile(const char* what) {
    const std::string name = m_vars.GetVariable("CurrentInifile");
    if (name.empty()) {
        m_log.LogMessage(LogError, "   ---> Error: No Inifile defined !");
        return {};
    }
    (void)what;
    return existingOrGiven(FullLocalPath(name));
}

void Interpreter::cmdReadIniFile(const std::string& line) {
    const std::vector<std::string> words = SplitArgumentList(std::string_view(line).substr(12));
    if (words.size() < 4) {
        m_log.LogMessage(LogError, "   ---> Error: Wrong number of parameters for INIfile read !");
        return;
    }
    const std::string file = currentIniFile("read");
    if (file.empty()) return;
    if (m_vars.IsNumericVariable(words[1])) {
        const std::string text = platform::getPrivateProfileString(file, words[2], words[3], "0");
        m_numbers.SetExpression(RemoveBlanks(text));
        m_numbers.SetVariable(upperAscii(trimControlsView(words[1])), m_numbers.Value());
    } else {
        m_vars.SetOutsideVariable(words[1], platform::getPrivateProfileString(file, words[2], words[3], ""));
    }
}

void Interpreter::cmdWriteIniFile(const std::string& line) {
    const std::vector<std::string> words = SplitArgumentList(std::string_view(line).substr(13));
    if (words.size() < 4) {
        m_log.LogMessage(LogError, "   ---> Error: Wrong number of parameters for INIfile write !");
        return;
    }
    const std::string file = currentIniFile("write");
    if (file.empty()) return;
    if (!platform::writePrivateProfileString(file, words[2], words[3], words[1]))
        throw std::runtime_error("Unable to write to " + file);
}

}  // namespace varno::interp
