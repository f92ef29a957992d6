#include "desktop/outgoing/ControlRecord.h"

#include <QDateTime>

#include <sys/stat.h>

#include "desktop/main/DesktopState.h"
#include "desktop/outgoing/OutgoingText.h"
#include "platform/Cp1255.h"
#include "platform/DateText.h"
#include "platform/PathTypes.h"

namespace varno::desktop {

using namespace out;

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

std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

ControlRecord buildControlRecord(const DesktopState& s, const ControlRecordInput& in, const QDateTime& now) {
    std::string stamp;
    if (in.datedNow) {
        const QDate d = now.date();
        stamp = two(d.month()) + "-" + two(d.day()) + "-" + std::to_string(d.year()) + platform::formatTime(now.time());
    } else {
        // One look at the file (a link followed, as the copy follows it).
        struct stat st {};
        if (in.looked) st = *in.looked;
        const QDateTime modified =
            (in.looked || ::stat(platform::toDisk(platform::Cp1255Path::fromText(in.diskPath)).c_str(), &st) == 0)
                ? QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(st.st_mtim.tv_sec) * 1000 +
                                                 st.st_mtim.tv_nsec / 1000000)
                : QDateTime();
        stamp = modified.isValid() ? platform::formatDateTime(modified) : std::string(8, ' ');
    }
    ControlRecord rec;
    rec.date = stamp.size() >= 10 && stamp[8] != ' ' ? stamp.substr(0, 10) : stamp.substr(0, 8);
    rec.time = right(stamp, 8);
    if (!rec.date.empty() && rec.date[0] == ' ') rec.date[0] = '0';
    if (!rec.time.empty() && rec.time[0] == ' ') rec.time[0] = '0';

    std::string plant = "00000" + s.Plant5;
    plant = right(plant, 5);
    std::string& line = rec.line;
    line = in.shortName + kindExtension(in.fl, in.route, in.operatorMode);
    line += " M:" + plant;
    line += " B:" + std::to_string(in.size);
    line += " D:" + rec.date;
    line += " T:" + rec.time;
    const QDate today = now.date();
    line += " X:" + two(today.day()) + "/" + two(today.month()) + "/" + two(today.year() % 100);
    line += " Y:" + platform::formatTime(now.time());
    if (renameToOld(s, in.fl)) line += " !RENAME=OLD";
    line += " !ID=" + std::to_string(in.serial);
    line += " !FILENAME=" + in.fl;
    return rec;
}

std::string intakeRoutingRecord(const std::string& month, const std::string& kind, const std::string& printing,
                                const std::string& printer) {
    std::string rec(48, '-');
    auto put = [&rec](size_t position, const std::string& value, size_t length) {
        rec.replace(position - 1, std::min(length, value.size()), value.substr(0, std::min(length, value.size())));
    };
    put(2, "+", 1);
    put(3, "USER", 4);
    put(8, month.substr(0, std::min<size_t>(2, month.size())), 2);
    put(10, right(month, 4), 4);
    put(15, kind.substr(0, std::min<size_t>(1, kind.size())), 1);
    put(17, printing.substr(0, std::min<size_t>(1, printing.size())), 1);
    put(19, printer.substr(0, std::min<size_t>(4, printer.size())), 4);
    if (printer.size() > 4) put(24, printer.substr(4, 1), 1);
    if (printer.size() > 5) put(26, printer.substr(5, 4), 4);
    return rec;
}

}  // namespace varno::desktop
