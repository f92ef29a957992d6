/*
 * Keeps an INI file as its raw lines and answers each lookup by scanning them, so no index has to
 * follow an edit. A lookup has two steps: findSection gives the line range of the first matching
 * header, then findKey searches inside that range. Edits change the lines in memory and set the
 * modified flag; save() alone writes them to disk. Once a load has failed on an existing file,
 * save() refuses until a reload finds the file readable or gone.
 */
#include "platform/IniFile.h"

#include "platform/Paths.h"
#include "platform/SmallText.h"
#include "platform/TextFile.h"

#include <climits>

namespace varno::platform {
namespace {

bool isComment(std::string_view trimmed) { return !trimmed.empty() && trimmed.front() == ';'; }

// The section name when the line is a header.
bool sectionName(std::string_view line, std::string_view& name) {
    const std::string_view t = trimView(line);
    if (t.empty() || t.front() != '[')
        return false;
    const size_t close = t.find(']');
    // A header without its closing bracket still counts: "[Main" gives "Main". Text after the
    // bracket is ignored.
    name = trimView(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return true;
}

// Key and raw (trimmed) value when the line is a key line.
bool keyValue(std::string_view line, std::string_view& key, std::string_view& value) {
    const std::string_view t = trimView(line);
    if (t.empty() || isComment(t) || t.front() == '[')
        return false;
    // The first "=" splits the line, so "a=b=c" gives the key "a" and the value "b=c". A ";"
    // further along belongs to the value.
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos)
        return false;
    key = trimView(t.substr(0, eq));
    value = trimView(t.substr(eq + 1));
    return !key.empty();
}

// A break left inside a stored line would split it in two at the next load. Each break character
// becomes one blank, so CR LF gives two.
std::string oneLine(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c == '\r' || c == '\n')
            c = ' ';
    return s;
}

} // namespace

// The result of reload() is dropped here: an unreadable file looks empty to readers and shows
// itself when save() returns false.
IniFile::IniFile(std::string path) : m_path(std::move(path)) { reload(); }

bool IniFile::reload() {
    m_lines.clear();
    m_modified = false;
    if (auto content = readFile(m_path)) {
        m_lines = splitLines(*content);
        m_unreadable = false;
    } else {
        m_unreadable = pathExists(m_path);
    }
    return !m_unreadable;
}

IniFile::Located IniFile::findSection(std::string_view section) const {
    Located loc;
    const std::string_view wanted = trimView(section);
    for (size_t i = 0; i < m_lines.size(); ++i) {
        std::string_view name;
        if (!sectionName(m_lines[i], name))
            continue;
        // Any header ends the section found, even one repeating its name. With "[A]", "x=1",
        // "[B]", a search for A gives header 0 and end 2.
        if (loc.found) {
            loc.end = i;
            return loc;
        }
        if (equalsNoCase(name, wanted)) {
            loc.found = true;
            loc.header = i;
        }
    }
    loc.end = m_lines.size();
    return loc;
}

size_t IniFile::findKey(const Located& sec, std::string_view key) const {
    if (!sec.found)
        return std::string::npos;
    const std::string_view wanted = trimView(key);
    for (size_t i = sec.header + 1; i < sec.end; ++i) {
        std::string_view k, v;
        if (keyValue(m_lines[i], k, v) && equalsNoCase(k, wanted))
            return i;
    }
    return std::string::npos;
}

