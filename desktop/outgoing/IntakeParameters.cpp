/*
 * Holds the choices for a file sent to the bureau's automatic intake and gives the file its name
 * and running code. The constructor reads the 30-byte numbering record, checks its month and day,
 * and either picks the next code or stores a refusal. shownName builds the name from the current
 * choices, and accept checks those choices, writes the used code back to the numbering file and
 * fills the output fields. The code is taken for good when accept writes it, so building the
 * object and giving it up uses none.
 */
#include "desktop/outgoing/IntakeParameters.h"

#include <stdexcept>

#include "desktop/main/DesktopState.h"
#include "desktop/main/HebrewText.h"
#include "desktop/outgoing/NamingRules.h"
#include "desktop/outgoing/OutgoingText.h"
#include "desktop/outgoing/RunningNumber.h"
#include "platform/TextFile.h"

namespace varno::desktop {

using namespace out;

namespace {

// By index: the month at 0 to 6, the sequence at 8 to 11, the day at 13 to 22 and a dot at 29.
constexpr size_t kRecordBytes = 30;

std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
// Month first: 7 March 2024 gives 03-07-2024, ten characters that fill the day field exactly.
std::string dateField(const QDate& d) { return two(d.month()) + "-" + two(d.day()) + "-" + std::to_string(d.year()); }

const char* kRefusalTitle = "ממשק להעברת קבצים לורנו";

}  // namespace

const std::vector<std::string>& IntakeParameters::kinds() {
    static const std::vector<std::string> k = {heb("עיבוד עוקב"), heb("עיבוד נוסף לאותו חודש לאוכלוסיה שעדיין לא חושבה")};
    return k;
}

const std::vector<std::string>& IntakeParameters::printings() {
    static const std::vector<std::string> p = {heb("N - ללא הדפסה"), heb("Y - הדפסה מלאה"), heb("S - הדפסת שגויים בלבד")};
    return p;
}

IntakeParameters::IntakeParameters(const DesktopState& s, std::string sifrurKlDiskPath, std::string printersDiskPath,
                                   const QDate& today)
    : m_fl(s.Fl), m_hdr(upperAscii(s.Hdr)), m_payMonth(s.Pay_Month), m_recordPath(std::move(sifrurKlDiskPath)),
      m_printersPath(std::move(printersDiskPath)) {
    m_choosesMonth = s.settings.KLITA2 == "1";
    m_printing = s.settings.BAKARA2 == "1";
    const std::string user = upperAscii(trim(s.User));
    // Two characters in every case: the last two of a longer user, 07 for 7 and 00 for an empty
    // one.
    m_userChars = user.size() >= 2 ? right(user, 2) : std::string(2 - user.size(), '0') + user;
    m_serial = "01";

    // The cuts below rely on the seven characters of MM/YYYY, so another length is refused before
    // the numbering file is read.
    if (m_payMonth.size() != 7) {
        m_refusal = Refusal{{heb(kRefusalTitle), heb("שיגור הקובץ לורנו אינו אפשרי עקב חודש עיבוד בלתי תקין") + "\n" +
                                                     m_payMonth + "\n\n" + heb("נא לצלם מסך זה ולשלוח למוקד בורנו")},
                            false};
        return;
    }
    const int mm = std::atoi(m_payMonth.substr(0, 2).c_str());
    const int yyyy = std::atoi(m_payMonth.substr(3).c_str());
    // One character for the month: 03/2024 gives 3, while 10, 11 and 12 give A, B and C.
    m_monthCode = mm >= 10 ? std::string(1, static_cast<char>('A' + mm - 10)) : m_payMonth.substr(1, 1);
    // Index 0 is the pay month and index 1 the month before it, across the year if needed: 01/2024
    // is paired with 12/2023. accept relies on this order.
    m_months = {m_payMonth, mm <= 1 ? "12/" + std::to_string(yyyy - 1) : two(mm - 1) + "/" + std::to_string(yyyy)};

    const std::string bytes = platform::readFile(m_recordPath).value_or(std::string());
    if (bytes.size() >= kRecordBytes) {
        m_record = bytes.substr(0, kRecordBytes);
    } else {
        m_record = "MM/YYYY 0000 DD/MM/YYYY        .";
        m_record.replace(0, 7, m_payMonth);
        m_record.replace(13, 10, dateField(today));
        m_record.resize(kRecordBytes);  // the template's last two bytes follow when it is written
    }
    // A new month starts the sequence again at 0000. This changes the copy in memory; the file
    // follows in accept.
    if (m_record.compare(0, 7, m_payMonth) != 0) {
        m_record.replace(0, 7, m_payMonth);
        m_record.replace(8, 4, "0000");
    }
    // A record made here has today's date and passes. One read from the file must already carry
    // it, since accept writes the day back unchanged.
    if (m_record.compare(13, 10, dateField(today)) != 0) {
        m_refusal = Refusal{{heb(kRefusalTitle), heb("ממשק") + "\nFTP\n" + heb("לא נפתח היום והוא יסגר כעת") + "\n" +
                                                     heb("יש להפעילו מחדש מתפריט כלים במסך העץ הארגוני בורנו פרו")},
                            true};
        return;
    }
    // The last two sequence characters are the code used last; 00 means none yet, so the first
    // code of the list is taken.
    const std::string stored = m_record.substr(10, 2);
    const auto& codes = sequenceCodes();
    if (stored == "00") {
        m_serial = codes[0];
        return;
    }
    // Codes follow the order of the list, not arithmetic: the entry after the stored one is next.
    // A stored code that this search does not find ends in the refusal below.
    for (size_t i = 0; i + 2 < codes.size(); ++i)
        if (codes[i] == stored) {
            m_serial = codes[i + 1];
            return;
        }
    m_refusal = Refusal{{heb(kRefusalTitle),
                         heb("סיפרור הקבצים לשיגור לורנו עבור קליטה אוטומטית גבוה מהערך המירבי") + "\n" +
                             heb("אין אפשרות לשגר מעמדה זו קבצים נוספים לקליטה אוטומטית עבור חודש שכר ") + m_payMonth},
                        false};
}

const std::vector<std::string>& IntakeParameters::printers() {
    if (m_printersRead) return m_printers;
    // Set before the read, so a missing file gives an empty list and is not tried again.
    m_printersRead = true;
    const auto bytes = platform::readFile(m_printersPath);
    if (!bytes) return m_printers;
    const auto lines = platform::splitLines(*bytes);
    // The first three lines are skipped, and so are lines shorter than five characters.
    for (size_t i = 3; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.size() < 5) continue;
        std::string code;
        for (char c : trim(line.substr(0, std::min<size_t>(10, line.size()))))
            if (c != '-') code += c;
        // The code is brought to exactly eight characters, so AB-12-3 becomes AB123 and three
        // blanks. accept cuts it off the end of the entry by that length.
        code = (code + std::string(8, ' ')).substr(0, 8);
        std::string name = trim(Dos_To_Logical_Hebrew(trim(right(line, 20))));
        for (size_t p; (p = name.find("  ")) != std::string::npos;) name.erase(p, 1);
        m_printers.push_back(name + " - " + code);
    }
    return m_printers;
}

