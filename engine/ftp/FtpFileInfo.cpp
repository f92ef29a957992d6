#include "engine/ftp/FtpFileInfo.h"

#include "platform/Paths.h"

#include <algorithm>
#include <cstring>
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
    m_entries.clear();
    m_text.clear();
    m_slots.clear();
    m_indexed = 0;
}

std::string_view TMFtpFileInfoList::nameOf(const Packed& entry) const {
    return {m_text.data() + entry.at, entry.length[fName]};  // the name comes first
}

int TMFtpFileInfoList::findPosition(std::string_view name, std::uint32_t hash, std::size_t& slot) const {
    if (m_slots.empty()) {
        slot = 0;
        return -1;
    }
    const std::size_t mask = m_slots.size() - 1;
    for (slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t entry = m_slots[slot];
        if (entry == 0)
            return -1;
        const Packed& packed = m_entries[entry - 1];
        if (packed.hash == hash && sameName(nameOf(packed), name))
            return static_cast<int>(entry - 1);
    }
}

void TMFtpFileInfoList::rebuildIndex(std::size_t wanted) {
    std::size_t size = 16;
    while (size < wanted)
        size *= 2;
    auto old = std::move(m_slots);
    m_slots.assign(size, 0);  // a moved-from vector is left empty
    const std::size_t mask = size - 1;
    for (const std::uint32_t entry : old) {
        if (entry == 0)
            continue;
        // The kept hash, so that no name is read again.
        std::size_t slot = m_entries[entry - 1].hash & mask;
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
        append(fileName, attributes, date, size, link, description, version,
               static_cast<std::uint32_t>(nameHash(fileName)));
}

bool TMFtpFileInfoList::AddIfNew(std::string_view fileName, std::string_view attributes, std::string_view date,
                                 std::string_view size, std::string_view link, std::string_view description,
                                 std::string_view version) {
    // At most half the slots in use.
    if ((m_indexed + 1) * 2 > m_slots.size())
        rebuildIndex((m_indexed + 1) * 4);
    const auto hash = static_cast<std::uint32_t>(nameHash(fileName));
    std::size_t slot = 0;
    if (findPosition(fileName, hash, slot) >= 0)
        return false;
    append(fileName, attributes, date, size, link, description, version, hash);
    m_slots[slot] = static_cast<std::uint32_t>(m_entries.size());
    ++m_indexed;
    return true;
}

void TMFtpFileInfoList::append(std::string_view fileName, std::string_view attributes, std::string_view date,
                               std::string_view size, std::string_view link, std::string_view description,
                               std::string_view version, std::uint32_t hash) {
    if (m_entries.size() >= UINT32_MAX - 1)
        throw std::length_error("Too many entries in one listing");
    Packed entry;
    entry.at = m_text.size();
    entry.hash = hash;
    for (const std::string_view field : {fileName, attributes, date, size, link, description, version})
        if (field.size() > UINT32_MAX)
            throw std::length_error("Listing field too long");
    std::uint32_t digits = 0;
    for (const char c : size)
        digits += c >= '0' && c <= '9' ? 1 : 0;
    const std::size_t total = fileName.size() + attributes.size() + date.size() + digits + link.size() +
                              description.size() + version.size();
    // The fields may be views of this very list: when the store must grow,
    // a larger one takes the old text and the new fields before the old
    // one goes.
    TextStore grown;
    TextStore* store = &m_text;
    if (m_text.size() + total > m_text.capacity()) {
        grown.reserve(std::max(m_text.capacity() * 2, m_text.size() + total));
        grown.assign(m_text.begin(), m_text.end());
        store = &grown;
    }
    store->resize(store->size() + total);
    char* out = store->data() + entry.at;
    const auto put = [&](Field which, std::string_view text) {
        if (!text.empty())
            std::memcpy(out, text.data(), text.size());
        out += text.size();
        entry.length[which] = static_cast<std::uint32_t>(text.size());
    };
    put(fName, fileName);
    put(fAttributes, attributes);
    put(fDate, date);
    for (const char c : size)
        if (c >= '0' && c <= '9')
            *out++ = c;
    entry.length[fSize] = digits;
    put(fLink, link);
    put(fDescription, description);
    put(fVersion, version);
    if (store == &grown)
        m_text.swap(grown);
    m_entries.push_back(entry);
}

MFtpFileInfo TMFtpFileInfoList::GetItem(int index) const {
    const MFtpFileInfoView view = Item(index);
    MFtpFileInfo info;
    info.Attributes = view.Attributes;
    info.Date = view.Date;
    info.Description = view.Description;
    info.FileName = view.FileName;
    info.Size = view.Size;
    info.Link = view.Link;
    info.Version = view.Version;
    return info;
}

MFtpFileInfoView TMFtpFileInfoList::Item(int index) const {
    if (index < 0 || index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    const Packed& entry = m_entries[static_cast<std::size_t>(index)];
    MFtpFileInfoView view;
    const char* at = m_text.data() + entry.at;
    const auto next = [&](Field which) {
        const std::string_view text(at, entry.length[which]);
        at += entry.length[which];
        return text;
    };
    view.FileName = next(fName);
    view.Attributes = next(fAttributes);
    view.Date = next(fDate);
    view.Size = next(fSize);
    view.Link = next(fLink);
    view.Description = next(fDescription);
    view.Version = next(fVersion);
    return view;
}

int TMFtpFileInfoList::IndexOf(std::string_view name) const {
    std::size_t slot = 0;
    return findPosition(name, static_cast<std::uint32_t>(nameHash(name)), slot);
}

void TMFtpFileInfoList::Assign(const TMFtpFileInfoList& other) {
    if (&other != this) {
        m_entries = other.m_entries;
        m_text = other.m_text;
        m_slots = other.m_slots;
        m_indexed = other.m_indexed;
    }
}

void TMFtpFileInfoList::TakeFrom(TMFtpFileInfoList& other) {
    if (&other == this)
        return;
    m_entries = std::move(other.m_entries);
    m_text = std::move(other.m_text);
    m_slots = std::move(other.m_slots);
    m_indexed = other.m_indexed;
    other.Clear();
}

TFiles::TFiles(const MFtpFileInfo& info) : m_info(info) {
    const bool folder = !info.Attributes.empty() && (info.Attributes[0] == 'd' || info.Attributes[0] == 'D');
    m_info.IsFile = folder ? 0 : 1;
}

} // namespace varno::ftp
