// Alert mails: which outgoing rows are alerted by status and age, the
// attachment laid out in VsT, the remark and the saved list.

#include "desktop/settings/tests/AppFixture.h"

#include "desktop/main/GridLayouts.h"
#include "desktop/settings/AlertMails.h"

namespace varno::desktop::testing {
namespace {

// Gives each test an outgoing grid with its layout, alerts switched on and one recipient whose /1
// entry receives them. A test adds rows, runs the check, lets runMails carry the mails through,
// then reads the outcome from the row's remark and the recorded mail starts.
class AlertMailsTest : public AppFixture {
protected:
    void SetUp() override {
        // The base set-up comes first because the lines below already use the desktop.
        AppFixture::SetUp();
        layoutVsOut(desktop->state.VsOut, false);
        desktop->state.settings.SNDEMAIL = "1";
        mailSettings("AddRecipient  ops@x.example/1\r\n");
        mailGoesOut();
    }
    // Returns the new row's index. The status goes in as row data, not as a cell, and the last
    // cell takes the row count before the add, so the first row under the heading is numbered 1.
    int addRow(const std::string& status, const std::string& sendDate, const std::string& name) {
        Grid& out = desktop->state.VsOut;
        const int r = out.addRow({"", "C:\\PAY\\" + name, name, "13/12/2026", "10:00", cp("נשלח"), "100", sendDate,
                                  "10:05", "", "", std::to_string(out.rows())},
                                 status);
        return r;
    }
    std::string remark(int row) const { return desktop->state.VsOut.text(row, OutCol::Remarks); }
};

TEST_F(AlertMailsTest, StatusByAge) {
    struct Case {
        const char* status;
        const char* sendDate;
        bool alerted;
    };
    // Read with 14/12/2026 as today, 01, 02 and 03 are alerted when sent today or yesterday, while
    // 51 and 52 are alerted only at exactly two days: 12/12 counts, 11/12 and 13/12 do not. A
    // two-digit year and a trailing time are accepted; a future, empty, unreadable or impossible
    // date such as 31/02 gives no alert.
    const Case cases[] = {
        {"03", "14/12/2026", true},        {"03", "13/12/2026", true},  {"01", "13/12/2026", true},
        {"02", "14/12/26", true},          {"03", "12/12/2026", false}, {"03", "15/12/2026", false},
        {"51", "12/12/2026", true},        {"52", "12/12/2026 10:05", true}, {"51", "13/12/2026", false},
        {"51", "11/12/2026", false},       {"01", "12/12/2026", false}, {"03", "", false},
        {"03", "no date", false},          {"03", "31/02/2026", false}, {"91", "12/12/2026", false},
    };
    std::vector<int> rows;
    for (size_t i = 0; i < std::size(cases); ++i)
        rows.push_back(addRow(cases[i].status, cases[i].sendDate, "F" + std::to_string(i) + ".DAT"));

    Check_If_Email_Should_Be_Sent(*desktop);
    runMails();
    int alerts = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::string(cases[i].status) + " " + cases[i].sendDate);
        // Rows that are not alerted must keep an empty remark, so a stray alert fails here under
        // its own case.
        EXPECT_EQ(remark(rows[i]), cases[i].alerted ? cp("נשלחה התרעה ב-Email") : "");
        alerts += cases[i].alerted;
    }
    EXPECT_EQ(mailStarts.size(), static_cast<size_t>(alerts));
    EXPECT_EQ(desktop->state.VsOut.colWidth(OutCol::Remarks), 15 * 120);
    // The list is saved once per alerted row, six times for these cases, and the last attachment
    // is therefore FTPALERT6.XLS.
    EXPECT_EQ(listSaves, alerts);
    EXPECT_TRUE(exists("FTP/FTPALERT" + std::to_string(alerts) + ".XLS"));

    // A second check sends nothing for the same rows.
    Check_If_Email_Should_Be_Sent(*desktop);
    runMails();
    EXPECT_EQ(mailStarts.size(), static_cast<size_t>(alerts));

    // With SNDEMAIL off nothing is looked at.
    desktop->state.settings.SNDEMAIL = "0";
    addRow("03", "14/12/2026", "NEW.DAT");
    Check_If_Email_Should_Be_Sent(*desktop);
    EXPECT_EQ(mailStarts.size(), static_cast<size_t>(alerts));
}

TEST_F(AlertMailsTest, ANameThatLooksLikeAFormulaStaysTextInTheAttachment) {
    addRow("03", "14/12/2026", "=1+2.DAT");
    Check_If_Email_Should_Be_Sent(*desktop);
    runMails();
    const std::string sheet = read("FTP/FTPALERT1.XLS");
    // The leading apostrophe makes a spreadsheet take =1+2.DAT as text instead of calculating it.
    EXPECT_NE(sheet.find(cp("שם הקובץ בורנו") + "\t'=1+2.DAT\t\r\n"), std::string::npos) << sheet;
}

