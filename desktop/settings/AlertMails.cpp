/*
 * Finds outgoing files that failed or were not taken in and mails an alert for each. The check
 * walks the outgoing list, judges each row by its send date and row code, and hands the matches on
 * to be written as a tab-separated attachment and mailed. The outcome arrives later in a callback,
 * which finds the row again by key, notes the result in its remarks and saves the list. Two things
 * prevent repeated alerts: a set of keys kept on the Desktop while a mail is under way, and the
 * remark once it was sent.
 */
#include "desktop/main/GridLayouts.h"
#include "desktop/main/SheetText.h"
#include "desktop/settings/AlertMails.h"

#include "desktop/main/Desktop.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/SettingsText.h"
#include "desktop/settings/MailRunner.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

#include <cstdlib>
#include <set>

namespace varno::desktop {

namespace {

// Rows whose alert is on its way (asked for, its outcome not known yet), so
// a check meanwhile does not ask again.
class PendingAlerts : public QObject {
public:
    // Must stay unique among the Desktop's direct children: the class declares no Q_OBJECT, so
    // findChild tells it apart by this name.
    static constexpr const char* kName = "varno-pending-alerts";
    explicit PendingAlerts(QObject* parent) : QObject(parent) { setObjectName(QString::fromLatin1(kName)); }
    std::set<std::string> rows;
};

// Creates the set on first use as a child of the Desktop, so Qt deletes it together with the
// Desktop.
PendingAlerts& pendingAlerts(Desktop& d) {
    if (auto* p = d.findChild<PendingAlerts*>(QString::fromLatin1(PendingAlerts::kName), Qt::FindDirectChildrenOnly))
        return *p;
    return *new PendingAlerts(&d);
}

// What finds a row again once its mail has ended (rows may have moved).
std::string rowKey(const Grid& out, int row) {
    // If one of these three cells changes while the mail is under way, the row is no longer found
    // and its outcome goes unrecorded.
    return out.text(row, OutCol::Serial) + "\t" + out.text(row, OutCol::Source) + "\t" + out.text(row, OutCol::SendDate);
}

// Starts below the heading row and returns the first match, or -1 when there is none.
int findRow(const Grid& out, const std::string& key) {
    for (int r = 1; r < out.rows(); ++r)
        if (rowKey(out, r) == key)
            return r;
    return -1;
}

void saveOutgoing(Desktop& d) {
    if (EngineSide* side = engineSide(d))
        side->saveOutgoingList();
    else if (d.hooks.saveLists)
        d.hooks.saveLists();
}

std::string cp(const char* utf8) { return platform::utf8ToCp1255(utf8); }

}  // namespace

// Reads day/month/year and ignores whatever follows the first blank, so "5/3/24 10:00" is read as
// 5/3/24. Returns nothing for any other shape or for a date that does not exist, such as 31/2/24.
std::optional<QDate> readSendDate(const std::string& raw, const QDate& today) {
    std::string text = trimBlanksTabs(raw);
    if (const size_t blank = text.find(' '); blank != std::string::npos)
        text.resize(blank);
    const size_t a = text.find('/');
    // Without the test for a missing first slash, a + 1 would wrap to 0 and the search would start
    // over.
    const size_t b = a == std::string::npos ? a : text.find('/', a + 1);
    if (b == std::string::npos)
        return std::nullopt;
    const std::string dd = text.substr(0, a), mm = text.substr(a + 1, b - a - 1), yy = text.substr(b + 1);
    if (!allDigits(dd) || !allDigits(mm) || !allDigits(yy) || dd.size() > 2 || mm.size() > 2 ||
        (yy.size() != 2 && yy.size() != 4))
        return std::nullopt;
    int year = std::stoi(yy);
    if (yy.size() == 2) {
        // The century that puts the year nearest to today.
        const int century = today.year() / 100 * 100;
        // With today in 2026, "99" starts as 2099, 73 years away; 1999 is only 27 away and wins.
        // On a tie the current century stays, because the comparison is strict.
        int best = century + year;
        for (int candidate : {century - 100 + year, century + 100 + year})
            if (std::abs(candidate - today.year()) < std::abs(best - today.year()))
                best = candidate;
        year = best;
    }
    const QDate date(year, std::stoi(mm), std::stoi(dd));
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// Row 0 is written too, since here it carries text that belongs in the file.
bool saveTabbedText(const Grid& grid, const std::string& path) {
    std::string text;
    for (int r = 0; r < grid.rows(); ++r) {
        for (int c = 0; c < grid.cols(); ++c) {
            if (c > 0)
                text += '\t';
            text += sheetCell(grid.text(r, c));
        }
        text += "\r\n";
    }
    return platform::writeFileAtomic(path, text);
}

void Check_If_Email_Should_Be_Sent(Desktop& d) {
    DesktopState& s = d.state;
    d.enterProcedure("Check_If_Email_Should_Be_Sent");
    if (s.settings.SNDEMAIL != "1")
        return;
    // Attachments of alerts still on their way keep their numbers.
    if (!mailRunner(d).busy() && pendingAlerts(d).rows.empty())
        s.Alert_File_Counter = 0;
    const QDate today = platform::clock().now().date();
    for (int r = 1; r < s.VsOut.rows(); ++r) {
        const std::string& sendDate = s.VsOut.text(r, OutCol::SendDate);
        if (trimBlanksTabs(sendDate).empty())
            continue;
        const auto date = readSendDate(sendDate, today);
        if (!date)
            continue;
        // Counts days back from today; a send date in the future gives a negative age and matches
        // neither rule.
        const qint64 age = date->daysTo(today);
        const long status = roundedNumber(s.VsOut.rowData(r), -2147483647L, 2147483647L);
        const bool failed = (age == 0 || age == 1) && status >= 1 && status <= 3;
        // This rule holds on one day only: a file sent on the 12th matches on the 14th, neither
        // before nor after.
        const bool notTakenIn = age == 2 && (status == 51 || status == 52);
        if (failed || notTakenIn)
            Prepare_File_For_Email(d, r);
    }
}

void Prepare_File_For_Email(Desktop& d, int row) {
    DesktopState& s = d.state;
    d.enterProcedure("Prepare_File_For_Email");
    Grid& out = s.VsOut;
    // The remark for a failed mail lacks this word, so such a row is tried again at a later check.
    if (out.text(row, OutCol::Remarks).find(cp("נשלחה")) != std::string::npos)
        return;
    const std::string key = rowKey(out, row);
    auto& pending = pendingAlerts(d).rows;
    if (pending.count(key))
        return;

    // VsT is a shared work grid, so whatever it held before is discarded.
    Grid& t = s.VsT;
    t.reset();
    t.setCols(3);
    t.setRows(1);
    t.setText(0, 0, cp("כשלון בשיגור קובץ ב-FTP:"));
    for (int c = 1; c < out.cols(); ++c) {
        // Hidden columns are left out of the alert, as are the remarks and columns without a
        // title.
        if (c == OutCol::Remarks || out.colWidth(c) <= 0)
            continue;
        std::string title = trimBlanksTabs(out.text(0, c));
        if (title.empty())
            continue;
        // The pair "\r\n" is replaced first so that it becomes one blank, not two.
        title = replaceAll(replaceAll(replaceAll(out.text(0, c), "\r\n", " "), "\n", " "), "\r", " ");
        t.addRow({title, out.text(row, c), c == OutCol::Status ? "! ! ! ! ! ! ! !" : ""});
    }
    t.addRow({cp("נא לבדוק את יומן הקבצים היוצאים במערכת העברת הקבצים לורנו טק !!!")});

    // Raised before the name is built, so the first alert after a reset is FTPALERT1. A number
    // reused too early would overwrite an attachment still being mailed.
    ++s.Alert_File_Counter;
    s.Mail_Attachment_Path = platform::joinPath(platform::joinPath(s.Varnodir, "FTP"),
                                                "FTPALERT" + std::to_string(s.Alert_File_Counter) + s.Siyomet_Email_File);
    if (!saveTabbedText(t, platform::mapWindowsPath(s.Mail_Attachment_Path)))
        d.logQuietMessage("Alert attachment " + s.Mail_Attachment_Path + " could not be written");

    // Entered before the mail is asked for, so the callback's erase finds the key even if the
    // outcome comes back during the call.
    pending.insert(key);
    Send_Email(d, 1, [&d, key] {
        // Erased before the row is looked up, so a row that has left the list does not stay
        // pending and hold back the counter's reset.
        pendingAlerts(d).rows.erase(key);
        DesktopState& st = d.state;
        const int r = findRow(st.VsOut, key);
        if (r < 0)
            return; // the row left the list meanwhile
        st.VsOut.setText(r, OutCol::Remarks, st.Mail_Sent == 1 ? cp("נשלחה התרעה ב-Email") : cp("נכשל נסיון לשלוח Email"));
        st.VsOut.setColWidth(OutCol::Remarks, 15 * st.Column_Unit);
        saveOutgoing(d);
    });
}

}  // namespace varno::desktop
