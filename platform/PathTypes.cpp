/*
 * Converts paths between CP1255 text and the disk's UTF-8 bytes, with toDisk and fromDisk doing
 * the work for the other forms.
 */
#include "platform/PathTypes.h"

#include "platform/Cp1255.h"

namespace varno::platform {

QString DiskPath::qt() const { return QString::fromUtf8(m_bytes.data(), static_cast<qsizetype>(m_bytes.size())); }

DiskPath DiskPath::operator/(std::string_view name) const {
    // No separator is put before the name here, as that would make it a path from the root.
    if (m_bytes.empty()) return DiskPath(std::string(name));
    std::string joined = m_bytes;
    if (joined.back() != '/') joined += '/';
    joined += name;
    return DiskPath(std::move(joined));
}

DiskPath toDisk(const Cp1255Path& path) { return DiskPath(cp1255ToUtf8(path.text())); }

DiskPath diskPath(const Cp1255Path& path) { return toDisk(path); }

QString diskPathQ(const Cp1255Path& path) { return toDisk(path).qt(); }

Cp1255Path fromDisk(const DiskPath& path) { return Cp1255Path(utf8ToCp1255(path.bytes())); }

}  // namespace varno::platform
