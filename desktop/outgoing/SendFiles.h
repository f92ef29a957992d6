#pragma once
// The pieces of the send road that are plain data work: the trailer record
// appended to intake files, their line count and weighted checksum, and the
// reading of one answer line of the engine.

#include <QDateTime>

#include <string>

namespace varno::desktop {

struct DesktopState;

// The 80-character trailer: plant, HDR, the moment, the serial, the user
// and, for intake kinds, the line count at positions 73-80.
std::string trailerRecord(const DesktopState& state, const std::string& serial, long lineCount, bool withCount,
                          const QDateTime& now);

struct CheckSum {
    std::string checksum = "0000000000";
    long lines = 0;
};
// Reads the file a line at a time; never changes it.
CheckSum Calculate_CheckSum(const std::string& diskPath);

// Appends text as a line: a final Ctrl-Z is overwritten, CR LF goes first
// when the last byte is no line feed, CR LF follows the text.
bool appendTrailer(const std::string& diskPath, const std::string& text, std::string& error);

// The record with its " B:", " D:" and " T:" fields set to a source's
// size and last-write time; a record without them in that form (a folder,
// an archive dated at its listing) comes back as it was.
std::string stampSource(const std::string& record, long long size, const QDateTime& modified);

// The serial of a send record: the number after its "!ID=", rounded;
// `found` says whether the record has one.
long long sendSerial(const std::string& record, bool* found = nullptr);

}  // namespace varno::desktop
