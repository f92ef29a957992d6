#pragma once
// Downloads: the request (GETFILES.DAT and the GETFILES or VARNOGET run) and
// its follow-up, which reads ANSWERI.DAT, finishes every received file in
// its incoming folder and lists it at the top of VsIn, then checks the
// server again. Update rows of the request go to the update run instead.

#include <QtGlobal>

#include <set>
#include <string>

namespace varno::desktop {

class Desktop;
class IncomingSide;
struct DesktopState;

void CMD_DOWNLOAD_Click(IncomingSide& in);
void MNU_FILE_IN_DOWNLOAD_Click(IncomingSide& in);
void DO_DOWNLOAD(IncomingSide& in);
void CMD_DOWNLOAD_ALL_Click(IncomingSide& in);
// The download that the end of a server check starts by itself (SHITA 2 or
// 3): the rows whose earlier failure waits for a later check are left out.
void Automatic_Download(IncomingSide& in);
// The key of a row of VsVarno for the retry memory (a file or an update).
std::string fetchKey(const DesktopState& state, const std::string& waitingLine);
// True when the automatic download would fetch at least one row of VsVarno now.
bool anyRowToFetch(IncomingSide& in);
// How long a failed file or update waits: until the next regular server
// check (the sending schedule's interval under automatic sending).
qint64 retryHoldMs(const DesktopState& state);
// After a failure of an unattended download: held until the next regular
// check, or given up at the bound with an event.
void rememberFailure(IncomingSide& in, const std::string& key, const std::string& shown);
void Timer_GetFiles_Timer(IncomingSide& in);
// After a server check has listed the waiting files: the files a download
// left unanswered (its engine ended first) are settled. One the server still
// offers is fetched as any waiting file; one it no longer offers was received
// whole and gets its row when it is in its incoming folder, and is said
// missing otherwise.
void settleOpenFetches(IncomingSide& in);
// The packages received whole that the server could not mark fetched: a
// waiting line's key (its name, date, time and size) and the kept set.
std::string unmarkedKey(const std::string& line);
std::set<std::string> unmarkedPackages(Desktop& d);
void keepUnmarked(Desktop& d, const std::set<std::string>& keys);
// At start, for a cut-off download that left no answers: its files are kept
// for the first server check to settle.
void keepUnansweredRequest(IncomingSide& in);

// FromVarno for a file: the test folder for test files, else the folder the engine fetched into.
void Choose_FromVarno_Dir(DesktopState& state, const std::string& name);
// Reports of one client firm that are kept read-only.
bool Is_Locked_Report_Name(const DesktopState& state, const std::string& path);
// The local name of a server name (".PCK", ".OLDFILE" dropped; ".PCK.ZIP" as ".ZIP").
std::string localFileName(const std::string& serverName);

// The folder test of the outgoing side; without it the folder counts as reachable.
bool folderReachable(IncomingSide& in, const std::string& folder, const char* procedure, const std::string& context);
// A file of a folder kept as the system's text, on disk (found whatever its case when it exists).
std::string filePath(const std::string& folder, const std::string& name);

}  // namespace varno::desktop