std::string IniFile::readString(std::string_view section, std::string_view key, std::string_view defaultValue) const {
    const size_t line = findKey(findSection(section), key);
    if (line == std::string::npos)
        return std::string(defaultValue);
    std::string_view k, v;
    // This cannot fail, as findKey returns only lines that keyValue accepted.
    keyValue(m_lines[line], k, v);
    // The size check leaves a lone quote as it is. One pair at most is taken off.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

bool IniFile::hasKey(std::string_view section, std::string_view key) const {
    return findKey(findSection(section), key) != std::string::npos;
}

int IniFile::readInt(std::string_view section, std::string_view key, int defaultValue) const {
    if (!hasKey(section, key))
        return defaultValue;
    const std::string value = readString(section, key);
    size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+'))
        negative = value[i++] == '-';
    // A sign alone, or text such as "abc", gives the default, while "12px" goes on and gives 12.
    if (i >= value.size() || value[i] < '0' || value[i] > '9')
        return defaultValue;
    long long n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        n = n * 10 + (value[i] - '0');
        // Holding n at INT_MAX + 1 keeps a long row of digits from overflowing, yet leaves room
        // for INT_MIN: "-99999999999" stops at 2147483648 and is negated to -2147483648. Without
        // the sign, the check below lowers it to 2147483647.
        if (n > static_cast<long long>(INT_MAX) + 1)
            n = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        n = -n;
    if (n > INT_MAX)
        n = INT_MAX;
    return static_cast<int>(n);
}

void IniFile::writeString(std::string_view section, std::string_view key, std::string_view value) {
    const std::string sec = oneLine(trimView(section));
    const std::string k = oneLine(trimView(key));
    const std::string line = k + "=" + oneLine(value);
    m_modified = true;
    const Located loc = findSection(sec);
    if (!loc.found) {
        m_lines.push_back("[" + sec + "]");
        m_lines.push_back(line);
        return;
    }
    if (const size_t at = findKey(loc, k); at != std::string::npos) {
        // The whole line is replaced, so the key takes the caller's spelling: "Name = a" becomes
        // "name=b".
        m_lines[at] = line;
        return;
    }
    // After the section's last non-blank line, so a blank line before the next section stays.
    size_t insertAt = loc.header + 1;
    // With the header at 0, a key at 1, a blank at 2 and the next header at 3, the new line goes
    // in at 2. A section of blanks only gets it right after its header.
    for (size_t i = loc.header + 1; i < loc.end; ++i)
        if (!trimView(m_lines[i]).empty())
            insertAt = i + 1;
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt), line);
}

void IniFile::addSection(std::string_view section) {
    const std::string sec = oneLine(trimView(section));
    if (findSection(sec).found)
        return;
    m_lines.push_back("[" + sec + "]");
    m_modified = true;
}

void IniFile::eraseKey(std::string_view section, std::string_view key) {
    const size_t at = findKey(findSection(section), key);
    if (at == std::string::npos)
        return;
    m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(at));
    m_modified = true;
}

void IniFile::eraseSection(std::string_view section) {
    const Located loc = findSection(section);
    if (!loc.found)
        return;
    // Everything up to the next header goes, including comments and blank lines standing just
    // above that header.
    m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(loc.header),
                  m_lines.begin() + static_cast<std::ptrdiff_t>(loc.end));
    m_modified = true;
}

std::vector<std::string> IniFile::sections() const {
    std::vector<std::string> result;
    for (const auto& line : m_lines) {
        std::string_view name;
        if (!sectionName(line, name))
            continue;
        bool seen = false;
        // Names differing only in ASCII case count as one; the first spelling is kept, in file
        // order.
        for (const auto& s : result)
            seen = seen || equalsNoCase(s, name);
        if (!seen)
            result.emplace_back(name);
    }
    return result;
}

std::vector<std::string> IniFile::keys(std::string_view section) const {
    std::vector<std::string> result;
    const Located loc = findSection(section);
    if (!loc.found)
        return result;
    for (size_t i = loc.header + 1; i < loc.end; ++i) {
        std::string_view k, v;
        if (!keyValue(m_lines[i], k, v))
            continue;
        bool seen = false;
        for (const auto& s : result)
            seen = seen || equalsNoCase(s, k);
        if (!seen)
            result.emplace_back(k);
    }
    return result;
}

bool IniFile::save() {
    if (m_unreadable)
        return false; // its content was never seen: replacing it would lose it
    std::string bytes;
    for (const auto& line : m_lines) {
        bytes += line;
        bytes += "\r\n";
    }
    // On failure the modified flag stays set and the lines stay in memory, so save() can be called
    // again.
    if (!writeFileAtomic(m_path, bytes, m_ownerOnly))
        return false;
    m_modified = false;
    return true;
}

std::string getPrivateProfileString(const std::string& file, std::string_view section, std::string_view key,
                                    std::string_view defaultValue) {
    return IniFile(file).readString(section, key, defaultValue);
}

bool writePrivateProfileString(const std::string& file, std::string_view section, std::string_view key,
                               std::string_view value) {
    IniFile ini(file);
    ini.writeString(section, key, value);
    return ini.save();
}

} // namespace varno::platform
