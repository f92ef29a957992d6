#include "engine/ftp/FtpFileInfo.h"

#include "platform/Paths.h"

#include <algorithm>
#include <cstring>
#include <new>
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

// Compares as sameName tells equal names: byte by byte, ASCII letters without case.
bool beforeName(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char x = lowerByte(a[i]);
        const unsigned char y = lowerByte(b[i]);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

// Reserves room for `needed` elements. A store whose block is large grows
// eight-fold rather than two-fold: such blocks are mapped, so room not yet
// written costs address space only, and each move of a long listing's
// store copies it and touches fresh pages. Where the larger room cannot be
// had, the usual doubling.
// `capacity` is the room the store had (the old store's, for a new one that
// takes its place).
template <class Store>
void makeRoom(Store& store, std::size_t needed, std::size_t capacity) {
    if (needed <= store.capacity())
        return;
    if (capacity * sizeof(typename Store::value_type) >= (2u << 20)) {
        try {
            store.reserve(std::max(capacity * 8, needed));
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    store.reserve(std::max(capacity * 2, needed));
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
    m_rising = true;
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
        const Slot here = m_slots[slot];
        if (here.entry == 0)
            return -1;
        if (here.hash == hash && sameName(nameOf(m_entries[here.entry - 1]), name))
            return static_cast<int>(here.entry - 1);
    }
}

void TMFtpFileInfoList::rebuildIndex(std::size_t wanted) {
    std::size_t size = 16;
    while (size < wanted)
        size *= 2;
    auto old = std::move(m_slots);
    m_slots.assign(size, Slot{});  // a moved-from vector is left empty
    const std::size_t mask = size - 1;
    for (const Slot kept : old) {
        if (kept.entry == 0)
            continue;
        // The kept hash, so that no name is read again.
        std::size_t slot = kept.hash & mask;
        while (m_slots[slot].entry != 0)
            slot = (slot + 1) & mask;
        m_slots[slot] = kept;
    }
}

void TMFtpFileInfoList::startIndex() {
    m_rising = false;
    m_indexed = m_entries.size();
    std::size_t size = 16;
    while (size < (m_indexed + 1) * 4)
        size *= 2;
    m_slots.assign(size, Slot{});
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; i < m_indexed; ++i) {
        // Every name so far is a name of its own: each goes into its slot.
        const auto hash = static_cast<std::uint32_t>(nameHash(nameOf(m_entries[i])));
        std::size_t slot = hash & mask;
        while (m_slots[slot].entry != 0)
            slot = (slot + 1) & mask;
        m_slots[slot] = Slot{static_cast<std::uint32_t>(i + 1), hash};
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
    if (m_rising) {
        if (m_entries.empty() || beforeName(nameOf(m_entries.back()), fileName)) {
            append(fileName, attributes, date, size, link, description, version);
            return true;
        }
        startIndex();
    }
    // At most half the slots in use.
    if ((m_indexed + 1) * 2 > m_slots.size())
        rebuildIndex((m_indexed + 1) * 4);
    const auto hash = static_cast<std::uint32_t>(nameHash(fileName));
    std::size_t slot = 0;
    if (findPosition(fileName, hash, slot) >= 0)
        return false;
    append(fileName, attributes, date, size, link, description, version);
    m_slots[slot] = Slot{static_cast<std::uint32_t>(m_entries.size()), hash};
    ++m_indexed;
    return true;
}

void TMFtpFileInfoList::append(std::string_view fileName, std::string_view attributes, std::string_view date,
                               std::string_view size, std::string_view link, std::string_view description,
                               std::string_view version) {
    if (m_entries.size() >= UINT32_MAX - 1)
        throw std::length_error("Too many entries in one listing");
    Packed entry;
    entry.at = m_text.size();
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
        makeRoom(grown, m_text.size() + total, m_text.capacity());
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
    makeRoom(m_entries, m_entries.size() + 1, m_entries.capacity());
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
    if (m_rising) {
        const auto found = std::partition_point(m_entries.begin(), m_entries.end(),
                                                [&](const Packed& entry) { return beforeName(nameOf(entry), name); });
        return found != m_entries.end() && sameName(nameOf(*found), name) ? static_cast<int>(found - m_entries.begin())
                                                                           : -1;
    }
    std::size_t slot = 0;
    return findPosition(name, static_cast<std::uint32_t>(nameHash(name)), slot);
}

void TMFtpFileInfoList::Assign(const TMFtpFileInfoList& other) {
    if (&other != this) {
        m_entries = other.m_entries;
        m_text = other.m_text;
        m_slots = other.m_slots;
        m_indexed = other.m_indexed;
        m_rising = other.m_rising;
    }
}

void TMFtpFileInfoList::TakeFrom(TMFtpFileInfoList& other) {
    if (&other == this)
        return;
    m_entries = std::move(other.m_entries);
    m_text = std::move(other.m_text);
    m_slots = std::move(other.m_slots);
    m_indexed = other.m_indexed;
    m_rising = other.m_rising;
    other.Clear();
}

TFiles::TFiles(const MFtpFileInfo& info) : m_info(info) {
    const bool folder = !info.Attributes.empty() && (info.Attributes[0] == 'd' || info.Attributes[0] == 'D');
    m_info.IsFile = folder ? 0 : 1;
}

} // namespace varno::ftp
