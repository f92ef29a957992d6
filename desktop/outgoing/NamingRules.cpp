/*
 * Works out the name and route a file gets at the bureau, and tells why a path or name cannot
 * stand in a record. Check_File_Name writes into the state what clientRuleName finds, while
 * attendanceName and shortNameFromTyped build their names from the HDR code. Prefixes and users
 * are matched on upper-cased text, because the rule table is in upper case. The unfit checks read
 * CP1255 bytes, and unfitCharacter words the reason behind a refusal.
 */
#include "desktop/outgoing/NamingRules.h"

#include <dirent.h>

#include <cerrno>

#include "desktop/main/DesktopState.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/outgoing/OutgoingText.h"
#include "desktop/outgoing/RunningNumber.h"
#include "platform/Cp1255.h"

namespace varno::desktop {

using namespace out;

// Built once, on the first call: 99 numeric codes, then 26 first letters times 36 second
// characters, which makes the other 936. The order matters, as attendanceName hands out the first
// free code.
const std::vector<std::string>& sequenceCodes() {
    static const std::vector<std::string> codes = [] {
        std::vector<std::string> list;
        for (int n = 1; n <= 99; ++n) list.push_back((n < 10 ? "0" : "") + std::to_string(n));
        const std::string digitsAndLetters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        for (char letter = 'A'; letter <= 'Z'; ++letter)
            for (char second : digitsAndLetters) list.push_back(std::string{letter, second});
        return list;
    }();
    return codes;
}

std::string staffPrefix(std::string_view hdr) {
    std::string code = upperAscii(hdr);
    if (code.rfind("OZR", 0) == 0) code.replace(0, 3, "OZM");
    return code;
}

namespace {

// One client rule: a name prefix and the users it holds for (none = all).
struct ClientRule {
    const char* prefix;
    std::vector<const char*> users;
    bool exceptUser = false;  // the rule holds for every user but the one named
    bool atMostEight = false;
};

const std::vector<ClientRule>& clientRules() {
    static const std::vector<ClientRule> rules = {
        {"FMR", {"FMRSTA1"}},           {"FMZ", {"FMZSTA1"}},  {"WEKTS", {}},         {"WEKOR", {}},
        {"RQT", {}, false, true},       {"YQP", {"YQPSTA1"}},  {"HOQ", {"HOQSTA1"}},  {"LQA", {"LQASTA1"}},
        {"LQB", {}},                    {"GQX", {"GQASTA1"}},  {"GQA", {"GQASTA1"}},  {"DZQ", {"DZQSTA1", "KRVSTA2"}},
        {"KRV", {"KRVSTA2", "KRVSTA3"}}, {"JQVB", {"JQVSTA1"}}, {"JQVT", {"JQVSTA1"}}, {"CYR", {"CYRSTA1"}},
        {"WUF", {"WUFSTA1"}},           {"ZEK", {"ZEKSTA1"}},  {"UXH", {"UXDSTA1"}},  {"UXB", {"UXDSTA1"}},
        {"UXD", {"UXD0040"}, true},     {"QLN", {}},
    };
    return rules;
}

// An empty user list lets the prefix alone decide. With exceptUser the list is turned round: a UXD
// name passes for any user but UXD0040. The RQT rule also needs a name of at most eight
// characters.
bool ruleHolds(const ClientRule& rule, const std::string& name, const std::string& user) {
    if (name.rfind(rule.prefix, 0) != 0) return false;
    if (rule.atMostEight && name.size() > 8) return false;
    if (rule.users.empty()) return true;
    bool named = false;
    for (const char* u : rule.users) named = named || user == u;
    return rule.exceptUser ? !named : named;
}

// The extension kinds of the automatic, daily and interface intakes.
bool intakeEnding(const std::string& flUpper) {
    const size_t n = flUpper.size();
    if (endsWithNoCase(flUpper, ".WIT") || endsWithNoCase(flUpper, ".KLT") || endsWithNoCase(flUpper, ".ORC"))
        return true;
    // Any two characters may follow the K, so ".K00" and ".K17" both count.
    return n >= 4 && flUpper[n - 4] == '.' && flUpper[n - 3] == 'K';
}

}  // namespace

std::optional<ClientRuleName> clientRuleName(const DesktopState& s, std::string_view fl,
                                             const std::string& sifrurPrDiskPath, std::string& quillonName) {
    if (!s.Zandlor_Folder.empty() || fl.size() < 5) return std::nullopt;
    const std::string flUpper = upperAscii(fl);
    // The name starts after the last separator at position 2 or later (else after the last ":").
    size_t sep = flUpper.find_last_of("\\/");
    if (sep == std::string::npos || sep < 1) sep = flUpper.find_last_of(':');
    if (sep == std::string::npos || sep < 1) return std::nullopt;
    std::string name = flUpper.substr(sep + 1);
    const size_t dot = name.find('.');
    // A dot at the very start does not cut the name, which would leave it empty.
    if (dot != std::string::npos && dot >= 1) name.resize(dot);

    // A QLN name of more than eight characters is swapped for a running number before the rules
    // are tried. The last four digits are kept: 57 gives "000057" and so QLNZ0057. The number is
    // taken only while quillonName is empty, and a negative result is thrown as an error.
    if (name.rfind("QLN", 0) == 0 && name.size() > 8) {
        if (quillonName.empty()) {
            std::string error;
            const long long n = nextQuillonNumber(sifrurPrDiskPath, error);
            if (n < 0) throw std::runtime_error(error);
            const std::string digits = "0000" + std::to_string(n);
            quillonName = "QLNZ" + digits.substr(digits.size() - 4);
        }
        name = quillonName;
    }
    const std::string user = upperAscii(s.User);
    bool holds = intakeEnding(flUpper);
    for (const ClientRule& rule : clientRules()) holds = holds || ruleHolds(rule, name, user);
    if (!holds) return std::nullopt;

    ClientRuleName result;
    const bool ownPrefix = (name.rfind("UXB", 0) == 0 || name.rfind("UXH", 0) == 0) && user == "UXDSTA1";
    result.name = name;
    if (!ownPrefix) {
        const std::string hdr = upperAscii(s.Hdr);
        // The client's HDR takes the place of the first three characters: FMR123 under HDR ABC
        // becomes ABC123. The min keeps the replacement inside a shorter name.
        result.name.replace(0, std::min<size_t>(3, result.name.size()), hdr.substr(0, 3));
    }
    if (intakeEnding(flUpper)) result.route = right(flUpper, 3);
    else if (endsWithNoCase(flUpper, ".CLK")) result.route = "TORVEX";
    // Tested after the prefix swap, so the name as it will be listed must begin with RRQ. Five
    // characters from the front and three from the end make eight: RRQ1234567 becomes RRQ12567.
    if ((result.name.size() == 9 || result.name.size() == 10) && result.name.rfind("RRQ", 0) == 0 &&
        endsWithNoCase(flUpper, ".ORC"))
        result.name = result.name.substr(0, 5) + right(result.name, 3);
    return result;
}

void Check_File_Name(DesktopState& s, const std::string& sifrurPrDiskPath, std::string& quillonName) {
    if (!s.Zandlor_Folder.empty()) return;
    // Cleared before the early exits below, so a rule that held for the previous file is not taken
    // for this one. File_Name_For_Varno and Route_Name keep their old values when no rule applies,
    // so the flag has to be read first.
    s.Named_By_Client_Rule = 0;
    if (s.Fl.size() < 5) return;
    s.User = upperAscii(s.User);
    const auto named = clientRuleName(s, s.Fl, sifrurPrDiskPath, quillonName);
    if (!named) return;
    s.File_Name_For_Varno = named->name;
    s.Named_By_Client_Rule = -1;
    s.Route_Name = named->route;
}

// Month and day take one character each: 10 is A in both, month 12 is C and day 31 is V. HDR OZR,
// station 01, 12 November gives the stem OZM01BC, and the first free name is OZM01BC01. The day
// must be 1 to 31, as it indexes dayCodes.
std::string attendanceName(std::string_view hdr, std::string_view station, int month, int day, const Grid& list) {
    std::string prefix = upperAscii(std::string(hdr) + std::string(station));
    if (prefix.rfind("OZR", 0) == 0) prefix.replace(0, 3, "OZM");
    static const std::string dayCodes = "123456789ABCDEFGHIJKLMNOPQRSTUV";
    const char monthCode = month <= 9 ? static_cast<char>('0' + month) : static_cast<char>('A' + month - 10);
    const std::string stem = prefix + monthCode + dayCodes[static_cast<size_t>(day - 1)];
    std::vector<bool> used(sequenceCodes().size(), false);
    for (int r = 1; r < list.rows(); ++r) {
        const std::string listed = upperAscii(trim(list.text(r, OutCol::BureauName)));
        // Only a name exactly two characters longer than the stem can hold a sequence code; other
        // rows take no code.
        if (listed.size() != stem.size() + 2 || listed.compare(0, stem.size(), stem) != 0) continue;
        const std::string code = listed.substr(stem.size());
        for (size_t i = 0; i < used.size(); ++i)
            if (sequenceCodes()[i] == code) used[i] = true;
    }
    for (size_t i = 0; i < used.size(); ++i)
        if (!used[i]) return stem + sequenceCodes()[i];
    return {};
}

std::optional<std::string> shortNameFromTyped(std::string_view hdr, std::string_view typed) {
    const std::string text = upperAscii(trim(typed));
    // "00000" is what the dialog's field starts with, so it counts as nothing typed. With HDR OZR,
    // " ab12 " gives OZMAB12.
    if (text.empty() || text == "00000") return std::nullopt;
    return staffPrefix(hdr) + text;
}

bool shortNameKeyAllowed(char c) {
    return c == '\b' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

namespace {

// Pure ASCII text skips the conversion, since only bytes from 0x80 up can be undefined in CP1255.
bool unfitBytes(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || c == '!') return true;
        ascii = ascii && c < 0x80;
    }
    // A byte CP1255 leaves undefined (none is ASCII) comes back as U+FFFD.
    return !ascii && platform::cp1255ToUtf8(text).find("\xEF\xBF\xBD") != std::string::npos;
}

}  // namespace

