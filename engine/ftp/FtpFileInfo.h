#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/LargeBlocks.h"

// The records that hold one remote listing.
namespace varno::ftp {

// One listing entry. Text is CP1255 bytes.
struct MFtpFileInfo {
    std::string Attributes;  // "drwxr-xr-x", "----------", or a short form "d", "-", "d---"
    std::string Date;        // date text of the listing
    std::string Extra;       // never filled from a listing
    std::string Description; // empty from a listing
    std::string FileName;    // for VMS without ";" and the version
    std::string Size;        // decimal digits only
    std::string Link;        // symbolic link's target text
    std::string Version;     // VMS version (text after ";"), else empty
    int IsFile = 0;          // set by TFiles only: 1 file, 0 folder
};

bool operator==(const MFtpFileInfo& a, const MFtpFileInfo& b);

// One entry of a list seen in place: views into the list, valid until the
// list changes. Extra is always empty here.
struct MFtpFileInfoView {
    std::string_view Attributes;
    std::string_view Date;
    std::string_view Extra;
    std::string_view Description;
    std::string_view FileName;
    std::string_view Size;
    std::string_view Link;
    std::string_view Version;
};

// The entries of one listing, in listing order.
class TMFtpFileInfoList {
  public:
    void Clear();
    // Size keeps only its characters "0" to "9".
    void Add(std::string_view fileName, std::string_view attributes, std::string_view date,
             std::string_view size, std::string_view link, std::string_view description,
             std::string_view version);
    // Add for a name not in the list yet (ASCII letters without case); false,
    // and nothing added, when it is there already.
    bool AddIfNew(std::string_view fileName, std::string_view attributes, std::string_view date,
                  std::string_view size, std::string_view link, std::string_view description,
                  std::string_view version);
    // Extra stays empty and IsFile 0. Throws std::out_of_range for a bad index.
    MFtpFileInfo GetItem(int index) const;
    // The same entry without a copy (throws as GetItem).
    MFtpFileInfoView Item(int index) const;
    // Position of the name, ASCII letters compared without case; -1 when absent.
    int IndexOf(std::string_view name) const;
    void Assign(const TMFtpFileInfoList& other);
    // Takes the entries of `other`, which is left empty.
    void TakeFrom(TMFtpFileInfoList& other);
    int Count() const { return static_cast<int>(m_entries.size()); }

  private:
    void append(std::string_view fileName, std::string_view attributes, std::string_view date,
                std::string_view size, std::string_view link, std::string_view description,
                std::string_view version);
    // An entry's fields lie side by side in one text store: a long listing
    // costs some 40 bytes an entry beside its text, and no allocation per
    // entry or field.
    enum Field { fName, fAttributes, fDate, fSize, fLink, fDescription, fVersion, fFields };
    struct Packed {
        std::size_t at = 0;  // its first byte in m_text
        std::uint32_t length[fFields] = {};
    };
    std::string_view nameOf(const Packed& entry) const;
    std::vector<Packed, platform::LargeAllocator<Packed>> m_entries;
    using TextStore = std::vector<char, platform::LargeAllocator<char>>;
    TextStore m_text;
    // The first position of each name: a flat table of slots (position + 1,
    // 0 empty) over the entries' hashes. A slot keeps its name's hash too, so
    // that a look-up passes another name's slot without reading its entry.
    struct Slot {
        std::uint32_t entry = 0;
        std::uint32_t hash = 0;
    };
    int findPosition(std::string_view name, std::uint32_t hash, std::size_t& slot) const;
    void rebuildIndex(std::size_t slots);
    // Slots for every entry so far, made when the names stop rising.
    void startIndex();
    std::vector<Slot, platform::LargeAllocator<Slot>> m_slots;
    std::size_t m_indexed = 0;
    // While every name comes after the one before it (ASCII letters without
    // case), as most servers list them, a new name is beyond the last and
    // so in the list no more, and a name is found by halving: no slots are
    // made, and a long listing costs no look in a large table a line.
    bool m_rising = true;
};

// One entry of a work list (the remote tree delete builds its list of these).
class TFiles {
  public:
    // IsFile is 0 when Attributes begins with "d" or "D", else 1.
    explicit TFiles(const MFtpFileInfo& info);
    void SetText(std::string_view text) { m_info.FileName = text; }
    const MFtpFileInfo& Info() const { return m_info; }

  private:
    MFtpFileInfo m_info;
};

} // namespace varno::ftp
