/*
 * Takes in one downloaded SAS70 feedback file and adds its records to the outgoing list.
 * Klitat_Hizun_Hozer_For_SAS70 checks the name held in Fl, reads the file, repeats the head on
 * lines that lack it, stores the copy and only then removes the source. The same completed records
 * go to applySas70Feedback, which finds or adds an outgoing row, adds up the counts and settles
 * the checksum marks once the last record is read. The menu routine works at the other end: it
 * switches the SAS70 mode on and starts a server check.
 */
#include "desktop/incoming/Sas70Intake.h"

#include <algorithm>

#include "desktop/main/Desktop.h"
#include "desktop/main/EngineSide.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/ListFile.h"
#include "platform/Cp1255.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

namespace varno::desktop {

namespace {

// The head is eight characters of short name and five of serial, the two fields by which a record
// finds its row.
constexpr size_t kHead = 13;
constexpr int kDarkYellow = 6;
constexpr int kGreen = 2;
constexpr int kBlack = 0;


std::string cp(const char* utf8) { return platform::utf8ToCp1255(utf8); }

// A line shorter than the head counts as blank when it holds only blanks, and so does an empty
// one.
bool blankHead(const std::string& line) {
    const std::string head = line.substr(0, std::min(line.size(), kHead));
    return head.find_first_not_of(' ') == std::string::npos;
}

// The value of a text as the run-time reads a number: blanks, a sign, digits.
long long valueOf(std::string_view text) {
    // Blank text gives 0, and reading stops at the first character that is no digit. The bound on
    // n is tested before each digit, so the result has at most 15 digits and cannot overflow.
    size_t i = text.find_first_not_of(' ');
    if (i == std::string_view::npos) return 0;
    bool negative = false;
    if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
    long long n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 100000000000000LL; ++i) n = n * 10 + (text[i] - '0');
    return negative ? -n : n;
}

// Positions count from 1, as in the record layout; a field past the end of a short record is empty
// instead of an exception.
std::string field(const std::string& line, size_t from, size_t length) {
    return from - 1 < line.size() ? line.substr(from - 1, length) : std::string();
}

// Both sides of the name comparison pass through here, so padding and ASCII letter case make no
// difference; other CP1255 bytes stay as they are.
std::string shortName(std::string_view text) {
    std::string name;
    for (char c : text)
        if (c != ' ') name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return name;
}

// An empty cell reads as 0, so the first count writes "1".
void countUp(Grid& g, int row, int col) { g.setText(row, col, std::to_string(valueOf(g.text(row, col)) + 1)); }

// Row 0 is the heading, which leaves 0 free to mean "not found". The sign of the serial counts: a
// row already turned to "-123" does not match a record of 123.
int findRow(const Grid& out, const std::string& name, long long serial) {
    for (int r = 1; r < out.rows(); ++r)
        if (valueOf(out.text(r, OutCol::Serial)) == serial && shortName(out.text(r, OutCol::BureauName)) == name) return r;
    return 0;
}

// A row for records of no sent file, at the top of the list.
void addOrphanRow(Grid& out, const std::string& name, long long serial) {
    // The row is built on a copy and put in by one assignContent. It takes place 1 and pushes the
    // others down, so row numbers found before this call no longer hold.
    Grid copy(out);
    copy.insertRow(1);  // the rows below keep their marks
    for (int c = 1; c < copy.cols(); ++c) copy.setForeColor(1, c, kBlack);
    copy.setText(1, OutCol::BureauName, name);
    copy.setText(1, OutCol::Status, cp("היזון חוזר ללא מקביל ביומן"));
    copy.setForeColor(1, OutCol::Status, kDarkYellow);
    copy.setText(1, OutCol::Serial, std::to_string(serial));
    copy.setText(1, OutCol::Kind, "FTPOOL");
    copy.setText(1, OutCol::Destination, cp("מאגר FTPOOL"));
    copy.setCurrentRow(0);
    out.assignContent(copy);
}

}  // namespace