// With header ABC, user 07, month code 3, serial 01, a real intake and no sample, this gives
// ABC-07-3-01.K10. The last digit gives way to the sample character if there is one, and the 1
// before it is 0 for a trial.
std::string IntakeParameters::shownName() const {
    std::string sampleCh = upperAscii(trim(sampleChar));
    if (!sample || sampleCh.empty()) sampleCh = "0";
    return upperAscii(m_hdr + "-" + m_userChars + "-" + m_monthCode + "-" + m_serial + ".K" + (real ? "1" : "0") +
                 sampleCh.substr(0, 1));
}

bool IntakeParameters::sampleKeyAllowed(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Returns a box to show when the choices do not fit, before anything is changed. Otherwise it sets
// the name, writes the numbering file, fills the remaining fields and returns nullopt; a failed
// write throws, with the name fields already set.
std::optional<IntakeParameters::Box> IntakeParameters::accept() {
    if (sample && (trim(sampleChar).empty() || trim(sampleChar).size() > 1))
        return Box{heb("קליטה לקובץ מדגמי"), heb("נא למלא את זיהוי הקובץ המדגמי")};
    const bool additional = kindIndex == 1;
    // Kind and month must agree: additional processing goes with the earlier month, follow-on
    // processing with the pay month at index 0.
    if ((additional && monthIndex == 0) || (!additional && monthIndex != 0)) {
        const std::string title = heb("אי התאמה בין סוג העיבוד לחודש עיבוד");
        const std::string hint =
            additional ? heb("אם בוחרים עיבוד נוסף לאותו חודש לאוכלוסיה שעדיין לא חושבה יש לבחור חודש עיבוד של חישוב אחרון שהוא")
                       : heb("אם בוחרים עיבוד עוקב יש לבחור חודש עיבוד של חישוב אחרון פלוס 1 שהוא");
        return Box{title, title + "\n\n" + hint + "\n" + m_months[additional ? 1 : 0]};
    }
    const bool printingChosen = printingIndex != 0;
    // The printer matters just when printing is chosen; index 0 means no printing.
    if (printingChosen && (printerIndex < 0 || printerIndex >= static_cast<int>(printers().size())))
        return Box{heb("לא נבחרה מדפסת"), heb("נא לבחור מדפסת")};

    std::string name;
    for (char c : shownName())
        if (c != '-') name += c;
    // ABC-07-3-01.K10 becomes ABC07301.K10, with short name ABC07301 and route K10.
    fileName = name;
    shortName = name.substr(0, name.find('.'));
    route = right(name, 3);

    std::string error;
    std::string record = m_record;
    // Serial 01 is stored as 0001, which puts it at index 10, where the constructor looks for the
    // last used code.
    record.replace(8, 4, "00" + m_serial);
    record[29] = '.';
    if (!updateRunningFile(
            m_recordPath,
            [&record](const std::string& old) {
                // A short file gets the whole 32-byte template; a longer one keeps what follows the record.
                if (old.size() < kRecordBytes) return record + " .";
                return record + old.substr(kRecordBytes);
            },
            error))
        throw std::runtime_error(error);

    teur = heb(real ? "קליטה אמיתית" : "קליטה נסיונית") +
           (sample ? heb(" לקובץ מדגמי ") + upperAscii(trim(sampleChar)) : heb(" לקובץ אב"));
    month = m_months[static_cast<size_t>(monthIndex)];
    kind = additional ? "Z" : "N";
    printing = printings()[static_cast<size_t>(printingIndex)];
    const std::string entry = printingChosen ? printers()[static_cast<size_t>(printerIndex)] : std::string();
    // Eight code characters and a blank make nine, the same length as NULLQNULL, which stands for
    // no printing or a blank code. intakeRoutingRecord splits this text by position.
    printer = right(entry, 8) + " ";
    if (!printingChosen || trim(printer).empty()) printer = "NULLQNULL";
    return std::nullopt;
}

IntakeParameters::Box IntakeParameters::confirmation() {
    return Box{heb("שיגור קובץ לקליטה אוטומטית בורנו"),
               heb("לידיעתך") + "\n\n" + heb("אחרי סגירת הודעה זו תוכל לשגר את הקובץ לורנו טק") + "\n\n" +
                   heb("פרטי הקובץ יוצגו בצבע סגול בשורה הראשונה של יומן הקבצים היוצאים")};
}

}  // namespace varno::desktop
