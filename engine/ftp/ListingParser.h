#pragma once

#include <QDateTime>

#include <optional>
#include <string>
#include <string_view>

// Turns the lines of a LIST reply into listing entries, by the layout of the
// server's kind. Bytes in, entries out: no socket, no clock (the caller
// passes the present moment, which dates without a year are read against).
namespace varno::ftp {

enum TMFtpServerType {
    ftpstAutoDetect = 0,
    ftpstDefault = 1,
    ftpstUNIX = 2,
    ftpstULTRIX = 3,
    ftpstClix = 4,
    ftpstChameleon = 5,
    ftpstNCSA = 6,
    ftpstQVT = 7,
    ftpstBSD = 8,
    ftpstSunOS = 9,
    ftpstVmsMultinet = 10,
    ftpstVmsUcx = 11,
    ftpstMVS = 12,
    ftpstVM = 13,
    ftpstVMVPS = 14,
    ftpstMSFTP = 15,
    ftpstNetTerm = 16,
    ftpstServU = 17,
    ftpstWFTPD = 18,
    ftpstWarFTPD = 19,
    ftpstNetware = 20,
    ftpstNetPresenz = 21,
    ftpstOS2 = 22,
    ftpstHP3000 = 23,
    ftpstAS400 = 24,
};

// What one line gave. The receiver still applies its own rules (default
// attributes, trailing "/", "." and "..", the VMS version after ";").
struct ListingLineResult {
    std::string name;
    std::string size;       // as listed; the list keeps its digits
    std::string date;       // the engine's date text (FtpConvert.h)
    std::string link;       // "-> target" as listed (EPLF: the identifier)
    std::string attributes; // may be empty: the receiver supplies "-" or "d"
    bool isFolder = false;
    // A size the line gives that no file can have (it does not fit a
    // 64-bit count of bytes): the receiver skips the line with an error.
    bool sizeDoesNotFit = false;
};

// The word helpers of the layouts. Blanks are spaces only.
// Word n after collapsing blank runs; the last word of a line counts only
// when blanks follow it, and a line that starts with a blank has an empty word 0.
std::string ListingWord(std::string_view line, int n);
// The same word as a view into the line.
std::string_view ListingWordView(std::string_view line, int n);
// The line's first words found in one pass: word(n) is ListingWordView(line, n).
class ListingWords {
  public:
    static constexpr int kMost = 12;
    // The first `count` words (at most kMost).
    ListingWords(std::string_view line, int count);
    std::string_view word(int n) const;
    // Where the blank after word n is, or npos when the line ends first.
    std::size_t blankAfter(int n) const {
        return n < 0 || n >= m_found ? std::string_view::npos : m_end[n];
    }

  private:
    std::string_view m_line;
    int m_found = 0;                 // words whose start is known
    std::size_t m_start[kMost] = {};
    std::size_t m_end[kMost] = {};   // the blank after the word, or npos
};
// The text after word n, trimmed, with any "-> target" part cut off first.
std::string TextAfterWord(std::string_view line, int n);
// From "->" to the end, "->" included; empty when there is none.
std::string LinkText(std::string_view line);
// Takes the first blank-separated word off `text` (outer blanks of the rest removed).
std::string PopWord(std::string& text);
// 1 to 12 for the first month name that contains the upper-cased word; 0 for
// none or an empty word ("MA" gives 3, "JU" 6).
int MonthIndex(std::string_view word);

// One listing's parser. It keeps the two states a listing carries from line
// to line: the MVS header mode and a VMS name held for its next line.
class ListingParser {
  public:
    // The present moment is kept as its wall-clock fields, so that no line
    // looks the time zone up again.
    explicit ListingParser(const QDateTime& now = {}) { setNow(now); }

    void setNow(const QDateTime& now) {
        m_now = now.isValid() ? QDateTime(now.date(), now.time(), Qt::UTC) : QDateTime();
        m_lastDateWords.clear();
        m_lastDateText.clear();
    }
    const QDateTime& now() const { return m_now; }

    // Call as a live listing starts (before LIST is sent).
    void Reset();

    // One raw line as the listing receiver takes it: a VMS name alone on its
    // line is held and joined with the next one. nullopt: no entry (the
    // result may still have an empty name, which the receiver drops).
    std::optional<ListingLineResult> ReceiveLine(TMFtpServerType kind, std::string_view line);

    // One line (VMS: one joined text) by the layout of `kind`.
    bool ParseListingLine(TMFtpServerType kind, std::string_view line, ListingLineResult& out);

    // 0 none, 1 data sets, 2 members: set by the header lines of an MVS listing.
    int mvsHeaderMode() const { return m_mvsMode; }

  private:
    bool parseUnixOrDos(TMFtpServerType kind, std::string_view line, ListingLineResult& out);
    bool parseChameleon(std::string_view line, ListingLineResult& out);
    bool parseVms(std::string_view line, ListingLineResult& out);
    bool parseMvs(std::string_view line, ListingLineResult& out);
    bool parseAs400(std::string_view line, ListingLineResult& out);
    bool parseBlockLine(std::string_view line, int mode, int layout, ListingLineResult& out);
    bool parseVm(std::string_view line, ListingLineResult& out);
    bool parseVmVps(std::string_view line, ListingLineResult& out);
    bool parseOs2(std::string_view line, ListingLineResult& out);
    bool parseHp3000(std::string_view line, ListingLineResult& out);

    // The Unix layout's date words of the line before and their date text:
    // most lines of a listing share them.
    std::string m_lastDateWords;
    std::string m_lastDateText;

    QDateTime m_now;
    int m_mvsMode = 0;
    std::string m_vmsHeld;
};

} // namespace varno::ftp
