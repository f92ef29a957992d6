#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// File-name masks separated by ";" and the wildcard match behind them.
namespace varno::ftp {

// A string list that keeps its entries in order of addition until sorting is
// switched on; then it sorts them and inserts later additions in place.
// Entries compare without regard to ASCII case. Duplicates are kept until
// ignoring them is switched on: from then on an addition that is already
// there is dropped (duplicates already present stay, as when a list is
// sorted after it was filled).
class MaskList {
  public:
    void clear();
    // Returns the index of the entry (the existing one for an ignored duplicate).
    std::size_t add(std::string mask);
    void setSorted(bool sorted);
    void setIgnoreDuplicates(bool ignore) { m_ignoreDuplicates = ignore; }

    bool sorted() const { return m_sorted; }
    bool ignoresDuplicates() const { return m_ignoreDuplicates; }
    bool empty() const { return m_items.empty(); }
    std::size_t size() const { return m_items.size(); }
    const std::string& operator[](std::size_t index) const { return m_items[index]; }
    const std::vector<std::string>& items() const { return m_items; }
    std::vector<std::string>::const_iterator begin() const { return m_items.begin(); }
    std::vector<std::string>::const_iterator end() const { return m_items.end(); }

  private:
    std::vector<std::string> m_items;
    bool m_sorted = false;
    bool m_ignoreDuplicates = false;
};

// Fills `list` with the lower-cased masks of `maskText` ("*" for an empty text),
// sorted, ignoring duplicates for later additions.
void BuildMaskList(std::string_view maskText, MaskList& list);

// Case-sensitive: callers lower-case both sides. "*" and "?" are the wildcards;
// a literal after a "*" is taken at its first occurrence (no backtracking).
bool MatchWildcard(std::string_view name, std::string_view mask);

// True when there is no list, the list is empty, or any mask matches the
// lower-cased name; a name without "." gets one appended first, so "*.*"
// matches names without an extension and "*." matches only those.
bool MatchWildcardList(std::string_view name, const MaskList* list);

} // namespace varno::ftp
