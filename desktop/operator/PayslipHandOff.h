#pragma once
// Payslips the bureau keeps encrypted are decrypted before they go to a
// client: the outside program DecryptPdf.exe (in the data folder) writes a
// decrypted copy into the engine's working folder, and the control record is
// turned to that copy. Its key is built from the file's name and five whole
// numbers of the bureau's file; the key never reaches a log.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varno::desktop {

// BUREAU.INI [Bureau] PdfFactor1, PdfFactor2, PdfOffset1, PdfOffset2,
// PdfOffset3; `set` only when all five are whole numbers.
struct PdfKeyConstants {
    bool set = false;
    long long f1 = 0, f2 = 0, o1 = 0, o2 = 0, o3 = 0;
};
PdfKeyConstants readPdfKeyConstants(const std::string& dataFolder);

// The key sequence of a path: the name after the last "\" or "/" split at
// ".", part 1 followed by part 4, the first character dropped when the two
// hold 11.
struct PdfKeySequence {
    std::string sequence;
    std::string fileName;
    std::string part1;
    std::string part4;
};
PdfKeySequence pdfKeySequence(std::string_view path);

// Make_Pdf_Key: the key in decimal digits, or nullopt (with the warning a
// person is shown in `warning`, when there is one).
std::optional<std::string> makePdfKey(std::string_view path, const PdfKeyConstants& constants,
                                      std::string* warning = nullptr);

enum class PayslipOutcome { NotPayslip, Decrypted, NoKey, Failed };

struct PayslipResult {
    PayslipOutcome outcome = PayslipOutcome::NotPayslip;
    std::string record;   // the record naming the decrypted copy (Decrypted)
    std::string boxTitle; // the failure box (NoKey, Failed), CP1255
    std::string boxText;
};

struct PayslipHandOff {
    std::string dataFolder; // disk path
    PdfKeyConstants constants;
    int waitLimitMs = 180000;
    std::function<void(std::string_view)> log;

    // Prepare_Pdf_For_Client for one control record (the caller has seen
    // ".PDF" at its end and ".TLS." in it).
    PayslipResult run(const std::string& record);
};

}  // namespace varno::desktop
