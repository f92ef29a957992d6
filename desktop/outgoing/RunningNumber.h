#pragma once
// The running-number files of the data folder (SIFRURFT.DAT, SIFRURPR.DAT,
// SIFRURTR.DAT, SIFRURKL.DAT). Each is counted under an advisory lock
// (flock on a lock file beside it, so that two programs of one data folder
// never hand out one number twice), and its new content is written beside
// it, synced and renamed over it: a cut-off run leaves the old number or
// the new one, never half a record. The record's layout is kept byte for
// byte, and bytes after the record stay as they are.

#include <cstdint>
#include <functional>
#include <string>

namespace varno::desktop {

// Under the lock: reads the file (missing = empty), asks `next` for the
// whole new content, and puts it in place. False (with `error`) when the
// lock, the read or the write failed; the file is then as it was.
bool updateRunningFile(const std::string& diskPath, const std::function<std::string(const std::string& old)>& next,
                       std::string& error);

// The number form shared by SIFRURFT, SIFRURPR (seven digits) and SIFRURTR
// (five digits): the last number zero-filled to `digits`, ten blanks and
// "." (digits + 11 bytes, no line end). A file shorter than 10 bytes holds
// 0; otherwise the number is the leading digits of the first `digits`
// characters (blanks before them skipped; none = 0).
long long readRunningNumber(const std::string& bytes, int digits);
std::string runningNumberRecord(long long number, int digits);

// Takes the next number: last + 1, passed through `wrap` (which may turn
// it back to 1), stored in its last `digits` digits. Returns the number
// taken, or -1 when the file could not be counted (`error` says why).
long long nextRunningNumber(const std::string& diskPath, int digits, std::string& error,
                            const std::function<long long(long long)>& wrap = {});

// The send serial of SIFRURFT.DAT: 1, 2, ... 9999999, 10000000 (stored as
// "0000000", so 1 follows).
long long nextSendSerial(const std::string& diskPath, std::string& error);
// The running number of SIFRURPR.DAT: 1 to 9999, then 1 again.
long long nextQuillonNumber(const std::string& diskPath, std::string& error);
// The running number of SIFRURTR.DAT (five digits): 1, 2, ... 99999, then 0
// (stored as "00000"), then 1.
long long nextTransferNumber(const std::string& diskPath, std::string& error);

}  // namespace varno::desktop
