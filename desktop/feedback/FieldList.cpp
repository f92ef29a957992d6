/*
 * Builds the field list of one event as fixed-column text and writes it to REP\ERUA.TMP. Lines
 * kept from ERUA.DFN come first; then, unless the code is a special one, come the lines of either
 * the plant's field file or the SCRINFO.DAT dictionary, chosen by the first digit of the code.
 * Lines from these last two sources are recast into one 80-column layout, while definition lines
 * pass through as they are. Everything gathers in one buffer that is written once at the end, so
 * an early return for a missing file leaves the disk untouched.
 */
#include "desktop/feedback/FieldList.h"

#include "desktop/feedback/FeedbackText.h"
#include "desktop/main/HebrewText.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

namespace varno::desktop::feedback {

namespace {

// Compared with columns 10 to 12 of the raw line, before any Hebrew conversion, so these bytes
// must stay in the encoding of the definition file.
const std::string kHeadingBytes = "\x82\x85\x91";

std::string lastFour(std::string_view text) { return right(text, 4); }

// "|" and 79 blanks with the type letter, length, position and name in place.
std::string fieldListLine(char typeLetter, const std::string& length, const std::string& position,
                          const std::string& name) {
    std::string line = "|" + std::string(79, ' ');
    line[50] = typeLetter;
    line.replace(53, 3, right(std::string(3, ' ') + length, 3));
    line.replace(59, 3, right(std::string(3, ' ') + position, 3));
    line.replace(64, 15, right(std::string(15, ' ') + name, 15));
    return line;
}

// An unreadable file gives no lines, just like an empty one, so a caller that must tell the two
// apart checks for the file first.
std::vector<std::string> fileLines(const std::string& path) {
    const auto bytes = platform::readFile(path);
    return bytes ? platform::splitLines(*bytes) : std::vector<std::string>{};
}

} // namespace

// The tests run in order and the first that applies decides, so moving one changes which lines
// survive. Padding to 80 lets short lines be read by column.
bool Keep_Definition_Line(std::string_view raw, std::string_view code, bool allEvents) {
    const std::string line = padRight(raw, 80);
    const std::string tag = columns(line, 2, 5);
    const char kind = column(line, 11);
    const bool special = isSpecialCode(code);
    const auto decide = [&]() -> bool {
        // Heading and "ERUA=" lines pass before any test on the code, so every event gets them;
        // only the all-events test at the end can still drop them.
        if (columns(line, 10, 12) == kHeadingBytes || line.rfind("ERUA=", 0) == 0)
            return true;
        if (columns(line, 42, 45) == "0001" && columns(line, 61, 62) == "34" && column(line, 56) == '4' &&
            (code.rfind("308", 0) == 0 || code.rfind("508", 0) == 0))
            return false;
        // The 800 family takes nothing but its own tagged lines. A three-character code such as
        // "812" does not enter here and goes on to the tests below.
        if (!code.empty() && code[0] == '8' && (code == "800" || code.size() == 4))
            return tag == "=8XX";
        if (tag == "=8XX" || tag == "=88X")
            return false;
        if (!code.empty() && code[0] == '7')
            return tag == "=7XX";
        if (tag == "=7XX")
            return false;
        // A text comparison, which agrees with numeric order as long as codes have three digits.
        if (code >= "200" || special) {
            if (kind == 'M' || kind == 'N')
                return false;
        } else {
            // Below 200 the line's kind must match the code exactly: "128" is listed and keeps
            // only kind N, while "127" is not and keeps only kind M.
            static const char* kNCodes[] = {"128", "129", "131", "132", "134", "138", "148"};
            bool nCode = false;
            for (const char* n : kNCodes)
                nCode = nCode || code == n;
            if (kind != (nCode ? 'N' : 'M'))
                return false;
        }
        if (code == "444") {
            if (tag == "#444")
                return false;
        } else if (tag == "=444") {
            return false;
        }
        if (!special)
            return !(kind == '5' || kind == '7' || kind == '3');
        // A special code takes only the lines that carry that code itself in columns 9 to 11.
        return columns(line, 9, 11) == code;
    };
    if (!decide())
        return false;
    if (allEvents && trimBlanksTabs(Dos_To_Logical_Hebrew(columns(line, 65, 78))) == cp("קוד עדכון"))
        return false;
    return true;
}

std::optional<std::string> Field_File_Line(std::string_view raw, std::string_view workingCode) {
    const std::string line = padRight(raw, 348);
    if (columns(line, 1, 3) == "000" || numberValue(columns(line, 346, 348)) > 0)
        return std::nullopt;
    // The length shown covers all repeats of the field: length 4 with 3 occurrences gives 12. Zero
    // or one occurrence leaves it as it is.
    long long length = numberValue(columns(line, 84, 85));
    if (length == 0)
        return std::nullopt;
    const long long occurrences = numberValue(columns(line, 157, 158));
    if (occurrences > 1)
        length *= occurrences;
    // Only a four-character code counts as the 800 family here, so the caller must pass "8" with
    // the sub-code and not "800".
    const bool eightFamily = workingCode.size() == 4 && workingCode[0] == '8';
    const long long p = numberValue(columns(line, 290, 292));
    const long long limit = eightFamily ? 17 : 11;
    const char flag = column(line, 125);
    // Positions from 2 up to the limit are dropped unless the flag is 1: 2 to 10 in general, 2 to
    // 16 for the 800 family. Position 1 passes, and 0 is refused below whatever the flag.
    if (flag != '1' && p >= 2 && p < limit)
        return std::nullopt;
    if (p == 0)
        return std::nullopt;
    long long position = 0;
    bool marked = false;
    // Flags 2, 3 and 4 give a fixed position and ignore p, which still had to pass the tests
    // above. Otherwise p is shifted: p = 30 without a flag becomes 31, or 52 in the 800 family; p
    // = 5 with flag 1 becomes 22, or 25.
    switch (flag) {
    case '1':
        position = p + (eightFamily ? 20 : 17);
        marked = true;
        break;
    case '2':
        position = eightFamily ? 37 : 107;
        marked = true;
        break;
    case '3':
        position = eightFamily ? 45 : 115;
        break;
    case '4':
        position = eightFamily ? 21 : 18;
        break;
    default:
        position = p + (eightFamily ? 22 : 1);
        break;
    }
    std::string name = (marked ? "*" : "") + trimBlanksTabs(columns(line, 4, 83));
    if (!name.empty() && name.back() == ':')
        name.pop_back();
    name = Reverse_Hebrew(name);
    const char type = Type_Letter(columns(line, 86, 88), length, true);
    return fieldListLine(type, std::to_string(length), std::to_string(position), name);
}

std::optional<std::string> Scrinfo_Field_Line(std::string_view raw) {
    const std::string line = padRight(raw, 80);
    const std::string lengthText = columns(line, 40, 41);
    const long long length = numberValue(lengthText);
    if (length == 0)
        return std::nullopt;
    // Leading zeros turn into blanks, at most two, so the last digit stays: "007" becomes two
    // blanks and "7", "017" becomes " 17".
    std::string position = columns(line, 37, 39);
    if (position.rfind("00", 0) == 0)
        position.replace(0, 2, "  ");
    else if (position[0] == '0')
        position[0] = ' ';
    std::string lengthShown = lengthText;
    if (lengthShown[0] == '0')
        lengthShown[0] = ' ';
    std::string out = "|" + std::string(79, ' ');
    out.replace(64, 15, columns(line, 42, 56));
    out.replace(59, 3, position);
    // The length has two digits here, so it starts one place further right than in fieldListLine
    // and ends in the same column 56.
    out.replace(54, 2, lengthShown);
    out[50] = Type_Letter(columns(line, 21, 23), length, false);
    return out;
}

FieldListResult Build_Field_List(const FieldListInput& in) {
    FieldListResult result;
    result.workingCode = in.workingCode;
    result.specialFields = emptySpecialFieldTable();
    const std::string& code = in.workingCode;

    const auto rep = platform::findNoCase(in.dataFolder, "REP");
    const std::string repFolder = rep.value_or(platform::joinPath(in.dataFolder, "REP"));
    const auto dfn = rep ? platform::findNoCase(*rep, "ERUA.DFN") : std::nullopt;
    if (!rep || !platform::dirExists(*rep) || !dfn || !platform::fileExists(*dfn)) {
        result.missingPath = dfn.value_or(platform::joinPath(repFolder, "ERUA.DFN"));
        return result;
    }
    // Set before anything is written, so a filled tmpPath does not prove that the file was built;
    // only `built` does.
    result.tmpPath = platform::joinPath(*rep, "ERUA.TMP");

    std::string out;
    const auto write = [&out](std::string_view line) {
        out += line;
        out += "\r\n";
    };
    for (const std::string& line : fileLines(*dfn))
        if (Keep_Definition_Line(line, code, in.allEvents))
            write(line);

    if (isSpecialCode(code)) {
        // nothing more for the special codes
    } else if (!code.empty() && (code[0] == '7' || code[0] == '8')) {
        // A missing ZEMRO.INI, folder or field file is no failure: the list is then built from the
        // definition lines alone.
        const auto zemro = platform::findNoCase(in.dataFolder, "ZEMRO.INI");
        const std::vector<std::string> zemroLines = zemro ? fileLines(*zemro) : std::vector<std::string>{};
        if (!zemroLines.empty() && !isBlank(zemroLines.front())) {
            // The folder line is a path: kept as written, found without regard to case.
            const std::string folder = platform::mapWindowsPath(trimBlanksTabs(zemroLines.front()) + lastFour(in.mifal));
            std::string fileName = "$MEDA" + code + ".FLD";
            if (code == "800") {
                fileName = "$MED8" + in.subCode + ".FLD";
                // Sub-code "123" gives the file $MED8123.FLD and the working code "8123". The
                // change reaches the caller even when no field file is found.
                result.workingCode = "8" + in.subCode;
            }
            // The code comes from a report's record: a name that could leave
            // the folder is no field file.
            const auto dir = platform::resolveNoCase(folder);
            const auto fieldFile = dir && platform::isSafeOutsideName(fileName)
                                       ? platform::findNoCase(*dir, fileName)
                                       : std::nullopt;
            const auto bytes = fieldFile ? platform::readFile(*fieldFile) : std::nullopt;
            if (bytes) {
                const std::vector<std::string> lines = platform::splitLines(*bytes);
                // Starts at 1 because the first line of a field file is not read as a field.
                for (size_t i = 1; i < lines.size(); ++i)
                    if (auto fieldLine = Field_File_Line(lines[i], result.workingCode))
                        write(*fieldLine);
            }
        }
    } else {
        const auto scrinfo = platform::findNoCase(in.programFolder, "SCRINFO.DAT");
        if (!scrinfo || !platform::fileExists(*scrinfo)) {
            result.missingPath = scrinfo.value_or(platform::joinPath(in.programFolder, "SCRINFO.DAT"));
            return result;
        }
        for (const std::string& raw : fileLines(*scrinfo)) {
            std::string line = padRight(raw, 80);
            const std::string event = columns(line, 3, 5);
            if (event == "108" && numberValue(columns(line, 37, 39)) >= 27)
                continue;
            // Must come before Scrinfo_Field_Line, which reads the type from the same columns 21
            // to 23.
            if (columns(line, 1, 5) == "02214" && columns(line, 37, 41) == "11009")
                line.replace(20, 3, "NU0");
            if (event == "444")
                continue;
            const bool ownLine = isBlank(columns(line, 6, 7));
            if (in.allEvents) {
                if (ownLine && columns(line, 8, 11) != "0000") {
                    const long long number = numberValue(event);
                    const int kind = Special_Field_Kind(trimBlanksTabs(upperAscii(columns(line, 57, 64))), number);
                    // The range test keeps the event number usable as an index. The stored text is
                    // three digits of position and two of length, so "11009" means position 110,
                    // length 9; a later line of the same event and kind replaces it.
                    if (kind >= 0 && number >= 0 && number < 1000)
                        result.specialFields[static_cast<size_t>(number)][static_cast<size_t>(kind)] =
                            columns(line, 37, 41);
                }
            } else {
                if (event < code)
                    continue;
                if (!ownLine)
                    continue;
                // Stopping here relies on the dictionary being sorted by event; an event out of
                // order would lose its later lines.
                if (event > code)
                    break;
            }
            if (columns(line, 8, 11) == "0000") {
                // Title lines give the name and no field. In all-events mode each title replaces
                // the one before, so the last one read remains.
                result.eventName = Dos_To_Logical_Hebrew(columns(line, 14, 43));
                continue;
            }
            if (auto fieldLine = Scrinfo_Field_Line(line))
                write(*fieldLine);
        }
    }

    if (!platform::writeFileAtomic(result.tmpPath, out)) {
        // A failed write is reported through the same field as a missing file, with `built` still
        // false.
        result.missingPath = result.tmpPath;
        return result;
    }
    result.built = true;
    return result;
}

} // namespace varno::desktop::feedback
