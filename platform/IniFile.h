#pragma once
// INI files as Windows' profile-string functions read and write them, kept
// in CP1255 with CR LF:
// - section and key names compare without regard to ASCII case;
// - blanks around names and values are trimmed;
// - of duplicate keys (or sections) the first wins;
// - a value enclosed in a pair of double quotes loses them on read;
// - lines starting with ";" are comments; lines before the first section are ignored;
// - a missing file reads as empty.
// Writing keeps every other line as it was; a key for a missing section
// appends the section. save() replaces the file atomically.

#include <string>
#include <string_view>
#include <vector>

namespace varno::platform {

class IniFile {
public:
    explicit IniFile(std::string path);

    const std::string& path() const { return m_path; }

    std::string readString(std::string_view section, std::string_view key, std::string_view defaultValue = {}) const;
    // The leading whole number of the value (optional sign); the default when
    // the key is missing or its value does not start with a number.
    int readInt(std::string_view section, std::string_view key, int defaultValue = 0) const;
    bool hasKey(std::string_view section, std::string_view key) const;

    // Line breaks in section, key or value become blanks, so one write is one line.
    void writeString(std::string_view section, std::string_view key, std::string_view value);
    // An empty section of that name, unless one exists.
    void addSection(std::string_view section);
    void eraseKey(std::string_view section, std::string_view key);
    void eraseSection(std::string_view section);

    std::vector<std::string> sections() const;
    std::vector<std::string> keys(std::string_view section) const;

    // A file that holds a secret: save() creates or keeps it readable by its owner only.
    void setOwnerOnly(bool ownerOnly) { m_ownerOnly = ownerOnly; }

    // Writes the lines back (CR LF); false when the file could not be replaced,
    // or when it exists but could not be read (its content would be lost).
    bool save();
    // Reads the file again, dropping unsaved changes. A missing file gives an
    // empty one; false when the file exists but cannot be read.
    bool reload();

    bool isModified() const { return m_modified; }

private:
    struct Located {
        size_t header = 0; // index of the section header line
        size_t end = 0;    // one past the section's last line
        bool found = false;
    };
    Located findSection(std::string_view section) const;
    // Index of the key's line within the section, or npos.
    size_t findKey(const Located& sec, std::string_view key) const;

    std::string m_path;
    std::vector<std::string> m_lines;
    bool m_ownerOnly = false;
    bool m_modified = false;
    bool m_unreadable = false;
};

// One-call forms: load, read or modify, save.
std::string getPrivateProfileString(const std::string& file, std::string_view section, std::string_view key,
                                    std::string_view defaultValue);
bool writePrivateProfileString(const std::string& file, std::string_view section, std::string_view key,
                               std::string_view value);

} // namespace varno::platform
