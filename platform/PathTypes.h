#pragma once
// The two forms a path takes here, as two types. The system keeps its text,
// paths included, in CP1255 (settings, lists, records, scripts); the file
// system names a file by its own bytes (UTF-8 on Linux, and whatever bytes
// another program wrote). A path in one form handed where the other is
// meant does not compile: toDisk (diskPath) and fromDisk below are the one
// conversion between them.
//
// Neither is made from a plain std::string without saying which it is
// (Cp1255Path::fromText, DiskPath::fromBytes), nor turns back into one
// without saying so (text(), bytes()).

#include <QString>

#include <compare>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace varno::platform {

// A path as the system's text: CP1255 bytes, "/" or "\" between folders.
class Cp1255Path {
public:
    Cp1255Path() = default;
    explicit Cp1255Path(std::string text) : m_text(std::move(text)) {}
    explicit Cp1255Path(std::string_view text) : m_text(text) {}
    explicit Cp1255Path(const char* text) : m_text(text) {}
    // A path the system keeps as text (a setting, a list row, a record).
    static Cp1255Path fromText(std::string_view text) { return Cp1255Path(text); }

    const std::string& text() const { return m_text; }
    bool empty() const { return m_text.empty(); }
    auto operator<=>(const Cp1255Path&) const = default;

private:
    std::string m_text;
};

// A path as the file system names it: the bytes handed to open(2) and read
// back from a listing.
class DiskPath {
public:
    DiskPath() = default;
    explicit DiskPath(std::string bytes) : m_bytes(std::move(bytes)) {}
    // A path as the file system gave it (a listing, /proc, a mount).
    static DiskPath fromBytes(std::string bytes) { return DiskPath(std::move(bytes)); }

    const std::string& bytes() const { return m_bytes; }
    const char* c_str() const { return m_bytes.c_str(); }
    bool empty() const { return m_bytes.empty(); }
    std::filesystem::path fs() const { return std::filesystem::path(m_bytes); }
    // For Qt's file classes (QFileInfo, QDir, QFile).
    QString qt() const;
    // The entry `name` of this folder, `name` as a listing gives it.
    DiskPath operator/(std::string_view name) const;
    auto operator<=>(const DiskPath&) const = default;

private:
    std::string m_bytes;
};

// The file system's bytes for a path kept as text. ASCII passes unchanged.
DiskPath toDisk(const Cp1255Path& path);
// The same, under the name the callers that hand the bytes straight to the
// OS use; diskPathQ gives them for Qt's file classes (QFileInfo, QDir, QFile).
DiskPath diskPath(const Cp1255Path& path);
QString diskPathQ(const Cp1255Path& path);
// The text for a path the file system gave; bytes CP1255 cannot hold
// (a name another program wrote) become "?".
Cp1255Path fromDisk(const DiskPath& path);

}  // namespace varno::platform
