#include "engine/ftp/FtpFileInfo.h"

#include "platform/Paths.h"

#include <stdexcept>

namespace varno::ftp {

namespace {

std::string lowerKey(std::string_view name) {
    std::string key(name);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

} // namespace

bool operator==(const MFtpFileInfo& a, const MFtpFileInfo& b) {
    return a.Attributes == b.Attributes && a.Date == b.Date && a.Extra == b.Extra &&
           a.Description == b.Description && a.FileName == b.FileName && a.Size == b.Size &&
           a.Link == b.Link && a.Version == b.Version && a.IsFile == b.IsFile;
}

void TMFtpFileInfoList::Clear() {
    m_blocks.clear();
    m_count = 0;
    m_positions.clear();
}

void TMFtpFileInfoList::Add(std::string_view fileName, std::string_view attributes, std::string_view date,
                            std::string_view size, std::string_view link, std::string_view description,
                            std::string_view version) {
    m_positions.try_emplace(lowerKey(fileName), m_count);
    append(fileName, attributes, date, size, link, description, version);
}

bool TMFtpFileInfoList::AddIfNew(std::string_view fileName, std::string_view attributes, std::string_view date,
                                 std::string_view size, std::string_view link, std::string_view description,
                                 std::string_view version) {
    if (!m_positions.try_emplace(lowerKey(fileName), m_count).second)
        return false;
    append(fileName, attributes, date, size, link, description, version);
    return true;
}

void TMFtpFileInfoList::append(std::string_view fileName, std::string_view attributes, std::string_view date,
                               std::string_view size, std::string_view link, std::string_view description,
                               std::string_view version) {
    if (m_blocks.empty() || m_blocks.back().size() == static_cast<std::size_t>(kBlock))
        m_blocks.emplace_back().reserve(kBlock);
    MFtpFileInfo& info = m_blocks.back().emplace_back();
    ++m_count;
    info.FileName = fileName;
    info.Attributes = attributes;
    info.Date = date;
    for (const char c : size)
        if (c >= '0' && c <= '9')
            info.Size += c;
    info.Link = link;
    info.Description = description;
    info.Version = version;
}

MFtpFileInfo TMFtpFileInfoList::GetItem(int index) const {
    return Item(index);
}

const MFtpFileInfo& TMFtpFileInfoList::Item(int index) const {
    if (index < 0 || index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return m_blocks[static_cast<std::size_t>(index / kBlock)][static_cast<std::size_t>(index % kBlock)];
}

int TMFtpFileInfoList::IndexOf(std::string_view name) const {
    const auto found = m_positions.find(lowerKey(name));
    return found == m_positions.end() ? -1 : found->second;
}

void TMFtpFileInfoList::Assign(const TMFtpFileInfoList& other) {
    if (&other != this) {
        m_blocks = other.m_blocks;
        m_count = other.m_count;
        m_positions = other.m_positions;
    }
}

void TMFtpFileInfoList::TakeFrom(TMFtpFileInfoList& other) {
    if (&other == this)
        return;
    m_blocks = std::move(other.m_blocks);
    m_count = other.m_count;
    m_positions = std::move(other.m_positions);
    other.Clear();
}

TFiles::TFiles(const MFtpFileInfo& info) : m_info(info) {
    const bool folder = !info.Attributes.empty() && (info.Attributes[0] == 'd' || info.Attributes[0] == 'D');
    m_info.IsFile = folder ? 0 : 1;
}

} // namespace varno::ftp
