// The naming windows driven as a person would, through Qt Test.

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "desktop/outgoing/IntakeParameters.h"
#include "desktop/outgoing/NamingWindows.h"
#include "desktop/outgoing/tests/OutgoingFixture.h"

namespace varno::desktop::testing {
namespace {

class NamingWindowsTest : public OutgoingFixture {
protected:
    // Runs `steps` on the modal window once it is up.
    void whenShown(std::function<void(QDialog&)> steps) {
        QTimer::singleShot(0, [steps = std::move(steps)] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->layoutDirection(), Qt::RightToLeft);
            for (auto* b : dialog->findChildren<QPushButton*>()) EXPECT_FALSE(b->accessibleName().isEmpty());
            steps(*dialog);
        });
    }
    template <typename W>
    static W* child(QDialog& d, const char* name) {
        auto* w = d.findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    std::unique_ptr<NamingDialogs> windows = makeNamingWindows();
};

TEST_F(NamingWindowsTest, ShortNameTypedAndRefused) {
    platform::setDialogs(&dialogs);
    whenShown([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), QString::fromUtf8("קביעת שם הקובץ המיועד לשיגור לורנו"));
        auto* text = child<QLineEdit>(d, "TXT_Varno_Name");
        EXPECT_EQ(text->text(), QStringLiteral("00000"));
        QTest::mouseClick(child<QPushButton>(d, "CMD_ISHUR"), Qt::LeftButton);  // "00000" is refused
        EXPECT_TRUE(d.isVisible());
        text->selectAll();
        QTest::keyClicks(text, QStringLiteral("a-b c.1_"));
        EXPECT_EQ(text->text(), QStringLiteral("abc1"));
        QTest::mouseClick(child<QPushButton>(d, "CMD_ISHUR"), Qt::LeftButton);
    });
    const auto typed = windows->PRename({"C:\\A.DAT", "ABC"});
    platform::setDialogs(nullptr);
    EXPECT_EQ(typed.value_or("-"), "abc1");
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, cp("עליך להקיש את שם הקובץ בורנו"));
}

TEST_F(NamingWindowsTest, DestinationAttendanceAndFolder) {
    whenShown([](QDialog& d) { QTest::mouseClick(child<QPushButton>(d, "CMD_FTPOOL"), Qt::LeftButton); });
    EXPECT_EQ(windows->Pyaad("C:\\A.DAT"), Destination::Pool);

    whenShown([](QDialog& d) {
        EXPECT_EQ(child<QWidget>(d, "LBL_NEW_FILE_NAME")->accessibleName(), QStringLiteral("LBL_NEW_FILE_NAME"));
        QTest::mouseClick(child<QPushButton>(d, "CMD_BITUL"), Qt::LeftButton);
    });
    EXPECT_FALSE(windows->PRenNoh("C:\\A.CLK", "ABCA3501"));
    whenShown([](QDialog& d) { d.close(); });
    EXPECT_TRUE(windows->PRenNoh("C:\\A.CLK", "ABCA3501"));  // the close box keeps the name

    std::filesystem::create_directories(dir.file("files/Week"));
    const std::string folder = dir.file("files/Week").string();
    whenShown([](QDialog& d) { QTest::mouseClick(child<QPushButton>(d, "cmd_ishur"), Qt::LeftButton); });
    EXPECT_EQ(windows->ChoseDir(folder).value_or("-"), folder);
}

TEST_F(NamingWindowsTest, IntakeParameters) {
    DesktopState& s = desktop->state;
    s.Pay_Month = "03/2026";
    s.Fl = "C:\\A.DAT";
    IntakeParameters model(s, dataFile("SIFRURKL.DAT"), dataFile("TBL/PRINTERS.1234"), QDate(2026, 12, 14));
    whenShown([](QDialog& d) {
        child<QRadioButton>(d, "Opt_Klita_Amitit")->click();
        child<QRadioButton>(d, "Opt_Midgami")->click();
        QTest::keyClicks(child<QLineEdit>(d, "Txt_Midgami"), QStringLiteral("q"));
        EXPECT_EQ(child<QLineEdit>(d, "TXT_Klita_File_Name")->text(), QStringLiteral("ABC-01-3-01.K1Q"));
        EXPECT_FALSE(child<QComboBox>(d, "Cmb_Hodesh")->isEnabled());
        QTest::mouseClick(child<QPushButton>(d, "CMD_ISHUR"), Qt::LeftButton);
    });
    EXPECT_TRUE(windows->PKlita(model));
    EXPECT_EQ(model.fileName, "ABC01301.K1Q");
}

}  // namespace
}  // namespace varno::desktop::testing
