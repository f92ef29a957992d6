#pragma once
// VARNOFTR.INI, the desktop's settings file: one "KEY=value" a line (CP1255,
// CR LF), the key at column 1. Two readers and two writers:
//
// - start-up reads every line into the shared state (keys compared on the
//   upper-cased line, so "tovarno=" counts; values that are paths keep their
//   case, values that are choices or switches are upper-cased; "%USERNAME%"
//   is replaced; HOST=/HOST2= only in quiet mode);
// - the settings windows read the file as written (keys compared exactly);
// - the basic window writes the basic keys in their fixed order and carries
//   the advanced lines over; the advanced window keeps every other line and
//   writes the advanced keys after them.
//
// Key, value form and start-up default of every setting are in one table
// (settingKeys()).

#include "desktop/main/DesktopState.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace varno::desktop::settings {

inline constexpr const char* kSettingsFileName = "VARNOFTR.INI";

enum class ValueForm {
    Number16,   // 16-bit whole number, the leading number rounded
    Number32,   // 32-bit whole number
    Text,       // trimmed text as written (paths, masks, hosts)
    Choice,     // trimmed text, upper-cased (choices and switches)
    NumberText, // the leading number written as text ("01" -> "1", "yes" -> "0")
    Hour,       // the five characters after "HOUR=", one entry a line
    PlantList,  // "MIF=": each value followed by "," appended to the list
    WholeLine,  // "TAVLAOT=1", "CHKFLEN=1": the nine characters present
    QuietHost,  // HOST=, HOST2=: read and written only in quiet mode
};

struct SettingKey {
    const char* key; // with its "=" (or the whole line)
    ValueForm form;
    bool advanced;   // written by the advanced window
};

// Every key in start-up reading order.
const std::vector<SettingKey>& settingKeys();
// The basic keys in the basic window's writing order; the advanced keys in
// the advanced window's order.
const std::vector<const char*>& basicKeyOrder();
const std::vector<const char*>& advancedKeyOrder();

// ---- start-up ----
struct StartupReadHooks {
    // Every line, trimmed, before anything else is done with it (event I002).
    std::function<void(const std::string& trimmedLine)> onLine;
    // An HOUR= line beyond the 48th (ignored).
    std::function<void(const std::string& line)> onExtraHour;
};

// Reads the lines into the state as start-up does (the resets before the
// read included); `quiet` is No_Gui_Mode == 1. Derived values (plant list,
// folders, trap) are not set here: see applyDerivedSettings.
void readSettingsAtStartup(DesktopState& state, const std::vector<std::string>& lines, bool quiet,
                           const StartupReadHooks& hooks);

// The values derived after the file: vault mode, the plant list (with
// `makeFolder` called for each plant folder), the second and third sending
// folders and their engine forms, DWNEMAIL forced off by SNTEMAIL, the error
// trap, the second server, the final "\" of PATH and PATH2.
void applyDerivedSettings(DesktopState& state, const std::function<void(const std::string&)>& makeFolder);

// ---- settings windows ----
struct WindowRead {
    bool read = false;                        // the file held 10 bytes or more
    std::map<std::string, std::string> values; // key with "=" -> trimmed value (the last line wins)
    std::vector<std::string> hours;           // HOUR= values
    std::vector<std::string> plants;          // MIF= values
    bool extendedTables = false;              // "TAVLAOT=1"
    bool checkFileLength = false;             // "CHKFLEN=1"
};
WindowRead readSettingsForWindow(std::string_view fileBytes, bool quiet);

// The values the basic window writes; check boxes as "0"/"1".
using BasicValues = std::map<std::string, std::string>; // key with "=" -> value
// The window's defaults for absent keys, the in-memory values of the state
// where the window shows them.
BasicValues basicWindowDefaults(const DesktopState& state);
// The values a window opened on this file shows (defaults, then the file).
BasicValues basicValuesFromFile(const WindowRead& read, const DesktopState& state);
// The file the basic window writes: its keys in order, then the old file's
// advanced lines (recognised on the upper-cased line with %USERNAME%
// replaced) as they were read, at most 200.
std::string writeBasicSettings(const BasicValues& values, std::string_view oldFile, bool quiet,
                               const std::string& userNameReplacement);

struct AdvancedValues {
    std::string SHITAS;                 // the choice text
    long TDIRUTS = 0;                   // 0 is written as 1
    std::string TDIRUTS_Text;           // the minutes as typed (trimmed); written instead when not empty
    std::string TOVARNO, TOVARNO2, TOVARNO3, MOVEFROM;
    bool TAVLAOT = false, CHKFLEN = false;
    std::vector<std::string> hours;     // written in order
    std::vector<std::string> plants;    // written in order
};
// The file the advanced window writes: the old file's lines that do not
// begin with an advanced key (as read, at most 99), then its own lines.
std::string writeAdvancedSettings(const AdvancedValues& values, std::string_view oldFile);

} // namespace varno::desktop::settings
