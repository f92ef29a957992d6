#include "engine/interpreter/HistoryLog.h"

#include <algorithm>

#include "engine/interpreter/Variables.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

namespace varno::interp {

namespace {
// A secret this short is hidden only where it stands as a word of its own,
// so that it does not blank out parts of ordinary words.
constexpr std::size_t kShortSecret = 4;
constexpr std::string_view kHidden = "<hidden>";

bool isWordByte(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u >= 0x80;
}
}  // namespace

void HistoryLog::resetSwitches() {
    SkipCommandLog = SkipExecutionLog = SkipResultLog = false;
}

void HistoryLog::skipLogging() {
    HistoryOff = true;
    m_file.discard();
    if (!fileName().empty()) platform::removeFile(fileName());
}

bool HistoryLog::dropped(int level) const {
    return (level == LogCommand && SkipCommandLog) || (level == LogExecution && SkipExecutionLog) ||
           (level == LogResult && SkipResultLog);
}

void HistoryLog::addSecret(std::string_view value) {
    value = trimControlsView(value);
    // A value without a letter or digit (such as the "*" that stands for a
    // word passed elsewhere) would only blank out punctuation.
    if (value == kHidden || std::none_of(value.begin(), value.end(), isWordByte)) return;
    if (std::find(m_secrets.begin(), m_secrets.end(), value) != m_secrets.end()) return;
    m_secrets.emplace_back(value);
    // Longest first, so a secret that holds another is hidden whole.
    std::sort(m_secrets.begin(), m_secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string HistoryLog::maskSecrets(std::string_view text) const {
    std::string out(text);
    maskSecretsIn(out, 0);
    return out;
}

// Hides the secrets in `out` from `from` on; what stands before `from` is
// not looked at, and its last byte counts as the edge of a word when it is no
// letter or digit, as the start of the text does.
void HistoryLog::maskSecretsIn(std::string& out, std::size_t from) const {
    for (const std::string& secret : m_secrets) {
        std::size_t pos = from;
        while ((pos = out.find(secret, pos)) != std::string::npos) {
            const std::size_t end = pos + secret.size();
            const bool alone = (pos == 0 || !isWordByte(out[pos - 1])) && (end >= out.size() || !isWordByte(out[end]));
            if (secret.size() >= kShortSecret || alone) {
                out.replace(pos, secret.size(), kHidden);
                pos += kHidden.size();
            } else {
                pos = end;
            }
        }
    }
}

void HistoryLog::writeLine(std::string_view line) {
    if (HistoryOff || fileName().empty()) return;
    if (!m_file.appendLine(line)) HistoryOff = true;
}

void HistoryLog::flush() {
    if (HistoryOff || fileName().empty()) return;
    if (!m_file.flush()) HistoryOff = true;
}

void HistoryLog::LogMessage(int level, std::string_view text) {
    if (dropped(level)) return;
    // The line is made once: the prefix ends in a byte that is no part of a
    // word, so a secret at the text's start is hidden as it would be alone.
    std::string line(kPrefix);
    line += trimControlsView(text);
    maskSecretsIn(line, kPrefix.size());
    writeLine(line);
    m_window.push_back(std::move(line));
    while (m_window.size() > kWindowLines) m_window.pop_front();
    if (onWindowChanged) onWindowChanged();
}

void HistoryLog::WriteHistoryLine(int level, std::string_view text) {
    if (dropped(level) || HistoryOff || text.empty()) return;
    std::string trimmed = maskSecrets(trimControlsView(text));
    if (text.starts_with("STATUS:") || text.starts_with("SENT:") || text.starts_with("ERROR:")) {
        writeLine(trimmed);
    } else {
        writeLine(std::string(kPrefix) + trimmed);
    }
}

void HistoryLog::clearWindow() {
    m_window.clear();
    if (onWindowChanged) onWindowChanged();
}

}  // namespace varno::interp
