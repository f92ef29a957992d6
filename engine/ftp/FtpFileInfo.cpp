#include "engine/ftp/FtpFileInfo.h"

#include "platform/Paths.h"

#include <stdexcept>

namespace varno::ftp {

namespace {

unsigned char lowerByte(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + 32) : u;
}

std::size_t nameHash(std::string_view name) {
    std::size_t hash = 1469598103934665603ULL;
    for (const char c : name) {
        hash ^= lowerByte(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerByte(a[i]) != lowerByte(b[i]))
            return false;
    return true;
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
    m_slots.clear();
    m_hashes.clear();
    m_indexed = 0;
}

int TMFtpFileInfoList::findPosition(std::string_view name, std::size_t hash, std::size_t& slot) const {
    if (m_slots.empty()) {
        slot = 0;
        return -1;
    }
    const std::size_t mask = m_slots.size() - 1;
    const auto shortHash = static_cast<std::uint32_t>(hash);
    for (slot = shortHash & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t entry = m_slots[slot];
        if (entry == 0)
            return -1;
        const int position = static_cast<int>(entry - 1);
        if (m_hashes[entry - 1] == shortHash && sameName(Item(position).FileName, name))
            return position;
    }
}

void TMFtpFileInfoList::rebuildIndex(std::size_t wanted) {
    std::size_t size = 16;
    while (size < wanted)
        size *= 2;
    std::vector<std::uint32_t> old;
    old.swap(m_slots);
    m_slots.assign(size, 0);
    const std::size_t mask = size - 1;
    for (const std::uint32_t entry : old) {
        if (entry == 0)
            continue;
        // The kept hash, so that no entry is read again.
        std::size_t slot = m_hashes[entry - 1] & mask;
        while (m_slots[slot] != 0)
            slot = (slot + 1) & mask;
        m_slots[slot] = entry;
    }
}

void TMFtpFileInfoList::Add(std::string_view fileName, std::string_view attributes, std::string_view date,
                            std::string_view size, std::string_view link, std::string_view description,
                            std::string_view version) {
    // A name listed again is kept too; IndexOf finds its first place.
    if (!AddIfNew(fileName, attributes, date, size, link, description, version))
        append(fileName, attributes, date, size, link, description, version);
}

bool TMFtpFileInfoList::AddIfNew(std::string_view fileName, std::string_view attributes, std::string_view date,
                                 std::string_view size, std::string_view link, std::string_view description,
                                 std::string_view version) {
    // At most half the slots in use.
    if ((m_indexed + 1) * 2 > m_slots.size())
        rebuildIndex((m_indexed + 1) * 4);
    const std::size_t hash = nameHash(fileName);
    std::size_t slot = 0;
    if (findPosition(fileName, hash, slot) >= 0)
        return false;
    append(fileName, attributes, date, size, link, description, version);
    m_slots[slot] = static_cast<std::uint32_t>(m_count);
    ++m_indexed;
    return true;
}

void TMFtpFileInfoList::append(std::string_view fileName, std::string_view attributes, std::string_view date,
                               std::string_view size, std::string_view link, std::string_view description,
                               std::string_view version) {
    if (m_blocks.empty() || m_blocks.back().size() == static_cast<std::size_t>(kBlock))
        m_blocks.emplace_back().reserve(kBlock);
    MFtpFileInfo& info = m_blocks.back().emplace_back();
    m_hashes.push_back(static_cast<std::uint32_t>(nameHash(fileName)));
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
    std::size_t slot = 0;
    return findPosition(name, nameHash(name), slot);
}

void TMFtpFileInfoList::Assign(const TMFtpFileInfoList& other) {
    if (&other != this) {
        m_blocks = other.m_blocks;
        m_count = other.m_count;
        m_slots = other.m_slots;
        m_hashes = other.m_hashes;
        m_indexed = other.m_indexed;
    }
}

void TMFtpFileInfoList::TakeFrom(TMFtpFileInfoList& other) {
    if (&other == this)
        return;
    m_blocks = std::move(other.m_blocks);
    m_count = other.m_count;
    m_slots = std::move(other.m_slots);
    m_hashes = std::move(other.m_hashes);
    m_indexed = other.m_indexed;
    other.Clear();
}

TFiles::TFiles(const MFtpFileInfo& info) : m_info(info) {
    const bool folder = !info.Attributes.empty() && (info.Attributes[0] == 'd' || info.Attributes[0] == 'D');
    m_info.IsFile = folder ? 0 : 1;
}

} // namespace varno::ftp
