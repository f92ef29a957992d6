/*
 * Splits a semicolon-separated text into lower-cased masks and tests file names against them.
 * BuildMaskList fills a MaskList unsorted and only then switches on sorting and duplicate
 * dropping, so repeats within the text stay. MatchWildcardList lower-cases the name and tries the
 * masks until one matches; MatchWildcard cuts a mask into tokens and walks the name from left to
 * right.
 */
#include "engine/ftp/Masks.h"

#include "engine/ftp/TextHelpers.h"

#include <algorithm>

namespace varno::ftp {

namespace {

bool lessNoCase(const std::string& a, const std::string& b) {
    return LowerAscii(a) < LowerAscii(b);
}

bool isWildcard(char c) {
    return c == '*' || c == '?';
}

// Each "*" and "?" is a token of its own; each run of other characters is one.
std::vector<std::string_view> maskTokens(std::string_view mask) {
    // The views point into the mask's own characters, which must outlive them: "*.t?t" gives "*",
    // ".t", "?" and "t".
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < mask.size()) {
        if (isWildcard(mask[i])) {
            tokens.push_back(mask.substr(i, 1));
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < mask.size() && !isWildcard(mask[j]))
            ++j;
        tokens.push_back(mask.substr(i, j - i));
        i = j;
    }
    return tokens;
}

} // namespace

void MaskList::clear() {
    m_items.clear();
    m_sorted = false;
}

std::size_t MaskList::add(std::string mask) {
    if (!m_sorted) {
        m_items.push_back(std::move(mask));
        return m_items.size() - 1;
    }
    const auto at = std::lower_bound(m_items.begin(), m_items.end(), mask, lessNoCase);
    if (m_ignoreDuplicates && at != m_items.end() && LowerAscii(*at) == LowerAscii(mask))
        return static_cast<std::size_t>(at - m_items.begin());
    // The index comes from insert's result, because inserting may move the storage and leave `at`
    // dangling.
    const auto inserted =
        m_items.insert(std::upper_bound(m_items.begin(), m_items.end(), mask, lessNoCase), std::move(mask));
    return static_cast<std::size_t>(inserted - m_items.begin());
}

void MaskList::setSorted(bool sorted) {
    // Equal entries keep their order of addition, as in add, where upper_bound puts a newcomer
    // after its equals. Switching sorting off leaves the order as it stands.
    if (sorted && !m_sorted)
        std::stable_sort(m_items.begin(), m_items.end(), lessNoCase);
    m_sorted = sorted;
}

void BuildMaskList(std::string_view maskText, MaskList& list) {
    list.clear();
    if (maskText.empty()) {
        list.add("*");
    } else {
        std::size_t start = 0;
        // "a;;b" yields an empty mask in the middle, while "a;" yields only "a", since start then
        // equals the size.
        while (start < maskText.size()) {
            std::size_t end = maskText.find(';', start);
            if (end == std::string_view::npos)
                end = maskText.size();
            list.add(LowerAscii(maskText.substr(start, end - start)));
            start = end + 1;
        }
    }
    list.setSorted(true);
    list.setIgnoreDuplicates(true);
}

bool MatchWildcard(std::string_view name, std::string_view mask) {
    if (mask == "*")
        return true;
    if (mask == "*.*")
        return name.find('.') != std::string_view::npos;
    if (mask.find_first_of("*?") == std::string_view::npos)
        return mask == name;

    const std::vector<std::string_view> tokens = maskTokens(mask);
    const std::size_t n = name.size();
    std::size_t p = 0; // may stand just after the name's end, never further
    bool pendingStar = false;
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        const std::string_view token = tokens[t];
        if (token == "?") {
            if (p + 1 > n)
                return false;
            ++p;
        } else if (token == "*") {
            // Only noted here: the next literal decides how much the star takes. A "?" in between
            // moves p but leaves the star pending, so "*?" needs at least one character.
            pendingStar = true;
        } else if (pendingStar && t + 1 == tokens.size()) {
            // The name must end with the literal, and that ending must not
            // reach back over what earlier tokens already took.
            if (token.size() > n - p || name.substr(n - token.size()) != token)
                return false;
            p = n;
            pendingStar = false;
        } else if (pendingStar) {
            // With "a*b?" and "abxbc" the first "b" is taken, p ends at 3 of 5 and the match
            // fails.
            const std::size_t found = name.find(token, p);
            if (found == std::string_view::npos)
                return false;
            p = found + token.size();
            pendingStar = false;
        } else {
            if (name.substr(p, token.size()) != token)
                return false;
            p += token.size();
        }
    }
    // A star still pending takes the rest of the name; otherwise the tokens must have used it up
    // exactly.
    return pendingStar || p == n;
}

bool MatchWildcardList(std::string_view name, const MaskList* list) {
    if (list == nullptr || list->empty())
        return true;
    std::string lowerName = LowerAscii(name);
    if (lowerName.find('.') == std::string::npos)
        lowerName.push_back('.');
    return std::any_of(list->begin(), list->end(),
                       [&](const std::string& mask) { return MatchWildcard(lowerName, mask); });
}

} // namespace varno::ftp