TEST_F(AlertMailsTest, TheAttachmentAndAFailedAlertTriedAgain) {
    desktop->state.Siyomet_Email_File = ".DOC";
    const int row = addRow("03", "14/12/2026", "PAY.DAT");
    // The only recipient takes system faults alone: the alert finds nobody.
    mailSettings("AddRecipient  ops@x.example/2\r\n");
    Check_If_Email_Should_Be_Sent(*desktop);
    runMails();
    EXPECT_TRUE(mailStarts.empty());
    EXPECT_EQ(remark(row), cp("נכשל נסיון לשלוח Email"));
    // Each line holds a label, a value and a third column, closed by CRLF. Empty values keep their
    // line, and only the status line fills the third column.
    EXPECT_EQ(read("FTP/FTPALERT1.DOC"),
              cp("כשלון בשיגור קובץ ב-FTP:") + "\t\t\r\n" + cp("שם הקובץ") + "\tC:\\PAY\\PAY.DAT\t\r\n" +
                  cp("שם הקובץ בורנו") + "\tPAY.DAT\t\r\n" + cp("מתאריך") + "\t13/12/2026\t\r\n" + cp("שעה") +
                  "\t10:00\t\r\n" + cp("מצב") + "\t" + cp("נשלח") + "\t! ! ! ! ! ! ! !\r\n" + cp("גודל") +
                  "\t100\t\r\n" + cp("תאריך שיגור") + "\t14/12/2026\t\r\n" + cp("שעת שיגור") + "\t10:05\t\r\n" +
                  cp("סיפרור") + "\t1\t\r\n" + cp("תאריך קליטה") + "\t\t\r\n" + cp("שעת קליטה") + "\t\t\r\n" +
                  cp("היעד של הקובץ") + "\t\t\r\n" +
                  cp("נא לבדוק את יומן הקבצים היוצאים במערכת העברת הקבצים לורנו טק !!!") + "\t\t\r\n");

    // The next check tries again, now with a recipient; the counter starts anew.
    mailSettings("AddRecipient  ops@x.example\r\n");
    Check_If_Email_Should_Be_Sent(*desktop);
    runMails();
    // An assertion that stops the test, since the next line indexes the first request and would
    // read past an empty list.
    ASSERT_EQ(mailStarts.size(), 1u);
    EXPECT_EQ(requestsSeen[0].substr(0, requestsSeen[0].find("\r\n")),
              "AddAttachment " + data() + "FTP/FTPALERT1.DOC");
    EXPECT_EQ(remark(row), cp("נשלחה התרעה ב-Email"));
}

TEST_F(AlertMailsTest, ARowIsNotAskedForTwiceWhileItsAlertRuns) {
    mailProgram = nullptr; // the mail program has not finished yet
    const int row = addRow("03", "14/12/2026", "PAY.DAT");
    Check_If_Email_Should_Be_Sent(*desktop);
    Check_If_Email_Should_Be_Sent(*desktop);
    // The first alert is already running, so an empty queue shows that the second check added
    // nothing behind it.
    EXPECT_EQ(mailRunner(*desktop).waiting(), 0u);
    // A row added at the top meanwhile does not move the remark.
    Grid& out = desktop->state.VsOut;
    // Rebuilds the grid with a new first row and copies the old rows after it, status included, so
    // the alerted row moves from 1 to 2 while its mail is still under way.
    Grid moved;
    layoutVsOut(moved, false);
    moved.addRow({"", "C:\\NEW.DAT"}, "");
    for (int r = 1; r < out.rows(); ++r) {
        std::vector<std::string> cells;
        for (int c = 0; c < out.cols(); ++c)
            cells.push_back(out.text(r, c));
        moved.addRow(cells, out.rowData(r));
    }
    out.assignContent(moved);
    // Plays the mail program's ending by hand: the history gains its entry and the flag file goes
    // before runMails looks for the result.
    write("BRUNMAIL.History.txt", std::string(120, '-') + "|---> Email with subject\r\n");
    std::filesystem::remove(dataFile("EMAILFTP.FLG"));
    runMails();
    // The remark has to follow the alerted row to its new place; one written by the remembered
    // index would land on the newcomer.
    EXPECT_EQ(remark(row + 1), cp("נשלחה התרעה ב-Email"));
    EXPECT_EQ(remark(row), "");
}

}  // namespace
}  // namespace varno::desktop::testing
