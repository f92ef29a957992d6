/*
 * Decides what the file lists show and open for a row: the tooltip and picture of an intake
 * report, the path behind a cell, and the dated title of a printed list. Each function works from
 * its arguments alone and keeps no state. Hebrew literals are UTF-8 here and are converted, since
 * the texts they join or are searched in are CP1255.
 */
#include "desktop/main/ListViewRules.h"

#include "desktop/main/GridLayouts.h"
#include "platform/Cp1255.h"
#include "platform/SmallText.h"

namespace varno::desktop {

namespace {

using platform::trimBlanks;
using platform::upperAscii;

bool endsWith(const std::string& text, const char* tail) {
    const std::string t(tail);
    // The size test comes first: with a shorter text the unsigned subtraction would wrap.
    return text.size() >= t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

bool isReportName(const std::string& name) { return endsWith(name, ".SHG") || endsWith(name, ".SHR"); }

}  // namespace

// Reads the two characters between the last dash and the extension: "A.B-10.shg" gives "10", a
// real intake into the master file; "A.B-23.shg" gives a trial intake into sample file 3.
std::optional<std::string> intakeReportToolTip(const std::string& cellText) {
    const std::string name = upperAscii(trimBlanks(cellText));
    if (name.size() < 10 || !isReportName(name)) return std::nullopt;
    const std::string base = name.substr(0, name.size() - 4);
    const size_t dot = base.rfind('.');
    const size_t dash = base.rfind('-');
    // The dash must follow the base's last dot, so "A-10.B.SHG" gets no tooltip.
    if (dot == std::string::npos || dash == std::string::npos || dash < dot) return std::nullopt;
    const std::string two = base.substr(dash + 1);
    if (two.size() != 2) return std::nullopt;
    std::string tip = platform::utf8ToCp1255(two[0] == '1' ? "קליטה אמיתית " : "קליטה נסיונית ");
    if (two[1] == '0') tip += platform::utf8ToCp1255("לקובץ אב");
    else tip += platform::utf8ToCp1255("לקובץ מדגמי ") + two[1];
    return tip;
}

// Case counts here, unlike in the tooltip: "x.shr" gives None.
GridPicture intakeReportPicture(const std::string& name) {
    const std::string padded = "..." + name;
    if (endsWith(padded, ".SHG")) return GridPicture::NotOk;
    if (endsWith(padded, ".SHR")) return GridPicture::ManualIntake;
    return GridPicture::None;
}

std::optional<std::string> intakeReportPath(const std::string& name, const std::string& status,
                                            const std::string& fromVarno) {
    if (!isReportName(name)) return std::nullopt;
    const std::string marker = platform::utf8ToCp1255(kSavedAsMarkerUtf8);
    const size_t at = status.find(marker);
    // A path recorded in the status wins over the default folder.
    if (at != std::string::npos) return trimBlanks(status.substr(at + marker.size()));
    // Joined as is, so the folder must bring its own trailing separator.
    return fromVarno + name;
}

std::optional<std::string> feedbackFilePath(int col, const std::string& name, const std::string& fromVarnoSas) {
    if (col != OutCol::Checksum) return std::nullopt;
    const std::string file = trimBlanks(name);
    if (file.empty()) return std::nullopt;
    return fromVarnoSas + file;
}

std::optional<std::string> editorFilePath(int col, const std::string& path) {
    if (col > OutCol::Source) return std::nullopt;
    return trimBlanks(path);  // an empty path names no file that exists
}

std::string printTitle(bool incoming, const QDateTime& at) {
    const char* title = incoming ? "העברת קבצים אל ומורנו טק            רשימת קבצים נכנסים"
                                 : "העברת קבצים אל ומורנו טק            רשימת קבצים יוצאים";
    // Digits, "/" and ":" are the same bytes in UTF-8 and CP1255, so the date needs no conversion.
    return platform::utf8ToCp1255(title) + std::string(15, ' ') + at.toString("dd/MM/yyyy").toStdString() + "  " +
           at.toString("HH:mm").toStdString();
}

}  // namespace varno::desktop
