#pragma once
// The control record of an outgoing file: one line that names the file at
// the bureau, its plant, size, date, the moment of listing, the send serial
// and the file's path; the send preparation lists it unchanged and the
// engine echoes it in its answer. Also the 48-character routing record of
// files for the bureau's automatic intake.

#include <QDateTime>

#include <sys/stat.h>

#include <string>

namespace varno::desktop {

struct DesktopState;

// The extension of a file's kind after the short name.
std::string kindExtension(const std::string& fl, const std::string& route, int operatorMode);

// Whether the engine is to rename the sent file to ".OLD".
bool renameToOld(const DesktopState& state, const std::string& fl);

struct ControlRecordInput {
    std::string shortName;   // File_Name_For_Varno
    std::string fl;          // the path as given (kept in its case)
    std::string route;
    int operatorMode = 0;
    long long size = 0;
    long long serial = 0;
    bool datedNow = false;   // a folder or a plant archive
    std::string diskPath;    // where the file's date is read (ordinary files)
    const struct stat* looked = nullptr;  // a look just taken at that file, read instead of a new one
};

struct ControlRecord {
    std::string line;
    std::string date;  // the D: value
    std::string time;  // the T: value
};

// Built at `now`; `plant5` is the five-digit plant number.
ControlRecord buildControlRecord(const DesktopState& state, const ControlRecordInput& input, const QDateTime& now);

// The routing record from the intake dialog's values.
std::string intakeRoutingRecord(const std::string& month, const std::string& kind, const std::string& printing,
                                const std::string& printer);

}  // namespace varno::desktop
