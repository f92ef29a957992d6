#pragma once
// Files the desktop or the engine wrote for the desktop to read back (the
// records of unanswered fetches, the engine's notes of what it received,
// the packages the server would not mark, the told-once memory). Such a
// file can be found damaged: garbage written over it, grown huge, a folder
// in its place, unreadable. A damaged one is set aside beside itself as
// "<name>.BAD" (an older one replaced), so that it is said once: the next
// read finds no file. Reading is bounded by the file's size, never by
// what the file holds.

#include <functional>
#include <string>
#include <vector>

namespace varno::desktop {

class Desktop;

struct ReadBackRules {
    // A line its writer could have written.
    std::function<bool(const std::string& line)> valid;
    // Larger than this is damaged, unread.
    long long maxBytes = 1 << 20;
    // Lines `valid` refuses that are not yet damage (a line a full disk or
    // a kill cut short, with the writer going on on a line of its own).
    int refusedLinesAllowed = 0;
    // A last line with no line end was cut short by a kill: left out, no damage.
    bool lastLineMayBeCut = false;
    // On damage the lines `valid` took are still given (the file is set
    // aside all the same); otherwise a damaged file gives none.
    bool keepGoodLines = false;
};

struct ReadBack {
    std::vector<std::string> lines;  // the lines to use (none when the file is missing)
    std::string damage;              // why the file was damaged; empty when it was whole
    bool setAside = false;           // it is "<name>.BAD" (or "<name>.BAD1" to "<name>.BAD9") now
    std::string keptAs;              // the path it was set aside as
    bool removed = false;            // it could not be set aside and was removed
};

// Renames the file at `path` to "<name>.BAD", replacing an older damaged
// copy there; where something else stands at that name (a folder, a pipe),
// it is left as it is and the file takes the first free of "<name>.BAD1" to
// "<name>.BAD9". The path it took, or "" when it could not be set aside.
std::string setAside(const std::string& path);

// Reads the file at `path` (a CP1255 path) by `rules`, setting it aside when damaged.
ReadBack readBackFile(const std::string& path, const ReadBackRules& rules);

// The event text that says `name` was found damaged.
std::string damagedFileText(const std::string& name, const ReadBack& read, bool goodLinesKept);

// True the first time a damaged file read at `path` is to be said: always
// when it was set aside or removed; once a run for a file that stays as it is.
bool firstTellingOfDamage(const std::string& path, const ReadBack& read);

// Reads `name` in the data folder; a damaged one is said once as event F010.
std::vector<std::string> readBack(Desktop& d, const std::string& name, const ReadBackRules& rules);

}  // namespace varno::desktop
