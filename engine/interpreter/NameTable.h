#pragma once
// A table of names without regard to (ASCII) case. The entries lie side by
// side and a flat table of slots finds them, so that a command that makes
// hundreds of thousands of names (a long listing) neither allocates a node
// for each nor walks a chain of them to free them. A table of text values
// (std::string_view) keeps them in its own store beside the names.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/LargeBlocks.h"

namespace varno::interp {

inline unsigned char LowerNameByte(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + 32) : u;
}

// Hashing and equality of names without regard to (ASCII) case.
struct NoCaseHash {
    std::size_t operator()(std::string_view name) const {
        // FNV-1a over the lower-cased bytes.
        std::size_t hash = 1469598103934665603ULL;
        for (char c : name) {
            hash ^= LowerNameByte(c);
            hash *= 1099511628211ULL;
        }
        return hash;
    }
    using is_transparent = void;
};
struct NoCaseEqual {
    bool operator()(std::string_view a, std::string_view b) const {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (LowerNameByte(a[i]) != LowerNameByte(b[i])) return false;
        return true;
    }
    using is_transparent = void;
};

template <class Value>
class BasicNameTable {
public:
    const Value* find(std::string_view name) const {
        if (m_live == 0) return nullptr;
        bool found = false;
        const std::size_t at = slotOf(name, NoCaseHash{}(name), found);
        return found ? &m_entries[m_slots[at] - 1].value : nullptr;
    }
    Value* find(std::string_view name) { return const_cast<Value*>(std::as_const(*this).find(name)); }

    // Sets the value of the name, adding the name when it is new.
    template <class V>
    void set(std::string_view name, V&& value) {
        bool added = false;
        Entry& entry = entryFor(name, added);
        if constexpr (kTextInStore) {
            // A text value lies in the store beside the names; the one it
            // replaces is left there as removed bytes.
            const std::string_view old = entry.value;
            entry.value = keep(std::string_view(value));
            if (!added) noteRemoved(old.size());
        } else {
            entry.value = std::forward<V>(value);
        }
    }

    // The value of the name, added with an empty value when it is new
    // (added tells which). Not for a table whose values lie in the store.
    Value& findOrAdd(std::string_view name, bool& added) requires(!std::is_same_v<Value, std::string_view>) {
        return entryFor(name, added).value;
    }

    void erase(std::string_view name) {
        if (m_live == 0) return;
        bool found = false;
        const std::size_t at = slotOf(name, NoCaseHash{}(name), found);
        if (!found) return;
        const std::uint32_t number = m_slots[at] - 1;
        m_slots[at] = kRemoved;
        Entry& entry = m_entries[number];
        std::size_t removed = entry.name.size();
        if constexpr (kTextInStore) removed += entry.value.size();
        entry.name = {};
        entry.value = Value();
        entry.live = false;
        m_freeEntries.push_back(number);
        --m_live;
        noteRemoved(removed);
    }

    void clear() {
        m_slots.clear();
        m_entries.clear();
        m_freeEntries.clear();
        m_chunks.clear();
        m_chunkUsed = m_chunkSize = 0;
        m_fill = nullptr;
        m_keptBytes = m_removedBytes = 0;
        m_live = 0;
        m_usedSlots = 0;
    }

    // Room for this many names in all.
    void reserve(std::size_t names) {
        m_entries.reserve(names);
        // At most half the slots in use.
        if (names * 2 > m_slots.size()) rebuild(names * 2);
    }

    std::size_t size() const { return m_live; }

    // Calls visit(name, value) for every name in the table; visit must not
    // add or remove names.
    template <class Visit>
    void forEach(Visit&& visit) {
        for (Entry& entry : m_entries)
            if (entry.live) visit(entry.name, entry.value);
    }

private:
    // Text values kept in the name store rather than in strings of their own.
    static constexpr bool kTextInStore = std::is_same_v<Value, std::string_view>;

    struct Entry {
        std::string_view name;  // in the table's own name store
        Value value{};
        std::size_t hash = 0;
        bool live = false;
    };

    // The entry of the name, made (with an empty value) when it is new.
    Entry& entryFor(std::string_view name, bool& added) {
        if ((m_usedSlots + 1) * 2 > m_slots.size()) rebuild(std::max<std::size_t>(16, (m_live + 1) * 4));
        const std::size_t hash = NoCaseHash{}(name);
        bool found = false;
        const std::size_t at = slotOf(name, hash, found);
        added = !found;
        if (found) return m_entries[m_slots[at] - 1];
        std::uint32_t number;
        if (!m_freeEntries.empty()) {
            number = m_freeEntries.back();
            m_freeEntries.pop_back();
        } else {
            number = static_cast<std::uint32_t>(m_entries.size());
            m_entries.emplace_back();
        }
        Entry& entry = m_entries[number];
        entry.name = keep(name);
        entry.value = Value();
        entry.hash = hash;
        entry.live = true;
        if (m_slots[at] == kEmpty) ++m_usedSlots;
        m_slots[at] = number + 1;
        ++m_live;
        return entry;
    }