bool holdsScriptText(std::string_view text) {
    return text.find("%%") != std::string_view::npos || text.find('"') != std::string_view::npos;
}

bool pathUnfitForRecord(std::string_view path) {
    return unfitBytes(path) || containsNoCase(path, "ZIP#") || holdsScriptText(path);
}

bool nameUnfitForRecord(std::string_view name) {
    return unfitBytes(name) || name.find(' ') != std::string_view::npos;
}

// Gives one reason only. For a path, "ZIP#" and "%%" are looked for in the whole text before
// single characters, so "a!b%%" is reported as "%%". After that the first offending character from
// the left decides, and undefined bytes come last.
std::string unfitCharacter(std::string_view text, bool name) {
    auto heb = [](const char* utf8) { return platform::utf8ToCp1255(utf8); };
    if (!name && containsNoCase(text, "ZIP#")) return "ZIP#";
    if (!name && text.find("%%") != std::string_view::npos) return "%%";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return heb("תו בקרה");
        if (c == '!') return heb("סימן קריאה") + " (!)";
        if (c == '"' && !name) return heb("מרכאות") + " (\")";
        if (c == ' ' && name) return heb("רווח");
    }
    if (platform::cp1255ToUtf8(text).find("\xEF\xBF\xBD") != std::string::npos)
        return heb("תו שאינו בקידוד העברי");
    return {};
}

std::string controlsShown(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

// Opening the folder is the test itself. errno is read straight after the failed call, before
// another call can change it. Errors outside the device group, such as a refused permission
// (EACCES), get the error 75 text.
std::optional<std::string> driveProblem(const std::string& diskFolder) {
    DIR* listing = ::opendir(diskFolder.c_str());
    if (listing) {
        ::closedir(listing);
        return std::nullopt;
    }
    switch (errno) {
        case ENOENT:
        case ENOTDIR:
        case ENODEV:
        case ENXIO:
        case EIO:
        case ENOMEDIUM:
        case ESTALE:
        case EHOSTDOWN:
        case ETIMEDOUT:
            return platform::utf8ToCp1255("אין גישה לכונן");  // "Device unavailable"
        default:
            return std::string("75  Path/File access error");
    }
}

}  // namespace varno::desktop
