#include "engine/ftp/FtpFileInfo.h"

#include "platform/Paths.h"

#include <stdexcept>

namespace varno::ftp {

bool operator==(const MFtpFileInfo& a, const MFtpFileInfo& b) {
    return a.Attributes == b.Attributes && a.Date == b.Date && a.Extra == b.Extra &&
           a.Description == b.Description && a.FileName == b.FileName && a.Size == b.Size &&
           a.Link == b.Link && a.Version == b.Version && a.IsFile == b.IsFile;
}

void TMFtpFileInfoList::Clear() {
    m_items.clear();
}

void TMFtpFileInfoList::Add(std::string_view fileName, std::string_view attributes, std::string_view date,
                            std::string_view size, std::string_view link, std::string_view description,
                            std::string_view version) {
    MFtpFileInfo info;
    info.FileName = fileName;
    info.Attributes = attributes;
    info.Date = date;
    for (const char c : size)
        if (c >= '0' && c <= '9')
            info.Size += c;
    info.Link = link;
    info.Description = description;
    info.Version = version;
    m_items.push_back(std::move(info));
}

MFtpFileInfo TMFtpFileInfoList::GetItem(int index) const {
    if (index < 0 || index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return m_items[static_cast<std::size_t>(index)];
}

int TMFtpFileInfoList::IndexOf(std::string_view name) const {
    for (std::size_t i = 0; i < m_items.size(); ++i)
        if (platform::equalsNoCase(m_items[i].FileName, name))
            return static_cast<int>(i);
    return -1;
}

void TMFtpFileInfoList::Assign(const TMFtpFileInfoList& other) {
    if (&other != this)
        m_items = other.m_items;
}

TFiles::TFiles(const MFtpFileInfo& info) : m_info(info) {
    const bool folder = !info.Attributes.empty() && (info.Attributes[0] == 'd' || info.Attributes[0] == 'D');
    m_info.IsFile = folder ? 0 : 1;
}

} // namespace varno::ftp
