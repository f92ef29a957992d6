#pragma once
// The status of an outgoing row: its two-character code, kept as the row's
// data of VsOut, the status texts of column 5 and their colours (numbers of
// the 16-colour palette). Every part that reads or writes a row's state
// takes them from here.

#include <string>
#include <string_view>

namespace varno::desktop::rowstatus {

inline constexpr const char* kNotSent = "";       // not sent yet, or sent without an answer for the row
inline constexpr const char* kUploaded = "51";    // the engine reported the upload done
inline constexpr const char* kUploadFailed = "03"; // the upload (or the copy into the vault folder) failed
inline constexpr const char* kReceived = "91";    // received into the bureau's repository
inline constexpr const char* kAttendanceFailed = "01";
inline constexpr const char* kPoolFailed = "02";  // the transfer to FTPOOL failed
inline constexpr const char* kAttendancePassed = "52";
inline constexpr const char* kAttendanceTaken = "92";
inline constexpr const char* kVault = "99";       // handed to the vault: never overwritten by a send answer

// A row whose code begins with "5" or "9" has gone out already.
inline bool hasGoneOut(std::string_view code) { return !code.empty() && (code[0] == '5' || code[0] == '9'); }

// Colours of the status text (column 5) and of a new row.
inline constexpr int kBlack = 0;
inline constexpr int kDarkBlue = 1;    // uploaded
inline constexpr int kDarkGreen = 2;   // uploaded to the intake pool or to a client
inline constexpr int kDarkRed = 4;     // failed
inline constexpr int kPurple = 5;      // a row not yet sent

// Column 5 texts (UTF-8; CP1255 through out::heb).
inline constexpr const char* kTextReceived = "נקלט בשרת בורנו";
inline constexpr const char* kTextPoolReceived = "נקלט ב-FTPOOL בורנו";
inline constexpr const char* kTextClientPrefix = "נקלט בשרת ";
inline constexpr const char* kTextFailed = "שיגור הקובץ נכשל";
inline constexpr const char* kTextSending = "שיגור קבצים מבוצע כעת";
inline constexpr const char* kTextSendingOperator = "השיגור מבוצע כעת";
inline constexpr const char* kTextMissing = "הקובץ לא קיים";
inline constexpr const char* kTextCopyFailed = "הגישה אל הקובץ המיועד לשיגור נכשלה";

}  // namespace varno::desktop::rowstatus
