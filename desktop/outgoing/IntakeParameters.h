#pragma once
// The logic of the intake-parameters dialog PKlita: the file's name for
// the bureau's automatic intake (HDR, user characters, month code, serial
// and the ".K" kind), its description and routing values, and the serial
// of the processing month kept in SIFRURKL.DAT. The window only shows the
// model's lists and forwards the user's choices.

#include <QDate>

#include <optional>
#include <string>
#include <vector>

namespace varno::desktop {

struct DesktopState;

class IntakeParameters {
public:
    struct Box {
        std::string title;
        std::string text;
    };
    // A refusal at load: the box, and whether the whole program ends after it.
    struct Refusal {
        Box box;
        bool endsProgram = false;
    };

    IntakeParameters(const DesktopState& state, std::string sifrurKlDiskPath, std::string printersDiskPath,
                     const QDate& today);

    const std::optional<Refusal>& refusal() const { return m_refusal; }
    const std::string& fl() const { return m_fl; }

    // The user's choices (the window sets them).
    bool real = false;              // "קליטה אמיתית - 1"
    bool sample = false;            // "מדגמי:"
    std::string sampleChar;         // Txt_Midgami
    int monthIndex = 0;             // 0: the processing month, 1: the month before
    int kindIndex = 0;              // 0: following processing, 1: additional processing
    int printingIndex = 0;          // 0 N, 1 Y, 2 S
    int printerIndex = -1;          // -1: none chosen

    const std::vector<std::string>& months() const { return m_months; }
    static const std::vector<std::string>& kinds();
    static const std::vector<std::string>& printings();
    bool monthAndKindEnabled() const { return m_choosesMonth; }
    bool printingShown() const { return m_printing; }
    // The printers of the plant's printers file (filled when printing is chosen).
    const std::vector<std::string>& printers();

    // The name as shown while the dialog is open ("ABC-01-1-01.K00").
    std::string shownName() const;
    // The text box's sample key filter: letters and digits only.
    static bool sampleKeyAllowed(char c);

    // OK: a box that keeps the dialog open, or nothing when the values were
    // taken and SIFRURKL.DAT written (an error there is thrown).
    std::optional<Box> accept();
    // The box shown once the values are taken.
    static Box confirmation();

    // The results after accept().
    std::string fileName, shortName, route, teur, month, kind, printing, printer;

private:
    std::string m_fl, m_hdr, m_userChars, m_monthCode, m_serial, m_payMonth;
    std::string m_recordPath, m_printersPath;
    std::string m_record;
    std::vector<std::string> m_months;
    std::vector<std::string> m_printers;
    bool m_printersRead = false;
    bool m_choosesMonth = false;
    bool m_printing = false;
    std::optional<Refusal> m_refusal;
};

}  // namespace varno::desktop
