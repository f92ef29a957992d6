/*
 * Answers whether a name or path is in the outgoing list from two hash sets of normalised keys.
 * Both queries refresh first, which rereads the rows from 1 on only when the grid's address or
 * revision differs from the last one taken in.
 */
#include "desktop/outgoing/ListedNames.h"

#include "desktop/main/Grid.h"
#include "desktop/main/GridLayouts.h"
#include "platform/SmallText.h"

namespace varno::desktop {

std::string ListedNames::key(std::string_view text) { return platform::upperAscii(platform::trimView(text)); }

bool ListedNames::current(const Grid& list) const { return m_list == &list && m_revision == list.revision(); }

void ListedNames::take(const Grid& list, int row) {
    m_bureauNames.insert(key(list.text(row, OutCol::BureauName)));
    if (platform::trimView(list.text(row, OutCol::SendDate)).empty())
        m_unsentSources.insert(key(list.text(row, OutCol::Source)));
}

void ListedNames::refresh(const Grid& list) {
    if (current(list)) return;
    m_bureauNames.clear();
    m_unsentSources.clear();
    for (int r = 1; r < list.rows(); ++r) take(list, r);
    m_list = &list;
    m_revision = list.revision();
}

bool ListedNames::bureauName(const Grid& list, std::string_view name) {
    refresh(list);
    return m_bureauNames.count(key(name)) > 0;
}

bool ListedNames::unsentSource(const Grid& list, std::string_view path) {
    refresh(list);
    return m_unsentSources.count(key(path)) > 0;
}

// Stamps the new revision without a rebuild, so the sets must have been current just before the
// row went in; otherwise earlier changes would stay unseen.
void ListedNames::added(const Grid& list, int row) {
    take(list, row);
    m_list = &list;
    m_revision = list.revision();
}

}  // namespace varno::desktop
