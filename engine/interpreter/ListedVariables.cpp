/*
 * Stores a remote listing compactly and answers for its numbered variables on demand. Files and
 * folders are appended in listing order, so a record's index plus one is the number in the
 * variable's name. Parse gives a Name that covers must accept before text, outside or size is
 * asked, because those index without a range check. The views from text point into the buffers, so
 * a later add or reserve can invalidate them.
 */
#include "engine/interpreter/ListedVariables.h"

#include <array>
#include <stdexcept>

#include "engine/interpreter/NameTable.h"

namespace varno::interp {

namespace {

struct Prefix {
    std::string_view text;
    ListedVariables::Kind kind;
};
// REMOTEDIRS_ is the shortest at 11 bytes, so 12 is the least length Parse may let through; a
// shorter prefix would need that bound lowered.
constexpr std::array<Prefix, 5> kPrefixes{{{"REMOTEFILES_", ListedVariables::Files},
                                           {"REMOTEDATES_", ListedVariables::Dates},
                                           {"REMOTEVERSION_", ListedVariables::Versions},
                                           {"REMOTESIZES_", ListedVariables::Sizes},
                                           {"REMOTEDIRS_", ListedVariables::Dirs}}};

}  // namespace

std::optional<ListedVariables::Name> ListedVariables::Parse(std::string_view name) {
    // Every prefix begins "REMOTE" and holds 11 letters or more before its "_".
    if (name.size() < 12 || LowerNameByte(name[0]) != 'r') return std::nullopt;
    for (const Prefix& prefix : kPrefixes) {
        if (name.size() <= prefix.text.size() || !NoCaseEqual{}(name.substr(0, prefix.text.size()), prefix.text))
            continue;
        const std::string_view digits = name.substr(prefix.text.size());
        // The name is longer than the prefix, so digits[0] exists. Eighteen digits fit in 64 bits
        // without overflow, and refusing a leading 0 also refuses number 0.
        if (digits.size() > 18 || digits[0] == '0') return std::nullopt;
        std::size_t number = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            number = number * 10 + static_cast<std::size_t>(c - '0');
        }
        return Name{prefix.kind, number};
    }
    return std::nullopt;
}

void ListedVariables::reserve(std::size_t files, std::size_t textBytes) {
    m_files.reserve(files);
    m_text.reserve(textBytes);
}

void ListedVariables::addFile(std::string_view name, std::string_view date, std::string_view version,
                              std::int64_t size) {
    if (name.size() > UINT32_MAX || date.size() > UINT32_MAX) throw std::length_error("Listing field too long");
    // The start offset must be taken before the inserts below move the end of m_text.
    const File file{m_text.size(), static_cast<std::uint32_t>(name.size()), static_cast<std::uint32_t>(date.size()),
                    size};
    m_text.insert(m_text.end(), name.begin(), name.end());
    m_text.insert(m_text.end(), date.begin(), date.end());
    m_text.insert(m_text.end(), version.begin(), version.end());
    m_files.push_back(file);
}

void ListedVariables::addFolder(std::string_view name) {
    m_folders.push_back({m_folderText.size(), name.size()});
    m_folderText.append(name);
}

std::string_view ListedVariables::text(const Name& name) const {
    if (name.kind == Dirs) {
        const Folder& folder = m_folders[name.number - 1];
        return std::string_view(m_folderText).substr(folder.at, folder.length);
    }
    const File& file = m_files[name.number - 1];
    const char* at = m_text.data() + file.at;
    switch (name.kind) {
    case Files: return {at, file.nameLength};
    case Dates: return {at + file.nameLength, file.dateLength};
    case Versions: {
        // Numbers count from 1, so m_files[name.number] is already the next file. With a 5-byte
        // name, 8-byte date and 3-byte version, file 1 starts at 0 and file 2 at 16: the version
        // runs from 13 to 16.
        const std::size_t end = name.number < m_files.size() ? m_files[name.number].at : m_text.size();
        const std::size_t from = file.at + file.nameLength + file.dateLength;
        return {m_text.data() + from, end - from};
    }
    default: return {};
    }
}

bool ListedVariables::outside(const Name& name) const {
    if (name.kind == Sizes || (name.kind == Dates && !m_datesOutside)) return false;
    // An empty value is no value: it names nothing from outside.
    return !text(name).empty();
}

}  // namespace varno::interp
