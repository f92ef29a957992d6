/*
 * Works out names for the script commands: local and remote paths, separator-delimited fields,
 * wildcard matches and renames, and the two halves of a mail recipient. The functions keep no data
 * of their own between calls, apart from a lock around the shared folder lookup. Field splitting
 * rests on CountFields and GetField, which WildcardRename and MailAddressOnly build on. Both mail
 * functions parse through splitRecipient and differ in how they treat "|".
 */
#include "engine/interpreter/NameHelpers.h"

#include "engine/ftp/Masks.h"
#include "engine/ftp/TextHelpers.h"
#include "engine/interpreter/Arguments.h"
#include "platform/FolderNames.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <utility>

namespace varno::interp {

namespace {

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool startsWithDrive(std::string_view name) {
    return name.size() >= 2 && isAsciiLetter(name[0]) && name[1] == ':';
}

std::string withBackslashes(std::string_view path) {
    std::string text(path);
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

std::string cutBefore(std::string text, char stop) {
    const std::size_t pos = text.find(stop);
    if (pos != std::string::npos)
        text.erase(pos);
    return text;
}

// Blanks only: a tab or other separator at the end still counts.
std::string_view withoutTrailingBlanks(std::string_view text) {
    const std::size_t last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

bool isOneOf(char c, std::string_view set) {
    return set.find(c) != std::string_view::npos;
}

// Quotes and brackets around a display name go; the last word is kept one
// blank from the words before it.
std::string cleanDisplayName(std::string name) {
    name = trimControls(name);
    if (!name.empty() && isOneOf(name.front(), "\"(["))
        name.erase(0, 1);
    // Two passes, because a name may end in two closing signs: `Desk"]` loses both.
    for (int i = 0; i < 2; ++i)
        if (!name.empty() && isOneOf(name.back(), "\"])"))
            name.pop_back();
    name = trimControls(name);
    // Only the gap before the last word is closed up: "Sales   Desk" becomes "Sales Desk", while
    // gaps between earlier words stay as they are.
    const std::size_t blank = name.rfind(' ');
    if (blank != std::string::npos)
        name = trimControls(name.substr(0, blank)) + ' ' + name.substr(blank + 1);
    return name;
}

struct Recipient {
    std::string name;
    std::string address;
};

constexpr std::size_t kMaxRecipientPart = 255;

// Fills both parts wherever the text allows, each one standing in for the other when missing. With
// "<" present the name is what precedes it and the address runs up to ">". Without it the first
// blank divides the text, and the "@" decides which half is the address.
Recipient splitRecipient(std::string_view recipient, bool pipesAreBlanks) {
    Recipient r;
    std::string whole;
    if (const std::size_t lt = recipient.find('<'); lt != std::string_view::npos) {
        whole = trimControls(recipient);
        r.name = trimControls(recipient.substr(0, lt));
        r.address = cutBefore(std::string(recipient.substr(lt + 1, kMaxRecipientPart)), '>');
    } else {
        std::string text(recipient);
        if (pipesAreBlanks)
            std::replace(text.begin(), text.end(), '|', ' ');
        whole = trimControls(text);
        const std::size_t blank = whole.find(' ');
        if (blank == std::string::npos) {
            r.address = whole;
        } else {
            r.address = whole.substr(0, blank);
            r.name = whole.substr(blank + 1, kMaxRecipientPart);
        }
        if (r.address.find('@') == std::string::npos)
            std::swap(r.address, r.name);
        r.address = cutBefore(std::move(r.address), '>');
    }

    r.name = cleanDisplayName(std::move(r.name));
    if (r.address.empty())
        r.address = whole;
    if (r.name.empty() && !r.address.empty())
        r.name = trimControls(cutBefore(r.address, '@'));
    return r;
}

} // namespace

std::string FullLocalPath(std::string_view name) {
    const std::string trimmed = trimControls(name);
    if (startsWithDrive(trimmed) || trimmed.find_first_of("\\/") != std::string::npos)
        return platform::mapWindowsPath(trimmed);
    return platform::joinPath(platform::currentDir(), trimmed);
}

std::string RemoteDirPart(std::string_view path) {
    std::string text = withBackslashes(path);
    const std::size_t sep = text.find_last_of("\\:");
    if (sep == std::string::npos)
        return {};
    // The separator stays after a drive-like ":" and for a name in the root,
    // so that the folder can still be changed into.
    const bool keepSeparator = text[sep] == ':' || sep == 0 || text[sep - 1] == ':';
    // "PUB/A.DAT" gives "PUB", "/A.DAT" gives "/" and "C:/A.DAT" gives "C:/".
    text.erase(keepSeparator ? sep + 1 : sep);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::string RemoteNamePart(std::string_view path) {
    const std::string text = withBackslashes(path);
    const std::size_t sep = text.find_last_of("\\:");
    return sep == std::string::npos ? text : text.substr(sep + 1);
}

std::string FileNamePart(std::string_view path) {
    return RemoteNamePart(path);
}

std::optional<std::string> FindLocalNoCase(const std::string& path, struct stat* status) {
    // One mutex for all callers, so that lookups through this function run one at a time.
    static std::mutex guard;
    const std::lock_guard lock(guard);
    return platform::folderNames().resolve(path, status);
}

bool LocalFolderExists(std::string_view name) {
    if (trimControls(name).empty())
        return false;
    struct stat st {};
    // The status is read only after the path was found. A link that leads nowhere has st_mode 0
    // and so does not count as a folder.
    return FindLocalNoCase(FullLocalPath(name), &st) && S_ISDIR(st.st_mode);
}

QDateTime AddHostHours(const QDateTime& moment, int hours) {
    // Widened before multiplying, so that a large hour count cannot overflow int.
    return moment.addSecs(static_cast<qint64>(hours) * 3600);
}

bool NameMatchesMask(std::string_view name, std::string_view mask) {
    // Tested before the mask is parsed, so a name that itself holds ";" or wildcard signs still
    // matches itself.
    if (name == mask)
        return true;
    ftp::MaskList masks;
    ftp::BuildMaskList(mask, masks);
    return ftp::MatchWildcardList(name, &masks);
}

int CountFields(std::string_view text, char separator) {
    const std::string_view kept = withoutTrailingBlanks(text);
    if (kept.empty())
        return 0;
    // Counts in the full text, not the shortened one, so separators at the end add empty fields:
    // "A.B." has 3. With a blank as separator, trailing blanks count too.
    return 1 + static_cast<int>(std::count(text.begin(), text.end(), separator));
}

std::string GetField(int n, std::string_view text, char separator) {
    const int count = CountFields(text, separator);
    if (n < 1 || n > count)
        return {};
    std::size_t start = 0;
    // n is at most the number of separators plus one, so each find here succeeds and the step past
    // it never starts from npos.
    for (int field = 1; field < n; ++field)
        start = text.find(separator, start) + 1;
    if (n == count)
        return std::string(text.substr(start)) + "   ";
    return std::string(text.substr(start, text.find(separator, start) - start));
}

std::string ReplaceAllText(std::string_view text, std::string_view search, std::string_view replacement) {
    return ftp::ReplaceTextAll(text, search, replacement);
}

std::string WildcardRename(std::string_view source, std::string_view mask, char wildcard) {
    std::string result;
    // The mask alone sets the number of parts; further parts of the source are dropped. "A.B.C"
    // under "*.DAT" gives "A.DAT".
    const int parts = CountFields(mask, '.');
    for (int i = 1; i <= parts; ++i) {
        // Trimming removes the three blanks GetField puts after a last field, which would
        // otherwise end up in the new name.
        const std::string maskPart = trimControls(GetField(i, mask, '.'));
        const std::string sourcePart = trimControls(GetField(i, source, '.'));

        std::string part = maskPart;
        if (const std::size_t star = maskPart.find(wildcard); star != std::string::npos) {
            part = maskPart.substr(0, star);
            if (star < sourcePart.size())
                part += sourcePart.substr(star);
        }

        std::string named;
        for (std::size_t p = 0; p < part.size(); ++p) {
            if (part[p] != '?')
                named += part[p];
            else if (p < sourcePart.size())
                named += sourcePart[p];
        }

        if (!result.empty())
            result += '.';
        result += named;
    }
    return result;
}

std::string ReverseText(std::string_view text) {
    return std::string(text.rbegin(), text.rend());
}

std::string MailDisplayName(std::string_view recipient) {
    return trimControls(splitRecipient(recipient, true).name);
}

std::string MailAddressOnly(std::string_view recipient) {
    const Recipient r = splitRecipient(recipient, false);
    return trimControls(GetField(1, r.address, '|'));
}

} // namespace varno::interp