std::vector<std::string> sas70WithHeads(const std::vector<std::string>& lines) {
    // Stays blank when no line carries a head; a short first head is padded to the full 13
    // characters.
    std::string head(kHead, ' ');
    for (const std::string& line : lines)
        if (!blankHead(line)) {
            head = line.substr(0, kHead);
            head.resize(kHead, ' ');
            break;
        }
    std::vector<std::string> out;
    out.reserve(lines.size());
    // With the head "ABCD    00123", a line of 13 blanks and "01" becomes "ABCD    0012301". Lines
    // shorter than a head pass unchanged.
    for (const std::string& line : lines)
        out.push_back(line.size() >= kHead && blankHead(line) ? head + line.substr(kHead) : line);
    return out;
}

void applySas70Feedback(Grid& out, const std::vector<std::string>& records, const std::string& feedbackName,
                        const std::function<void()>& saveList) {
    for (const std::string& record : records) {
        if (record.find_first_not_of(" \t") == std::string::npos) continue;  // an empty line is no record
        const std::string name = shortName(field(record, 1, 8));
        const long long serial = valueOf(field(record, 9, 5));
        int row = findRow(out, name, serial);
        if (row == 0) {
            addOrphanRow(out, name, serial);
            if (saveList) saveList();
            // Searched again because the new row has moved the others.
            row = findRow(out, name, serial);
            if (row == 0) continue;
        }
        const std::string notUpdated = field(record, 14, 1);
        const std::string kind = field(record, 15, 1);
        out.setText(row, OutCol::FeedbackCopy, feedbackName);
        // A record can count twice: "0" at position 14 with kind "1" raises both NotUpdated and
        // Added. Kind "4" carries the date, time and checksum instead and raises no count.
        if (notUpdated == "0" && kind != "4") countUp(out, row, OutCol::NotUpdated);
        if (kind == "1") countUp(out, row, OutCol::Added);
        if (kind == "2") countUp(out, row, OutCol::Cancelled);
        if (kind == "3") countUp(out, row, OutCol::Changed);
        if (kind == "4") {
            out.setText(row, OutCol::FeedbackDate, field(record, 25, 10));
            out.setText(row, OutCol::FeedbackTime, field(record, 35, 5));
            // The number at positions 16 to 24 is compared with the one the row already shows; the
            // cell data keeps the result, "1" for equal and "3" for different.
            const bool same = valueOf(out.text(row, OutCol::Checksum)) == valueOf(field(record, 16, 9));
            out.setCellData(row, OutCol::Checksum, same ? "1" : "3");
            out.setPicture(row, OutCol::Checksum, same ? GridPicture::Ok : GridPicture::Error);
        }
    }
    // Runs after all the records, since a count may follow the checksum record. A matching
    // checksum with any count above zero drops from "1" to "2"; a mismatch keeps its "3".
    for (int r = 1; r < out.rows(); ++r) {
        if (out.cellData(r, OutCol::Checksum) == "1" && out.picture(r, OutCol::Checksum) == GridPicture::Ok &&
            (valueOf(out.text(r, OutCol::Added)) > 0 || valueOf(out.text(r, OutCol::Cancelled)) > 0 ||
             valueOf(out.text(r, OutCol::Changed)) > 0 || valueOf(out.text(r, OutCol::NotUpdated)) > 0)) {
            out.setPicture(r, OutCol::Checksum, GridPicture::NotOk);
            out.setCellData(r, OutCol::Checksum, "2");
        }
        const long long serial = valueOf(out.text(r, OutCol::Serial));
        // The minus marks a row whose checksum was judged: 123 becomes "-123", and a later file's
        // record of 123 then gets a new row. The test for a positive serial keeps a second minus
        // from being added.
        if (!out.cellData(r, OutCol::Checksum).empty() && serial > 0) out.setText(r, OutCol::Serial, "-" + std::to_string(serial));
    }
}

