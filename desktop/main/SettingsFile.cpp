/*
 * Turns the lines of the settings file into program state at start-up, and into values that a
 * settings window can show and write back. The table kKeys ties each key to the form of its value,
 * and both readers walk it. readSettingsAtStartup fills the state, and applyDerivedSettings then
 * works out what depends on several settings, so it has to run second. The basic and the advanced
 * writer share one file: each writes its own keys afresh and carries the other's lines over from
 * the old text, with kAdvancedOrder deciding which line is whose.
 */
#include "desktop/main/SettingsFile.h"

#include "desktop/main/SettingsText.h"
#include "platform/Cp1255.h"
#include "platform/TextFile.h"

#include <climits>

namespace varno::desktop::settings {
namespace {

// A line belongs to the key it starts with. The "=" is part of the key, so "TOVARNO2=D:\X" does
// not match "TOVARNO=" and the order of the table does not matter. In TAVLAOT=1 and CHKFLEN=1 the
// "1" is part of the key too, so "TAVLAOT=0" matches nothing. The last field is true for exactly
// the keys in kAdvancedOrder.
const std::vector<SettingKey> kKeys = {
    {"SHITA=", ValueForm::Number16, false},     {"DHISA=", ValueForm::Number16, false},
    {"TDIRUT=", ValueForm::Number32, false},    {"SHITAS=", ValueForm::Number16, true},
    {"TDIRUTS=", ValueForm::Number32, true},    {"TOVARNO=", ValueForm::Text, true},
    {"TOVARNO2=", ValueForm::Text, true},       {"TOVARNO3=", ValueForm::Text, true},
    {"MOVEFROM=", ValueForm::Text, true},       {"HOUR=", ValueForm::Hour, true},
    {"MIF=", ValueForm::PlantList, true},       {"FROMVRN=", ValueForm::Text, false},
    {"FROMVRT=", ValueForm::Text, false},       {"TAVLAOT=1", ValueForm::WholeLine, true},
    {"CHKFLEN=1", ValueForm::WholeLine, true},  {"FILES=", ValueForm::Choice, false},
    {"ACTIV=", ValueForm::Choice, false},       {"EMDA=", ValueForm::Choice, false},
    {"PATH=", ValueForm::Text, false},          {"PATH2=", ValueForm::Text, false},
    {"PRIKA=", ValueForm::Text, false},         {"PRIKA2=", ValueForm::Text, false},
    {"FILTR=", ValueForm::Text, false},         {"FILT2=", ValueForm::Text, false},
    {"OLD=", ValueForm::Choice, false},         {"QUESTION=", ValueForm::Choice, false},
    {"SNDEMAIL=", ValueForm::Choice, false},    {"DWNEMAIL=", ValueForm::Choice, false},
    {"SNTEMAIL=", ValueForm::Choice, false},    {"SAS70=", ValueForm::Choice, false},
    {"TRACE=", ValueForm::Choice, false},       {"EVENTLOG=", ValueForm::NumberText, false},
    {"COLD=", ValueForm::NumberText, false},    {"HISTORY=", ValueForm::NumberText, false},
    {"KLITAKLT=", ValueForm::NumberText, false}, {"KLITA2=", ValueForm::NumberText, false},
    {"BAKARA2=", ValueForm::NumberText, false}, {"MELOVINH=", ValueForm::NumberText, false},
    {"BANDWIDTH=", ValueForm::NumberText, false}, {"CONFIRM=", ValueForm::Choice, false},
    {"RENTOOLD=", ValueForm::Choice, false},    {"HOST=", ValueForm::QuietHost, false},
    {"HOST2=", ValueForm::QuietHost, false},
};

// The order writeBasicSettings writes in. Of the old file it carries over only advanced lines, so
// a basic key missing from this list would vanish at the next save.
const std::vector<const char*> kBasicOrder = {
    "SHITA=", "FROMVRN=", "FROMVRT=", "DHISA=", "TDIRUT=", "HOST=", "HOST2=", "ACTIV=", "FILES=", "EMDA=",
    "PATH=", "PATH2=", "PRIKA=", "PRIKA2=", "FILTR=", "FILT2=", "OLD=", "QUESTION=", "SNDEMAIL=", "DWNEMAIL=",
    "SNTEMAIL=", "SAS70=", "TRACE=", "EVENTLOG=", "COLD=", "HISTORY=", "KLITAKLT=", "KLITA2=", "BAKARA2=",
    "MELOVINH=", "BANDWIDTH=", "CONFIRM=", "RENTOOLD="};

// isAdvancedStart tests lines against these. A key added here needs its own output in
// writeAdvancedSettings too, because that writer drops the old line and writes each key by hand.
const std::vector<const char*> kAdvancedOrder = {"SHITAS=",  "TDIRUTS=",  "TOVARNO=", "TOVARNO2=", "TOVARNO3=",
                                                 "MOVEFROM=", "TAVLAOT=1", "CHKFLEN=1", "HOUR=",     "MIF="};

// Check boxes of the basic window: always written, "0" or "1".
const std::vector<const char*> kCheckBoxes = {"OLD=",     "QUESTION=", "SNDEMAIL=", "DWNEMAIL=", "SNTEMAIL=",
                                              "SAS70=",   "TRACE=",    "EVENTLOG=", "COLD=",     "HISTORY=",
                                              "KLITAKLT=", "KLITA2=",  "BAKARA2=",  "MELOVINH=", "CONFIRM=",
                                              "RENTOOLD="};
// Written only when not empty.
const std::vector<const char*> kWhenNotEmpty = {"TDIRUT=", "ACTIV=",  "FILES=", "EMDA=",  "PATH=",     "PATH2=",
                                                "PRIKA=",  "PRIKA2=", "FILTR=", "FILT2=", "BANDWIDTH="};

// Gives the field of the state that holds a key's text, for the caller to write through. Keys of
// numbers, hours, plants and whole-line flags have none and give null. readSettingsAtStartup uses
// the result unchecked, so each key of the form Text, Choice, NumberText or QuietHost must be
// found here.
std::string* textSetting(DesktopState& s, std::string_view key) {
    Settings& t = s.settings;
    static const std::map<std::string_view, std::string Settings::*> members = {
        {"FILES=", &Settings::FILES},       {"ACTIV=", &Settings::ACTIV},       {"EMDA=", &Settings::EMDA},
        {"PATH=", &Settings::PATH},         {"PATH2=", &Settings::PATH2},       {"PRIKA=", &Settings::PRIKA},
        {"PRIKA2=", &Settings::PRIKA2},     {"FILTR=", &Settings::FILTR},       {"FILT2=", &Settings::FILT2},
        {"OLD=", &Settings::OLD},           {"QUESTION=", &Settings::QUESTION}, {"SNDEMAIL=", &Settings::SNDEMAIL},
        {"DWNEMAIL=", &Settings::DWNEMAIL}, {"SNTEMAIL=", &Settings::SNTEMAIL}, {"SAS70=", &Settings::SAS70},
        {"TRACE=", &Settings::TRACE},       {"EVENTLOG=", &Settings::EVENTLOG}, {"COLD=", &Settings::COLD},
        {"HISTORY=", &Settings::HISTORY},   {"KLITAKLT=", &Settings::KLITAKLT}, {"KLITA2=", &Settings::KLITA2},
        {"BAKARA2=", &Settings::BAKARA2},   {"MELOVINH=", &Settings::MELOVINH}, {"BANDWIDTH=", &Settings::BANDWIDTH},
        {"CONFIRM=", &Settings::CONFIRM},   {"RENTOOLD=", &Settings::RENTOOLD},
    };
    if (auto it = members.find(key); it != members.end())
        return &(t.*(it->second));
    if (key == "TOVARNO=")
        return &s.Tovarno;
    if (key == "TOVARNO2=")
        return &s.Tovarno2;
    if (key == "TOVARNO3=")
        return &s.Tovarno3;
    if (key == "MOVEFROM=")
        return &s.Move_From_Dir;
    if (key == "FROMVRN=")
        return &s.FromVarno;
    if (key == "FROMVRT=")
        return &s.FromVarnoTst;
    if (key == "HOST=")
        return &s.IpAddr;
    if (key == "HOST2=")
        return &s.IpAddr2;
    return nullptr;
}

bool isAdvancedStart(std::string_view line) {
    for (const char* key : kAdvancedOrder)
        if (startsWith(line, key))
            return true;
    return false;
}

// An empty folder stays empty, so a setting that is not set does not turn into the root "\". A
// final "/" counts as an ending too.
std::string withFinalBackslash(std::string folder) {
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
        folder += '\\';
    return folder;
}

std::string withoutFinalSeparator(std::string folder) {
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return folder;
}

} // namespace

const std::vector<SettingKey>& settingKeys() { return kKeys; }
const std::vector<const char*>& basicKeyOrder() { return kBasicOrder; }
const std::vector<const char*>& advancedKeyOrder() { return kAdvancedOrder; }

// Tests each line against the table and stores its value by form. A later line with the same key
// replaces the earlier one, except HOUR= and MIF=, which add up. Only the fields cleared first
// start afresh; the others keep what they held when no line names them.
void readSettingsAtStartup(DesktopState& s, const std::vector<std::string>& lines, bool quiet,
                           const StartupReadHooks& hooks) {
    s.Fixed_Hour_Count = 0;
    s.Fixed_Hours.fill({});
    s.Extended_Tables_Flag = 0;
    s.Check_File_Length_Flag = 0;
    for (std::string* v : {&s.settings.EVENTLOG, &s.settings.COLD, &s.settings.HISTORY, &s.settings.KLITAKLT,
                           &s.settings.KLITA2, &s.settings.BAKARA2, &s.settings.MELOVINH, &s.settings.DWNEMAIL,
                           &s.settings.SNTEMAIL})
        v->clear();

    for (const std::string& raw : lines) {
        if (hooks.onLine)
            hooks.onLine(trimBlanksTabs(raw));
        // Keys and choices are read upper-cased; a path keeps its case.
        const std::string line = replaceAllNoCase(raw, "%USERNAME%", s.UserName_Replacement) + std::string(80, ' ');
        // Keys are looked for in this copy, while values are cut from `line`, which keeps the
        // case. The 80 blanks added to `line` let the fixed-width cut of an hour run past the end
        // of a short text.
        const std::string upper = upperAscii(line);
        for (const SettingKey& k : kKeys) {
            const std::string_view key = k.key;
            if (!startsWith(upper, key))
                continue;
            const std::string value = trimBlanksTabs(line.substr(key.size()));
            switch (k.form) {
            case ValueForm::Number16: {
                const int v = static_cast<int>(roundedNumber(value, -32768, 32767));
                if (key == "SHITA=")
                    s.SHITAT_HORADA = v;
                else if (key == "DHISA=")
                    s.SHITAT_DHISA = v;
                else
                    s.SHITAT_SHIGUR = v;
                break;
            }
            case ValueForm::Number32: {
                const long v = roundedNumber(value, INT32_MIN, INT32_MAX);
                (key == "TDIRUT=" ? s.Chk_Server_Interval : s.Chk_Shigur_Interval) = v;
                break;
            }
            case ValueForm::Text:
                *textSetting(s, key) = value;
                break;
            case ValueForm::Choice:
                *textSetting(s, key) = upperAscii(value);
                break;
            case ValueForm::NumberText:
                *textSetting(s, key) = numberText(value);
                break;
            // An address in the file counts only in a quiet run; otherwise the line is passed over
            // and the address in the state stays.
            case ValueForm::QuietHost:
                if (quiet)
                    *textSetting(s, key) = value;
                break;
            case ValueForm::Hour:
                // Hours beyond the limit are not stored, only reported through the hook.
                if (s.Fixed_Hour_Count >= kMaxFixedHours) {
                    if (hooks.onExtraHour)
                        hooks.onExtraHour(trimBlanksTabs(raw));
                } else {
                    // The count goes up first, so hours stand from index 1 and slot 0 stays empty.
                    // "HOUR=08:30" stores "08:30"; "HOUR=8" stores "8" and four blanks.
                    ++s.Fixed_Hour_Count;
                    s.Fixed_Hours[static_cast<size_t>(s.Fixed_Hour_Count)] = line.substr(5, 5);
                }
                break;
            case ValueForm::PlantList:
                // MIF=123 followed by MIF=45 gives "123,45,"; applyDerivedSettings takes off the
                // last comma before it splits the list.
                s.Plant_List += value + ",";
                break;
            // The presence of the line is the whole setting; these flags use -1 for on and 0 for
            // off.
            case ValueForm::WholeLine:
                (key == "TAVLAOT=1" ? s.Extended_Tables_Flag : s.Check_File_Length_Flag) = -1;
                break;
            }
            break; // a line matches at most one key
        }
    }
}

void applyDerivedSettings(DesktopState& s, const std::function<void(const std::string&)>& makeFolder) {
    if (s.settings.MELOVINH == "1")
        s.Vault_Mode = -1;

    // The plant list counts only with this combination of methods. Otherwise it is emptied
    // together with its count, so that no later step finds plants that are not in use.
    if ((s.SHITAT_HORADA == 2 || s.SHITAT_HORADA == 3) && s.SHITAT_SHIGUR == 2 && !s.Plant_List.empty()) {
        // A copy is split, so Plant_List itself keeps its final comma. "123,45," becomes "123,45"
        // and gives a Plant_Count of 2.
        std::string list = s.Plant_List;
        if (!list.empty() && list.back() == ',')
            list.back() = ' ';
        list = trimBlanksTabs(list);
        s.Plant_Count = 0;
        s.Plant_Base_Dir = s.FromVarno;
        size_t start = 0;
        while (true) {
            const size_t comma = list.find(',', start);
            const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            ++s.Plant_Count;
            // FromVarno goes in front as it stands, so it has to end in a separator for the
            // folders to lie inside it: "C:\IN\" and plant 123 give "C:\IN\00123".
            if (makeFolder)
                makeFolder(s.FromVarno + right("00000" + trimBlanksTabs(item), 5));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        s.Plant_Index = s.Plant_Count;
    } else {
        s.Plant_List.clear();
        s.Plant_Count = 0;
    }

    if (!s.Tovarno2.empty()) {
        // Two forms are kept: "D:\OUT" gives Tovarno2 "D:\OUT\" and Tovarno2_Ftp "D:\OUT". The
        // first step matters for the second only in that a single separator is left to take off.
        s.Tovarno2 = withFinalBackslash(s.Tovarno2);
        s.Tovarno2_Ftp = withoutFinalSeparator(s.Tovarno2);
    }
    if (!s.Tovarno3.empty()) {
        s.Tovarno3 = withFinalBackslash(s.Tovarno3);
        s.Tovarno3_FTP = withoutFinalSeparator(s.Tovarno3);
    }
    // SNTEMAIL wins: when it is on, DWNEMAIL is turned off whatever the file said.
    if (s.settings.SNTEMAIL == "1")
        s.settings.DWNEMAIL = "0";
    s.Error_Trap_On = s.settings.EVENTLOG == "1" ? -1 : 0;
    // Without a second address the first serves as both, so this has to come after the HOST lines
    // are read.
    if (s.IpAddr2.empty())
        s.IpAddr2 = s.IpAddr;
    s.settings.PATH = withFinalBackslash(s.settings.PATH);
    s.settings.PATH2 = withFinalBackslash(s.settings.PATH2);
}

// Reads the file for display, so lines are taken as they stand: %USERNAME% is not replaced and no
// value is upper-cased, and what the window shows can be written back unchanged. Hours and plants
// are collected in file order; of any other repeated key the last line wins. Under 10 bytes the
// text counts as no file, and `read` stays false.
WindowRead readSettingsForWindow(std::string_view fileBytes, bool quiet) {
    WindowRead r;
    if (fileBytes.size() < 10)
        return r;
    r.read = true;
    for (const std::string& raw : platform::splitLines(fileBytes)) {
        const std::string line = raw + std::string(80, ' ');
        for (const SettingKey& k : kKeys) {
            if (!startsWith(line, k.key))
                continue;
            // Leaving the address out of the values lets basicValuesFromFile keep the one from the
            // state.
            if (k.form == ValueForm::QuietHost && !quiet)
                break;
            const std::string value = trimBlanksTabs(line.substr(std::string_view(k.key).size()));
            if (k.form == ValueForm::Hour)
                r.hours.push_back(value);
            else if (k.form == ValueForm::PlantList)
                r.plants.push_back(value);
            else if (std::string_view(k.key) == "TAVLAOT=1")
                r.extendedTables = true;
            else if (std::string_view(k.key) == "CHKFLEN=1")
                r.checkFileLength = true;
            else
                r.values[k.key] = value;
            break;
        }
    }
    return r;
}

// Gives each key in kBasicOrder a value, even an empty one such as FILT2=. basicValuesFromFile
// knows a basic key by its entry here, so a key without a default would lose its value from the
// file.
BasicValues basicWindowDefaults(const DesktopState& s) {
    using platform::utf8ToCp1255;
    BasicValues v;
    v["SHITA="] = utf8ToCp1255("1 - הורדת קבצים ביוזמת המשתמש");
    v["FROMVRN="] = s.FromVarno;
    v["FROMVRT="] = s.FromVarnoTst;
    v["DHISA="] = utf8ToCp1255("1 - קבצים רגילים");
    v["TDIRUT="] = std::to_string(s.Chk_Server_Interval);
    v["HOST="] = s.IpAddr;
    v["HOST2="] = s.IpAddr2;
    v["ACTIV="] = "ACTIVE";
    v["FILES="] = utf8ToCp1255("1 - קבצים רגילים בלבד");
    v["EMDA="] = "A";
    v["PATH="] = "C:\\VARNOFT\\";
    v["PATH2="] = "C:\\VARNOFT\\";
    v["PRIKA="] = "C:\\VARNOFT\\PRIKA.BAT";
    v["PRIKA2="] = "C:\\VARNOFT\\PRIKAF.BAT";
    v["FILTR="] = "*.DAT";
    v["FILT2="] = "";
    for (const char* check : kCheckBoxes)
        v[check] = "0";
    v["BANDWIDTH="] = "";
    return v;
}

BasicValues basicValuesFromFile(const WindowRead& read, const DesktopState& state) {
    BasicValues v = basicWindowDefaults(state);
    for (const auto& [key, value] : read.values) {
        if (!v.count(key))
            continue; // an advanced key
        bool check = false;
        for (const char* c : kCheckBoxes)
            check = check || key == c;
        // A check box has two states only, so anything but "1", an empty value included, becomes
        // "0".
        v[key] = check ? (value == "1" ? "1" : "0") : value;
    }
    return v;
}

// Builds the whole new text of the file: the basic keys in their fixed order, then the advanced
// lines of the old text. Other old lines are not carried over. It only returns the text; putting
// it on disk is the caller's part.
std::string writeBasicSettings(const BasicValues& values, std::string_view oldFile, bool quiet,
                               const std::string& userNameReplacement) {
    std::vector<std::string> carried;
    if (oldFile.size() >= 10) {
        for (const std::string& raw : platform::splitLines(oldFile)) {
            // The upper-cased, replaced copy serves only to recognise the key. The raw line is
            // what is carried over, so %USERNAME% stays in the file as a placeholder.
            const std::string probe = upperAscii(replaceAllNoCase(raw, "%USERNAME%", userNameReplacement));
            if (isAdvancedStart(probe) && carried.size() < 200)
                carried.push_back(raw);
        }
    }
    auto value = [&](const char* key) {
        auto it = values.find(key);
        return it == values.end() ? std::string() : trimBlanksTabs(it->second);
    };
    std::string out;
    for (const char* key : kBasicOrder) {
        const std::string v = value(key);
        const std::string_view k = key;
        bool write = true;
        // Addresses are written only in a quiet run. As they are not advanced lines either, a save
        // outside it leaves a file without them.
        if (k == "HOST=" || k == "HOST2=") {
            write = quiet && !v.empty();
        } else {
            // Keys outside this list are written even when empty, so "FROMVRN=" can stand in the
            // file with no value.
            for (const char* e : kWhenNotEmpty)
                if (k == e)
                    write = !v.empty();
        }
        bool check = false;
        for (const char* c : kCheckBoxes)
            check = check || k == c;
        // A check box missing from the values is empty here and so is written as "0".
        if (write)
            out += std::string(key) + (check ? (v == "1" ? "1" : "0") : v) + "\r\n";
    }
    for (const std::string& line : carried)
        out += line + "\r\n";
    return out;
}

// The counterpart of writeBasicSettings: keeps the lines that are not advanced, at most 99 of them
// and in their old order, and then writes the advanced keys anew from `values`. An advanced
// setting absent from `values` therefore leaves the file.
std::string writeAdvancedSettings(const AdvancedValues& values, std::string_view oldFile) {
    std::string out;
    if (oldFile.size() >= 10) {
        size_t kept = 0;
        for (const std::string& raw : platform::splitLines(oldFile)) {
            if (isAdvancedStart(raw) || kept >= 99)
                continue;
            out += raw + "\r\n";
            ++kept;
        }
    }
    out += "SHITAS=" + values.SHITAS + "\r\n";
    // A typed text goes out as it is. Without one the number is used, with 0 raised to 1, so an
    // interval of 0 is written as "TDIRUTS=1".
    out += "TDIRUTS=" +
           (values.TDIRUTS_Text.empty() ? std::to_string(values.TDIRUTS == 0 ? 1 : values.TDIRUTS) : values.TDIRUTS_Text) +
           "\r\n";
    const std::pair<const char*, const std::string*> folders[] = {{"TOVARNO=", &values.TOVARNO},
                                                                 {"TOVARNO2=", &values.TOVARNO2},
                                                                 {"TOVARNO3=", &values.TOVARNO3},
                                                                 {"MOVEFROM=", &values.MOVEFROM}};
    for (const auto& [key, folder] : folders)
        if (!trimBlanksTabs(*folder).empty())
            out += std::string(key) + trimBlanksTabs(*folder) + "\r\n";
    // Off is written as no line at all, which works because readSettingsAtStartup clears both
    // flags before it reads.
    if (values.TAVLAOT)
        out += "TAVLAOT=1\r\n";
    if (values.CHKFLEN)
        out += "CHKFLEN=1\r\n";
    for (const std::string& hour : values.hours)
        out += "HOUR=" + hour + "\r\n";
    // Blank plants are left out, since an empty MIF= line would still add a comma to the plant
    // list at start-up.
    for (const std::string& plant : values.plants)
        if (!trimBlanksTabs(plant).empty())
            out += "MIF=" + trimBlanksTabs(plant) + "\r\n";
    return out;
}

} // namespace varno::desktop::settings
