#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    // The same entry without a copy; valid until the list changes.
    const MFtpFileInfo& Item(int index) const;
    // Position of the name, ASCII letters compared without case; -1 when absent.
    int IndexOf(std::string_view name) const;
    void Assign(const TMFtpFileInfoList& other);
    // Takes the entries of `other`, which is left empty.
    void TakeFrom(TMFtpFileInfoList& other);
    int Count() const { return m_count; }

  private:
    void append(std::string_view fileName, std::string_view attributes, std::string_view date,
                std::string_view size, std::string_view link, std::string_view description,
                std::string_view version);
    // Blocks of a fixed size: a long listing grows without moving what it
    // holds and without an allocation per entry.
    static constexpr int kBlock = 256;
    std::vector<std::vector<MFtpFileInfo>> m_blocks;
    int m_count = 0;
    // The first position of each name, ASCII letters without case: a flat
    // table of slots (position + 1, 0 empty) beside each entry's name hash.
    int findPosition(std::string_view name, std::size_t hash, std::size_t& slot) const;
    void rebuildIndex(std::size_t slots);
    std::vector<std::uint32_t> m_slots;
    std::vector<std::uint32_t> m_hashes;
    std::size_t m_indexed = 0;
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
