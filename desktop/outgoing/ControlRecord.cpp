/*
 * Puts together the two text records that go with files to the bureau. buildControlRecord joins a
 * file's name, plant, size, dates, serial and path into one line, asking kindExtension for the
 * ending after the short name and renameToOld whether to add the rename mark. intakeRoutingRecord
 * stands apart and fills a row of 48 dashes at set positions. The desktop state is read and not
 * changed, and the disk is touched just for a file's date, when no earlier look was handed in.
 */
#include "desktop/outgoing/ControlRecord.h"

#include <QDateTime>

#include <sys/stat.h>

#include <charconv>

#include "desktop/main/DesktopState.h"
#include "desktop/outgoing/OutgoingText.h"
#include "platform/Cp1255.h"
#include "platform/DateText.h"
#include "platform/PathTypes.h"

namespace varno::desktop {

using namespace out;

// The order of the tests matters: a .PRM or .REP file gets no extension whatever its route, and
// neither does a file in operator mode 999. A route that starts with K becomes the extension
// itself, so K10 gives .K10. An empty or unlisted route ends as .PCF.
std::string kindExtension(const std::string& fl, const std::string& route, int operatorMode) {
    if (endsWithNoCase(fl, ".PRM") || endsWithNoCase(fl, ".REP")) return {};
    if (operatorMode == 999) return {};
    if (route == "TORVEX") return ".CLK";
    if (route == "ORC") return ".ORC";
    if (route == "KLT") return ".KLT";
    if (!route.empty() && route[0] == 'K') return "." + route;
    if (route == "WIT") return ".WIT";
    return ".PCF";
}

// OLD set to 1 overrules the rest, and an empty FILES counts as 1. With FILES other than 2 or 3
// and no Zandlor_Folder, RENTOOLD set to 1 is enough by itself; without it the path must start
// with Tovarno.
bool renameToOld(const DesktopState& s, const std::string& fl) {
    const Settings& set = s.settings;
    if (set.OLD == "1") return false;
    const char files = set.FILES.empty() ? '1' : set.FILES[0];
    if (files != '2' && files != '3' && s.Zandlor_Folder.empty()) {
        if (set.RENTOOLD == "1") return true;
        return fl.size() > 5 && !s.Tovarno.empty() && startsWithNoCase(fl, s.Tovarno);
    }
    return fl.size() > 5 && (startsWithNoCase(fl, set.PATH) || !s.Zandlor_Folder.empty() || set.RENTOOLD == "1");
}

namespace {

// A number of at least two digits (a "0" before any below 10), added to `out`.
void putTwo(std::string& out, int n) {
    if (n < 10) out += '0';
    char digits[16];
    // to_chars writes no closing zero, so the length comes from the pointer it returns.
    out.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits));
}

void putNumber(std::string& out, long long n) {
    char digits[24];
    out.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits));
}

}  // namespace

ControlRecord buildControlRecord(const DesktopState& s, const ControlRecordInput& in, const QDateTime& now) {
    std::string stamp;
    if (in.datedNow) {
        const QDate d = now.date();
        putTwo(stamp, d.month());
        stamp += '-';
        putTwo(stamp, d.day());
        stamp += '-';
        putNumber(stamp, d.year());
        stamp += platform::formatTime(now.time());
    } else {
        // One look at the file (a link followed, as the copy follows it).
        struct stat st {};
        if (in.looked) st = *in.looked;
        const QDateTime modified =
            (in.looked || ::stat(platform::toDisk(platform::Cp1255Path::fromText(in.diskPath)).c_str(), &st) == 0)
                ? QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(st.st_mtim.tv_sec) * 1000 +
                                                 st.st_mtim.tv_nsec / 1000000)
                : QDateTime();
        // A file whose date cannot be read leaves eight blanks, so the cuts below still have text
        // to work on.
        stamp = modified.isValid() ? platform::formatDateTime(modified) : std::string(8, ' ');
    }
    ControlRecord rec;
    // A blank at index 8 marks an eight-character date; otherwise ten characters are taken.
    // 03-07-2024 has a 2 there and is kept whole.
    rec.date = stamp.size() >= 10 && stamp[8] != ' ' ? stamp.substr(0, 10) : stamp.substr(0, 8);
    rec.time = right(stamp, 8);
    if (!rec.date.empty() && rec.date[0] == ' ') rec.date[0] = '0';
    if (!rec.time.empty() && rec.time[0] == ' ') rec.time[0] = '0';

    // The plant as five digits: its last five, zeros before a shorter one.
    const std::string& plant5 = s.Plant5;
    std::string& line = rec.line;
    line.reserve(in.shortName.size() + in.fl.size() + 128);
    line += in.shortName;
    line += kindExtension(in.fl, in.route, in.operatorMode);
    line += " M:";
    // Plant 42 becomes 00042, and 1234567 becomes 34567.
    if (plant5.size() < 5) line.append(5 - plant5.size(), '0');
    line.append(plant5, plant5.size() > 5 ? plant5.size() - 5 : 0);
    line += " B:";
    putNumber(line, in.size);
    line += " D:";
    line += rec.date;
    line += " T:";
    line += rec.time;
    // D: and T: hold the file's own time unless datedNow is set, while X: and Y: hold the moment
    // of building. The year is cut to two digits here, 2024 to 24.
    int year = 0, month = 0, day = 0;
    now.date().getDate(&year, &month, &day);
    line += " X:";
    putTwo(line, day);
    line += '/';
    putTwo(line, month);
    line += '/';
    putTwo(line, year % 100);
    line += " Y:";
    line += platform::formatTime(now.time());
    if (renameToOld(s, in.fl)) line += " !RENAME=OLD";
    line += " !ID=";
    putNumber(line, in.serial);
    line += " !FILENAME=";
    line += in.fl;
    return rec;
}

std::string intakeRoutingRecord(const std::string& month, const std::string& kind, const std::string& printing,
                                const std::string& printer) {
    std::string rec(48, '-');
    // Positions count from 1. A longer value is cut to its field and a shorter one leaves dashes
    // after it, so the record stays 48 characters long.
    auto put = [&rec](size_t position, const std::string& value, size_t length) {
        rec.replace(position - 1, std::min(length, value.size()), value.substr(0, std::min(length, value.size())));
    };
    put(2, "+", 1);
    put(3, "USER", 4);
    put(8, month.substr(0, std::min<size_t>(2, month.size())), 2);
    put(10, right(month, 4), 4);
    put(15, kind.substr(0, std::min<size_t>(1, kind.size())), 1);
    put(17, printing.substr(0, std::min<size_t>(1, printing.size())), 1);
    // The printer text is split into 4, 1 and 4 characters: NULLQNULL puts NULL at 19, Q at 24 and
    // NULL at 26.
    put(19, printer.substr(0, std::min<size_t>(4, printer.size())), 4);
    if (printer.size() > 4) put(24, printer.substr(4, 1), 1);
    if (printer.size() > 5) put(26, printer.substr(5, 4), 4);
    return rec;
}

}  // namespace varno::desktop
