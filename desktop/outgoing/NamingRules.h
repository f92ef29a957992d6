#pragma once
// How a file is named at the bureau: the client firms' own names
// (Check_File_Name), the running names of the one firm whose names are too
// long, the attendance-file names with their day's sequence code, the name
// typed in the short-name dialog, and the names and records of files for
// the bureau's automatic intake.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/main/Grid.h"

namespace varno::desktop {

struct DesktopState;

// The 1035 two-character sequence codes in their order: "01".."99", "A0",
// "A1".."AZ", "B0", ... "ZZ".
const std::vector<std::string>& sequenceCodes();

// The HDR code in upper case with "OZR" at its start written "OZM".
std::string staffPrefix(std::string_view hdr);

// The name under which the client rules would list Fl, and its route; no
// value when no rule applies (or FTPZAND= is set, or the path is too short).
// `quillonName` holds the firm's running name once taken for this
// addition ("" before): a second pass of one addition takes no new number.
struct ClientRuleName {
    std::string name;
    std::string route;
};
std::optional<ClientRuleName> clientRuleName(const DesktopState& state, std::string_view fl,
                                             const std::string& sifrurPrDiskPath, std::string& quillonName);

// Check_File_Name on the state: sets File_Name_For_Varno, Named_By_Client_Rule
// and Route_Name when a rule applies; Fl keeps its case (it is compared in
// upper case), User is upper-cased.
void Check_File_Name(DesktopState& state, const std::string& sifrurPrDiskPath, std::string& quillonName);

// The attendance name of today for the list: HDR (staff prefix), station,
// month code, day code and the first sequence code no row of `list` uses
// (column 2, trimmed, case-blind). "" when all 1035 codes are used.
std::string attendanceName(std::string_view hdr, std::string_view station, int month, int day, const Grid& list);

// The name typed in the short-name dialog: the staff prefix and the typed
// text trimmed and in upper case; nullopt when the text is empty or "00000".
std::optional<std::string> shortNameFromTyped(std::string_view hdr, std::string_view typed);
// The keys the short-name dialog's text box lets through.
bool shortNameKeyAllowed(char c);

// Text that the engine's script would read as more than a name: "%%" or a '"'.
bool holdsScriptText(std::string_view text);
// A path or a bureau name that cannot stand in a control record: a control
// character, "!", a byte CP1255 leaves undefined, and for a path also
// "ZIP#" (any case), "%%" and '"'; for a name also a blank.
bool pathUnfitForRecord(std::string_view cp1255Path);
bool nameUnfitForRecord(std::string_view cp1255Name);
// What in a path (or, with `name`, a bureau name) keeps it out of a control
// record, in Hebrew (CP1255) as the refusal names it: "רווח" for a blank,
// the character itself for "!" and '"', "%%", "ZIP#", a control character,
// a character the Hebrew code page cannot hold. Empty when it fits.
std::string unfitCharacter(std::string_view cp1255Text, bool name);
// The text with its control characters shown as "?".
std::string controlsShown(std::string_view text);

// Why the folder choice cannot move to a drive or folder (a disk path): no
// value when it can be listed; "אין גישה לכונן" (CP1255) when the device is
// not there (missing, not a folder, not ready); else the error number, two
// blanks and its description.
std::optional<std::string> driveProblem(const std::string& diskFolder);

}  // namespace varno::desktop