    // Bytes of removed names (and replaced text values) are left where they
    // are until they outweigh the bytes in use.
    void noteRemoved(std::size_t bytes) {
        m_removedBytes += bytes;
        if (m_removedBytes > kChunk && m_removedBytes > m_keptBytes - m_removedBytes) packNames();
    }

    static constexpr std::size_t kChunk = 64 * 1024;
    static constexpr std::size_t kFirstChunk = 1024;
    static constexpr std::size_t kLargestChunk = 4 * 1024 * 1024;

    // A copy of the name in the name store, which never moves what it holds.
    // Its chunks grow with the names kept (from 1 KiB up to 4 MiB), so a run
    // with a few dozen names takes little memory and a long run of names
    // fills a few large blocks rather than many small ones.
    std::string_view keep(std::string_view name) {
        if (name.empty()) return {};
        char* at;
        if (name.size() > kChunk / 4) {
            // A long name has a block of its own.
            at = m_chunks.emplace_back(name.size()).data();
        } else {
            if (m_chunkUsed + name.size() > m_chunkSize) {
                m_chunkSize = std::clamp<std::size_t>(std::max(m_keptBytes, name.size()), kFirstChunk, kLargestChunk);
                m_fill = m_chunks.emplace_back(m_chunkSize).data();
                m_chunkUsed = 0;
            }
            at = m_fill + m_chunkUsed;
            m_chunkUsed += name.size();
        }
        std::copy(name.begin(), name.end(), at);
        m_keptBytes += name.size();
        return {at, name.size()};
    }

    // Copies the names in use into a fresh store and lets the old one go.
    void packNames() {
        std::vector<platform::LargeBlock> old;
        old.swap(m_chunks);
        m_chunkUsed = m_chunkSize = 0;
        m_fill = nullptr;
        m_keptBytes = m_removedBytes = 0;
        for (Entry& entry : m_entries) {
            if (!entry.live) continue;
            entry.name = keep(entry.name);
            if constexpr (kTextInStore) entry.value = keep(entry.value);
        }
    }
    static constexpr std::uint32_t kEmpty = 0;
    static constexpr std::uint32_t kRemoved = UINT32_MAX;

    // Where the name is, or where it would go (the first removed slot on its
    // way, else the empty slot that ends it); found tells which.
    std::size_t slotOf(std::string_view name, std::size_t hash, bool& found) const {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t at = hash & mask;
        std::size_t firstRemoved = SIZE_MAX;
        for (;;) {
            const std::uint32_t slot = m_slots[at];
            if (slot == kEmpty) {
                found = false;
                return firstRemoved != SIZE_MAX ? firstRemoved : at;
            }
            if (slot == kRemoved) {
                if (firstRemoved == SIZE_MAX) firstRemoved = at;
            } else {
                const Entry& entry = m_entries[slot - 1];
                if (entry.hash == hash && NoCaseEqual{}(entry.name, name)) {
                    found = true;
                    return at;
                }
            }
            at = (at + 1) & mask;
        }
    }

    void rebuild(std::size_t wanted) {
        std::size_t size = 16;
        while (size < wanted) size *= 2;
        m_slots.assign(size, kEmpty);
        const std::size_t mask = size - 1;
        m_usedSlots = 0;
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            const Entry& entry = m_entries[i];
            if (!entry.live) continue;  // a removed entry waiting for reuse
            std::size_t at = entry.hash & mask;
            while (m_slots[at] != kEmpty) at = (at + 1) & mask;
            m_slots[at] = static_cast<std::uint32_t>(i + 1);
            ++m_usedSlots;
        }
    }

    std::vector<std::uint32_t, platform::LargeAllocator<std::uint32_t>> m_slots;  // entry number + 1, kEmpty or kRemoved
    std::vector<Entry, platform::LargeAllocator<Entry>> m_entries;
    std::vector<std::uint32_t> m_freeEntries;
    std::vector<platform::LargeBlock> m_chunks;
    std::size_t m_chunkUsed = 0;  // in the chunk being filled
    std::size_t m_chunkSize = 0;  // of the chunk being filled
    char* m_fill = nullptr;       // the chunk being filled
    std::size_t m_keptBytes = 0;
    std::size_t m_removedBytes = 0;
    std::size_t m_live = 0;
    std::size_t m_usedSlots = 0;  // live and removed
};

}  // namespace varno::interp
