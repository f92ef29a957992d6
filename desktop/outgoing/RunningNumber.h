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
// "." (digits + 11 bytes, no line end; bytes after it are kept).
//
// A missing or empty file holds 0. Anything else that is not a whole record
// (random bytes, a cut record, letters, a short run of digits) is damage:
// reading it as 0 would hand out numbers that are in use already.
std::string runningNumberRecord(long long number, int digits);
// The number of a whole record, or -1 when the bytes are damaged (an empty
// text holds 0).
long long readRunningNumber(const std::string& bytes, int digits);
// What a damaged file still shows: its leading digits (after blanks), at
// most `digits` of them; 0 when there are none.
long long damagedRunningNumber(const std::string& bytes, int digits);

// How a number was taken.
struct RunningNumberTake {
    long long number = -1;    // the number taken, -1 when none
    std::string error;        // why none was taken
    std::string damagedKeptAs;  // the damaged file was set aside under this path
};

// The highest number known to be in use elsewhere (the outgoing list), for
// going on past a damaged file; -1 when it cannot be told.
using HighestInUse = std::function<long long()>;

// Takes the next number: last + 1, passed through `wrap` (which may turn it
// back to 1), stored in its last `digits` digits. A damaged file is kept as
// NAME.BAD and numbering goes on from the highest of what it shows and
// `highestInUse`; without `highestInUse` (or when that cannot tell), no
// number is taken and the file stays as it is. A file that cannot be read
// or written takes no number either.
RunningNumberTake takeRunningNumber(const std::string& diskPath, int digits,
                                    const std::function<long long(long long)>& wrap = {},
                                    const HighestInUse& highestInUse = {});

// A block of numbers taken in one write, for a program that takes many in a
// row (a big watched folder): while a block of a file is open in this
// process, takeRunningNumber() hands out its numbers without touching the
// file. Closing it gives back the numbers not handed out when nobody took a
// number of that file meanwhile (the file still ends at the block's end);
// otherwise they are skipped, never handed out twice. False when the block
// could not be taken (the numbers are then taken one by one as usual).
bool openRunningNumberBlock(const std::string& diskPath, int digits, int count,
                            const std::function<long long(long long)>& wrap, const HighestInUse& highestInUse,
                            RunningNumberTake& failure);
void closeRunningNumberBlock(const std::string& diskPath);
// Blocks of SIFRURTR.DAT and SIFRURFT.DAT (a damaged file opens none).
bool openTransferNumberBlock(const std::string& diskPath, int count);
bool openSendSerialBlock(const std::string& diskPath, int count);

// The same, for callers that only need the number: -1 with `error` set.
long long nextRunningNumber(const std::string& diskPath, int digits, std::string& error,
                            const std::function<long long(long long)>& wrap = {});

// The send serial of SIFRURFT.DAT: 1, 2, ... 9999999, 10000000 (stored as
// "0000000", so 1 follows).
RunningNumberTake takeSendSerial(const std::string& diskPath, const HighestInUse& highestInUse = {});
long long nextSendSerial(const std::string& diskPath, std::string& error);
// The running number of SIFRURPR.DAT: 1 to 9999, then 1 again.
long long nextQuillonNumber(const std::string& diskPath, std::string& error);
// The running number of SIFRURTR.DAT (five digits): 1, 2, ... 99999, then 0
// (stored as "00000"), then 1.
RunningNumberTake takeTransferNumber(const std::string& diskPath, const HighestInUse& highestInUse = {});
long long nextTransferNumber(const std::string& diskPath, std::string& error);

// Whether a running-number file can be counted now: missing, or an ordinary
// file this program may read and write. False with `error` otherwise (a
// folder in its place, no access).
bool runningFileUsable(const std::string& diskPath, std::string& error);

}  // namespace varno::desktop
