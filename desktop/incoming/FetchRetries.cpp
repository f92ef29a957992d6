/*
 * Keeps one entry in memory for each file or update whose fetch failed or was refused. A caller
 * asks mayFetch before an unattended fetch and reports the outcome through failed, refused or
 * succeeded, using the same key throughout. A key without an entry may be fetched at once.
 */
#include "desktop/incoming/FetchRetries.h"

#include "desktop/incoming/ServerCheck.h"
#include "desktop/main/BusyPolling.h"
#include "platform/SmallText.h"

namespace varno::desktop {

namespace {

}  // namespace

// Leading blanks and the case of the name make no difference to the key. A line of blanks only
// gives an empty key.
std::string FetchRetries::fileKey(std::string_view line) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    line.remove_prefix(first);
    const std::string name = platform::upperAscii(waitingFileName(line));
    // A file published again under the same name is another file.
    return "F " + name + " " + Get_KeyWord("D:", line) + " " + Get_KeyWord("T:", line);
}

std::string FetchRetries::updateKey(std::string_view product, std::string_view id) {
    return "U " + std::string(product) + " " + std::string(id);
}

bool FetchRetries::mayFetch(const std::string& key, qint64 nowMs) const {
    const auto it = m_entries.find(key);
    if (it == m_entries.end()) return true;
    return !it->second.givenUp && nowMs >= it->second.notBeforeMs;
}

// With a bound of 11, failures 1 to 10 return TryLater and move the hold forward. The eleventh
// returns GivenUp, and later ones return AlreadyGivenUp without changing the entry, so a caller
// can tell the moment of giving up from its repeats.
FetchRetries::After FetchRetries::failed(const std::string& key, qint64 nowMs, qint64 holdMs) {
    Entry& e = m_entries[key];
    if (e.givenUp) return After::AlreadyGivenUp;
    ++e.tries;
    e.notBeforeMs = nowMs + holdMs;
    if (e.tries < kMaxTries) return After::TryLater;
    e.givenUp = true;
    return After::GivenUp;
}

// Gives up at the first refusal, whatever the count. Unlike failed, it goes on counting
// afterwards.
FetchRetries::After FetchRetries::refused(const std::string& key) {
    Entry& e = m_entries[key];
    ++e.tries;
    if (e.givenUp) return After::AlreadyGivenUp;
    e.givenUp = true;
    return After::GivenUp;
}

// Erasing the entry clears the count, the hold and the given-up mark together.
void FetchRetries::succeeded(const std::string& key) { m_entries.erase(key); }

int FetchRetries::tries(const std::string& key) const {
    const auto it = m_entries.find(key);
    return it == m_entries.end() ? 0 : it->second.tries;
}

}  // namespace varno::desktop
