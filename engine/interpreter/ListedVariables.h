#pragma once
// The variables a remote listing gives the script: REMOTEFILES_n,
// REMOTEDATES_n, REMOTEVERSION_n and REMOTESIZES_n for its n-th file,
// REMOTEDIRS_n for its n-th folder. A long listing makes hundreds of
// thousands of them, so they are kept as the listing itself (one buffer of
// texts, one small record a file, sizes as numbers) and read from it when
// the script asks for one, never set name by name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/LargeBlocks.h"

namespace varno::interp {

class ListedVariables {
public:
    enum Kind { Files, Dates, Versions, Sizes, Dirs };
    struct Name {
        Kind kind;
        std::size_t number;  // from 1
    };
    // What a variable name stands for ("remotefiles_12": the twelfth file's
    // name; letters without regard to case, the number as the listing
    // writes it, with no leading zero); nullopt for any other name.
    static std::optional<Name> Parse(std::string_view name);

    // Dates are outside text too when the listing was read for a line that
    // holds outside text.
    explicit ListedVariables(bool datesOutside) : m_datesOutside(datesOutside) {}

    void reserve(std::size_t files, std::size_t textBytes);
    void addFile(std::string_view name, std::string_view date, std::string_view version, std::int64_t size);
    void addFolder(std::string_view name);

    // How many numbers of this kind the listing gives (its files or its folders).
    std::size_t count(Kind kind) const { return kind == Dirs ? m_folders.size() : m_files.size(); }
    bool covers(const Name& name) const { return name.number >= 1 && name.number <= count(name.kind); }
    // The text of a covered name (empty for a size, which is a number only).
    std::string_view text(const Name& name) const;
    // Whether the covered name's value came from outside the script.
    bool outside(const Name& name) const;
    double size(std::size_t number) const { return static_cast<double>(m_files[number - 1].size); }

private:
    // A file's name, date and version lie side by side in m_text from `at`;
    // the version ends where the next file begins.
    struct File {
        std::uint64_t at;
        std::uint32_t nameLength;
        std::uint32_t dateLength;
        std::int64_t size;
    };
    struct Folder {
        std::size_t at;  // in m_folderText
        std::size_t length;
    };

    std::vector<char, platform::LargeAllocator<char>> m_text;
    std::vector<File, platform::LargeAllocator<File>> m_files;
    std::string m_folderText;
    std::vector<Folder> m_folders;
    bool m_datesOutside;
};

}  // namespace varno::interp