void Klitat_Hizun_Hozer_For_SAS70(Desktop& d) {
    DesktopState& s = d.state;
    d.enterProcedure("Klitat_Hizun_Hozer_For_SAS70");
    // The download answers give the file's real local path in Fl.
    const std::string& given = s.Fl;
    const bool givenPath = given.find_first_of("/\\") != std::string::npos;
    const std::string name = platform::extractFileName(given);
    if (!platform::isSafeOutsideName(name)) {
        // Control characters become "?" so that the refused name stays on one line of the report.
        std::string shown = name;
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        d.Report_Event("I298", "E", "File name refused: " + shown);
        return;
    }
    // A bare name is looked up in FromVarno without regard to case; if it is not there, the plain
    // joined path is kept so the error below can name it.
    const std::string source =
        givenPath ? platform::mapWindowsPath(given)
                  : platform::findNoCase(Desktop::diskFolder(s.FromVarno), name)
                        .value_or(platform::joinPath(Desktop::diskFolder(s.FromVarno), name));
    const auto bytes = platform::readFile(source);
    if (!bytes) throw DesktopError(53, "File not found (" + source + ")");

    // The copy in the SAS70 folder, each record with its head.
    const std::vector<std::string> records = sas70WithHeads(platform::splitLines(*bytes));
    std::string copy;
    for (const std::string& line : records) copy += line + "\r\n";
    const std::string shownCopy = platform::joinPath(s.FromVarnoSas, name);
    // The source is removed only after this write succeeds; a failure throws and leaves the
    // download in place.
    if (!platform::writeFileAtomic(platform::joinPath(Desktop::diskFolder(s.FromVarnoSas), name), copy))
        throw DesktopError(75, "Path/File access error (" + shownCopy + ")");
    platform::removeFile(source);

    Grid& in = s.VsIn;
    // Row 1 of the incoming list is taken to be this file's row; a list with only its heading is
    // left alone.
    if (in.rows() > 1) {
        for (int c = 1; c < in.cols(); ++c) in.setForeColor(1, c, kBlack);
        in.setText(1, InCol::Status, cp("נשמר בשם  ") + shownCopy);
        in.setForeColor(1, InCol::Status, kGreen);
    }

    // The feedback columns must exist before any record is applied; without them the file is still
    // kept in its folder.
    if (s.VsOut.cols() <= OutCol::NotUpdated) {
        d.Write_Log("6108", "Klitat_Hizun_Hozer_For_SAS70: " + name + " kept in the SAS70 folder - the outgoing list has no SAS70 columns");
        return;
    }
    // Used after each added row and once more at the end, when the counts and marks are complete.
    auto save = [&d] {
        if (!saveGrid(d.state.VsOut, d.dataPath("FTPOUT.DAT")))
            throw DesktopError(75, "Path/File access error (FTPOUT.DAT)");
    };
    applySas70Feedback(s.VsOut, records, name, save);
    save();
}

void MNU_FILE_IN_BDIKA_SAS_Click(Desktop& d) {
    if (d.routines.Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet) {
        if (!d.routines.Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet()) return;
    } else {
        d.Write_Log("0000", "Routine not installed: Bdika_Haim_Ovedet_Kaet_Hafaza_Ba_Internet");
    }
    EngineSide* side = engineSide(d);
    if (!side) return;
    // The mode must be set before the check starts. The Get_Logs hook is called directly because
    // CMD_GET_LOGS_Click would set the mode back to "NO".
    if (side->hooks.Set_Sas70_Mode) side->hooks.Set_Sas70_Mode("YES");
    if (side->hooks.Get_Logs) side->hooks.Get_Logs();
}

void installSas70Intake(Desktop& desktop) {
    // Both lambdas hold the desktop by reference, so neither may be called after it is gone.
    desktop.routines.Klitat_Hizun_Hozer_For_SAS70 = [&desktop] { Klitat_Hizun_Hozer_For_SAS70(desktop); };
    desktop.installRoutine("MNU_FILE_IN_BDIKA_SAS_Click", [&desktop] { MNU_FILE_IN_BDIKA_SAS_Click(desktop); });
}

}  // namespace varno::desktop
