#pragma once
// The names of the outgoing list, looked up without a pass over its rows:
// adding a file asks whether its name at the bureau is listed, and whether
// its path waits unsent, for every file of a watched folder of thousands.
// Names compare as the list's checks compare them: blanks, tabs and line
// ends off both ends, ASCII letters without regard to case.
//
// Built from the list when it is first asked, and again whenever anything
// has changed the list since (the list's revision says so); a row the
// outgoing road adds is taken in without a new pass (added()).

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace varno::desktop {

class Grid;

class ListedNames {
public:
    // A row carries this name at the bureau.
    bool bureauName(const Grid& list, std::string_view name);
    // A row not sent yet (no send date) carries this source path.
    bool unsentSource(const Grid& list, std::string_view path);

    // Whether the names are those of the list as it is now: ask before a
    // row is added, and when so, tell added() once the addition is whole.
    bool current(const Grid& list) const;
    void added(const Grid& list, int row);

private:
    static std::string key(std::string_view text);
    void refresh(const Grid& list);
    void take(const Grid& list, int row);

    const Grid* m_list = nullptr;
    std::uint64_t m_revision = 0;
    std::unordered_set<std::string> m_bureauNames;
    std::unordered_set<std::string> m_unsentSources;  // of the rows not sent yet
};

}  // namespace varno::desktop
