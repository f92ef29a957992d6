/*
 * Walks the grid of outgoing files once a day and writes a warning event for each recent row that
 * failed or has waited too long for an answer. Check_Daily_Status_For_Service first passes its
 * gates (setting, hour, date of the last report), then marks the day as done, and then goes
 * through the rows between an opening and a closing event. sendDateOf turns the text of a row's
 * date into a real date, and the age in days decides with the row's code whether the row is
 * reported.
 */
#include "desktop/outgoing/DailyStatusReport.h"

#include <cstdlib>
#include <string>

#include "desktop/main/Desktop.h"
#include "desktop/main/GridLayouts.h"
#include "platform/Clock.h"
#include "platform/SmallText.h"
#include "platform/TextFile.h"

namespace varno::desktop {

namespace {

constexpr int kDarkGreen = 2;
constexpr long long kDaysBeforeOne = 2415019;  // QDate(1899, 12, 30).toJulianDay(): day 0 of the date serials

using platform::trimBlanks;

bool allDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// 1 January 1900 gives 2. The base cancels out in the age of a row and shows in the TT1 and TT2
// numbers of the warning.
long long dayNumber(const QDate& date) { return date.toJulianDay() - kDaysBeforeOne; }

}  // namespace

std::optional<QDate> sendDateOf(std::string_view text, const QDate& today) {
    const std::string t = trimBlanks(text);
    const size_t a = t.find('/');
    const size_t b = a == std::string::npos ? a : t.find('/', a + 1);
    if (b == std::string::npos) return std::nullopt;
    // The year is all that follows the second slash, so a third slash or a time after the date
    // fails the digit test below.
    const std::string day = t.substr(0, a), month = t.substr(a + 1, b - a - 1), year = t.substr(b + 1);
    // These tests also guard stoi, which throws on text without a number: empty parts are refused,
    // and the length limits rule out overflow.
    if (!allDigits(day) || !allDigits(month) || !allDigits(year) || day.size() > 2 || month.size() > 2 ||
        (year.size() != 2 && year.size() != 4))
        return std::nullopt;
    int y = std::stoi(year);
    if (year.size() == 2) {
        // The century that puts the year nearest to today (the earlier one on a tie).
        const int base = today.year() - today.year() % 100;
        // With today in 2024, 80 gives 1980 (44 years away, against 56 for 2080), and 74 gives
        // 1974, since 1974 and 2074 are both 50 years away.
        int best = base + y;
        for (int candidate : {base - 100 + y, base + 100 + y})
            if (std::abs(candidate - today.year()) < std::abs(best - today.year()) ||
                (std::abs(candidate - today.year()) == std::abs(best - today.year()) && candidate < best))
                best = candidate;
        y = best;
    }
    // The digits may still name no real day, such as 31/02; QDate finds that out.
    const QDate date(y, std::stoi(month), std::stoi(day));
    if (!date.isValid()) return std::nullopt;
    return date;
}

void Check_Daily_Status_For_Service(Desktop& d) {
    DesktopState& s = d.state;
    if (s.settings.EVENTLOG != "1") return;
    const QDateTime now = platform::clock().now();
    if (now.time().hour() != 6) return;
    d.enterProcedure("Check_Daily_Status_For_Service");

    const std::string today = now.date().toString(QStringLiteral("MM-dd-yyyy")).toStdString();
    const std::string statPath = d.dataPathNoCase("FTPSTAT.DAT");
    // compare on a file shorter than ten bytes gives a mismatch, so an empty or cut file leads to
    // a new report.
    if (const auto stat = platform::readFile(statPath); stat && stat->compare(0, 10, today) == 0 && stat->size() >= 10)
        return;
    // The date is written before the rows are read, so the later ticks of this hour stop at the
    // test above.
    platform::writeFileAtomic(d.dataPath("FTPSTAT.DAT"), today + std::string(10, '.') + "\r\n");

    bool clean = true;
    d.Report_Event("L001", "I", "Daily status of VarnoFTP:        ---------------------");
    const Grid& out = s.VsOut;
    for (int r = 1; r < out.rows(); ++r) {
        std::string sent = out.text(r, OutCol::SendDate);
        if (trimBlanks(sent).empty()) continue;
        d.Set_Time_Stamp();
        const auto sentDate = sendDateOf(sent, now.date());
        if (!sentDate) continue;
        // A date such as 05/03/24 is written out as 05/03/2024 for the Dt_Sent part; the start of
        // the warning still shows the grid's own text.
        if (sent.size() == 8 && sent[5] == '/') sent = sentDate->toString(QStringLiteral("dd/MM/yyyy")).toStdString();
        const long long todayNo = dayNumber(now.date());
        const long long sentNo = dayNumber(*sentDate);
        const long long days = todayNo - sentNo;
        // Today minus the send date: 3 days old is still looked at, 4 is not. A date after today
        // gives a negative age and passes.
        if (days > 3) continue;

        const std::string& code = out.rowData(r);
        std::string reason;
        std::string eventCode;
        // Codes 01 to 03 are failures and are reported from the first day. Codes 51 and 52 are
        // waits: a row sent on 4 March is reported on the 6th and 7th, unless its status is dark
        // green.
        if (code == "01" || code == "02" || code == "03") {
            eventCode = "L510";
            reason = code == "01"   ? "Klita in TORVEX (nohehut) failed"
                     : code == "02" ? "Transfer to FTPOOL in Varno failed"
                                    : "File transfer probably failed";
            reason += " - please check the log of outgoing files - FTPOUT.DAT";
        } else if ((code == "51" || code == "52") && out.foreColor(r, OutCol::Status) != kDarkGreen && (days == 2 || days == 3)) {
            eventCode = "L520";
            reason = code == "52" ? "The file was transferred to TORVEX (nohehut) but there was no response from TORVEX."
                                  : "The file is still waiting at the server and probably was not transferred to FTPOOL.";
        } else {
            continue;
        }
        clean = false;
        d.Report_Event(eventCode, "W",
                       "At " + out.text(r, OutCol::SendDate) + " " + out.text(r, OutCol::SendTime) + " a file named " + out.text(r, OutCol::Source) + "(" +
                           out.text(r, OutCol::BureauName) + ")" + " was sent to VARNO. \r\n" + reason + "    - TT2=" +
                           std::to_string(todayNo) + " TT1=" + std::to_string(sentNo) + "  Dt_Now=" + s.Time_Stamp +
                           "  Dt_Sent=" + sent);
    }
    if (clean)
        d.Report_Event("L999", "I", "End of daily status of VarnoFTP  ---No errors found---");
    else
        d.Report_Event("L999", "E",
                       "End of daily status of VarnoFTP  --------------------- Please check warning messages.");
}

}  // namespace varno::desktop
