/*
 * Checks the model behind the intake dialog, which works out the next file name of a pay month,
 * holds the choices made and turns them into a name, a route and a printer. The serial comes from
 * a record file and is written back when accept() succeeds, so a refused choice uses up no number.
 * refusal() is to be asked first, as it tells whether there is a name to offer at all; accept()
 * then returns a message for a choice that can't stand, or nothing when it is taken.
 */
#include "desktop/outgoing/IntakeParameters.h"
#include "desktop/outgoing/tests/OutgoingFixture.h"

namespace varno::desktop::testing {
namespace {

class Intake : public OutgoingFixture {
protected:
    // Built anew from the state and the files at each call, so a test changes those first and then
    // asks for a model. The date is fixed because the record carries the day it was written.
    IntakeParameters model() {
        return IntakeParameters(desktop->state, dataFile("SIFRURKL.DAT"), dataFile("TBL/PRINTERS.1234"), QDate(2026, 12, 14));
    }
    void SetUp() override {
        OutgoingFixture::SetUp();
        desktop->state.Pay_Month = "03/2026";
        desktop->state.User = "abc0001";
        desktop->state.Fl = "C:\\IN\\PAY.DAT";
    }
};

// The record holds month, last serial and day, and the next serial follows it: 98, 99, A0 and on
// to AZ, B0. ZY is the last one given, so a record at ZY or ZZ is refused, though without ending
// the program.
TEST_F(Intake, SerialsOfTheMonth) {
    struct Case {
        std::string stored;  // "" = no file
        const char* name;    // "" = refused
    };
    const Case cases[] = {
        {"", "ABC-01-3-01.K00"},
        {"03/2026 0098 12-14-2026      .", "ABC-01-3-99.K00"},
        {"03/2026 0099 12-14-2026      .", "ABC-01-3-A0.K00"},
        {"03/2026 00AZ 12-14-2026      .", "ABC-01-3-B0.K00"},
        {"03/2026 00ZX 12-14-2026      .", "ABC-01-3-ZY.K00"},
        {"03/2026 00ZY 12-14-2026      .", ""},
        {"03/2026 00ZZ 12-14-2026      .", ""},
        {"02/2026 0042 12-14-2026      .", "ABC-01-3-01.K00"},  // another month starts again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The cases must not see each other's record, and the first one needs the file to be
        // absent.
        std::filesystem::remove(dataFile("SIFRURKL.DAT"));
        if (!c.stored.empty()) write("SIFRURKL.DAT", c.stored);
        auto m = model();
        EXPECT_EQ(m.refusal().has_value(), std::string(c.name).empty());
        if (!m.refusal()) {
            EXPECT_EQ(m.shownName(), c.name);
        } else {
            EXPECT_FALSE(m.refusal()->endsProgram);
        }
    }
}

// The name shown beforehand ends in K00; real intake makes the first digit 1 and the sample
// letter, put in upper case, takes the place of the second, hence K1Q. With no printing chosen the
// printer is the nine-character filler NULLQNULL.
TEST_F(Intake, TheFirstFileOfTheMonthWritesTheRecord) {
    auto m = model();
    ASSERT_FALSE(m.refusal());
    m.real = true;
    m.sample = true;
    m.sampleChar = "q";
    EXPECT_FALSE(m.accept());
    EXPECT_EQ(m.fileName, "ABC01301.K1Q");
    EXPECT_EQ(m.shortName, "ABC01301");
    EXPECT_EQ(m.route, "K1Q");
    EXPECT_EQ(m.teur, cp("קליטה אמיתית לקובץ מדגמי Q"));
    EXPECT_EQ(m.printer, "NULLQNULL");
    EXPECT_EQ(m.kind, "N");
    EXPECT_EQ(read("SIFRURKL.DAT"), "03/2026 0001 12-14-2026      . .");
    EXPECT_EQ(model().shownName(), "ABC-01-3-02.K00");  // and the next one follows
}

TEST_F(Intake, RefusalsAndChecks) {
    write("SIFRURKL.DAT", "03/2026 0001 12-13-2026      .");
    auto stale = model();
    ASSERT_TRUE(stale.refusal());
    EXPECT_TRUE(stale.refusal()->endsProgram);  // started on an earlier day

    desktop->state.Pay_Month = "3/2026";
    EXPECT_TRUE(model().refusal());

    desktop->state.Pay_Month = "01/2026";
    desktop->state.User = "Q";
    // Removed here, so that its absence at the end proves that no refused accept() wrote it.
    std::filesystem::remove(dataFile("SIFRURKL.DAT"));
    auto m = model();
    // The user gives its last two characters, filled with a zero when there is just one: Q becomes
    // 0Q.
    EXPECT_EQ(m.shownName(), "ABC-0Q-1-01.K00");
    // The month before January lies in the year before.
    EXPECT_EQ(m.months()[1], "12/2025");
    // From here on each step mends what the last accept() refused, so that the following check is
    // reached.
    m.sample = true;
    EXPECT_EQ(m.accept()->title, cp("קליטה לקובץ מדגמי"));
    m.sample = false;
    m.kindIndex = 1;  // additional processing with the current month
    EXPECT_NE(m.accept()->text.find("12/2025"), std::string::npos);
    m.monthIndex = 1;
    m.printingIndex = 1;  // printing without a printer
    EXPECT_EQ(m.accept()->title, cp("לא נבחרה מדפסת"));
    EXPECT_FALSE(exists("SIFRURKL.DAT"));  // nothing written while the dialog stays
}

// Of the five lines just the last is long enough to describe a printer. The dash in its code is
// dropped and double spaces in its name become one. The ten-character code field LP-01 thus leaves
// nine characters, as wide as the NULLQNULL filler.
TEST_F(Intake, PrintersFile) {
    desktop->state.Mifal = "01234";
    dir.write("data/TBL/PRINTERS.1234", "h1\r\nh2\r\nh3\r\nabc\r\nLP-01     xxxxxxxxxx" + std::string("  PRINTER  ONE      ") +
                                            "\r\n");
    auto m = model();
    ASSERT_EQ(m.printers().size(), 1u);
    EXPECT_EQ(m.printers()[0], "PRINTER ONE - LP01    ");
    m.printingIndex = 2;
    m.printerIndex = 0;
    EXPECT_FALSE(m.accept());
    EXPECT_EQ(m.printer, "LP01     ");
    EXPECT_EQ(m.printing, cp("S - הדפסת שגויים בלבד"));
}

}  // namespace
}  // namespace varno::desktop::testing
