/*
 * Checks the text event log: the file name built from the source, the exact bytes of its lines,
 * and the result when the file cannot be written. A manual clock fixes the timestamps.
 */
#include "platform/Clock.h"
#include "platform/EventLog.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace varno::platform;

namespace {

// The member exists before the constructor body installs it, and the destructor uninstalls it
// before it is destroyed.
struct ClockScope {
    ManualClock manual{QDateTime(QDate(2026, 12, 13), QTime(17, 50, 1))};
    ClockScope() { setClock(&manual); }
    ~ClockScope() { setClock(nullptr); }
};

} // namespace

TEST(EventLog, AppendsOneLinePerReport) {
    ClockScope clock;
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    EventLog log("Varno FTP", folder);
    EXPECT_EQ(log.filePath(), joinPath(folder, "Varno FTP.EventLog.txt"));

    // The four leading CR and LF characters become four blanks after the separating one, keeping
    // the report on one line.
    EXPECT_TRUE(log.report(EventType::Error, 3, "\r\n\r\nVarnoFTP - E E999 line\nbreak"));
    clock.manual.advance(2000);
    // The id 0xA0000002 is logged as 2, without its high bits.
    EXPECT_TRUE(log.report(EventType::Warning, static_cast<int>(0xA0000002u), "\xF9\xEC\xE5\xED"));
    EXPECT_TRUE(log.report(EventType::Information, 1, ""));

    EXPECT_EQ(readFile(log.filePath()),
              "13/12/2026 17:50:01 ERROR 3 Varno FTP:     VarnoFTP - E E999 line break\r\n"
              "13/12/2026 17:50:03 WARNING 2 Varno FTP: \xF9\xEC\xE5\xED\r\n"
              "13/12/2026 17:50:03 INFORMATION 1 Varno FTP: \r\n");
}

TEST(EventLog, SourceWithSeparatorStaysInFolder) {
    ClockScope clock;
    QTemporaryDir dir;
    EventLog log("../up\\x", dir.path().toStdString());
    EXPECT_EQ(extractFileDir(log.filePath()), dir.path().toStdString());
    EXPECT_TRUE(log.report(EventType::Information, 1, "x"));
}

TEST(EventLog, UnwritableFolderReportsFalse) {
    ClockScope clock;
    QTemporaryDir dir;
    // The folder is never created, so the report has nowhere to go.
    EventLog log("VARNOFTP.EXE", joinPath(dir.path().toStdString(), "missing"));
    EXPECT_FALSE(log.report(EventType::Error, 259, "x"));
}
