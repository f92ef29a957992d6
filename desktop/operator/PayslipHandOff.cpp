/*
 * Turns a control record that names an encrypted payslip into one for a decrypted copy, by running
 * an outside program and waiting for it. pdfKeySequence cuts a digit sequence out of the file
 * name, and makePdfKey combines it with the five constants of readPdfKeyConstants under overflow
 * checks. run makes the key first, so a refused name starts no program. A flag file carries the
 * state between the two processes: run writes it before the start, and its disappearance ends the
 * wait. The record is changed only when the answer text and the target file both confirm the
 * decryption.
 */
#include "desktop/operator/PayslipHandOff.h"

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include "common/BureauFile.h"
#include "desktop/operator/OperatorTexts.h"
#include "desktop/main/SettingsText.h"
#include "platform/Cp1255.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"

namespace varno::desktop {

namespace {

// The cap of 18 characters, sign included, keeps std::stoll from throwing, since 18 digits fit in
// 64 bits. Blank text or a lone sign fails, and value is untouched on failure.
bool wholeNumber(const std::string& text, long long& value) {
    const std::string t = trimBlanksTabs(text);
    size_t i = (!t.empty() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    if (i >= t.size() || t.size() > 18 || t.find_first_not_of("0123456789", i) != std::string::npos) return false;
    value = std::stoll(t);
    return true;
}

// Empty parts are kept, so a part's number depends on the dots alone: "A..B" gives "A", "" and
// "B", and empty text gives one empty part.
std::vector<std::string> splitDots(std::string_view text) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t dot = text.find('.', from);
        parts.emplace_back(text.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
        if (dot == std::string_view::npos) return parts;
        from = dot + 1;
    }
}

// Paths are held as CP1255 bytes, while fromStdString expects UTF-8; without the conversion Hebrew
// folder names would be garbled.
QString disk(const std::string& path) { return QString::fromStdString(platform::cp1255ToUtf8(path)); }

}  // namespace

PdfKeyConstants readPdfKeyConstants(const std::string& dataFolder) {
    PdfKeyConstants c;
    const common::BureauFile file = common::readBureauFile(dataFolder);
    if (!file.found) return c;
    const platform::IniFile ini(file.path);
    auto get = [&](const char* key, long long& v) {
        return wholeNumber(ini.readString(common::kBureauSection, key, ""), v);
    };
    // The chain stops at the first key that is missing or no whole number. Constants read before
    // it stay filled, so callers must go by set.
    c.set = get("PdfFactor1", c.f1) && get("PdfFactor2", c.f2) && get("PdfOffset1", c.o1) &&
            get("PdfOffset2", c.o2) && get("PdfOffset3", c.o3);
    return c;
}

PdfKeySequence pdfKeySequence(std::string_view path) {
    PdfKeySequence k;
    const size_t cut = path.find_last_of("\\/");
    k.fileName = std::string(cut != std::string_view::npos && cut > 0 ? path.substr(cut + 1) : path);
    const auto parts = splitDots(k.fileName);
    // Parts count from 0: TLS.1234.A.B.202401.PDF gives "1234" and "202401". A missing part
    // becomes empty text.
    k.part1 = parts.size() > 1 ? parts[1] : std::string();
    k.part4 = parts.size() > 4 ? parts[4] : std::string();
    k.sequence = k.part1 + k.part4;
    if (k.sequence.size() == 11) k.sequence.erase(0, 1);
    return k;
}

std::optional<std::string> makePdfKey(std::string_view path, const PdfKeyConstants& c, std::string* warning) {
    // The test looks at the start of the whole path, so a folder in front of the name prevents the
    // match. It returns without touching warning.
    if (upperAscii(path.substr(0, 6)) == "BATCH.") return std::nullopt;
    const PdfKeySequence k = pdfKeySequence(path);
    // Only the last six characters must be digits, which std::stoll below relies on; the first
    // four are left to leadingNumber.
    const std::string tail = k.sequence.size() == 10 ? k.sequence.substr(4) : std::string();
    if (k.sequence.size() != 10 || tail.find_first_not_of("0123456789") != std::string::npos) {
        if (warning) {
            *warning = std::string(k.sequence.size() != 10 ? "Wrong length of Key sequence"
                                                           : "Key sequence is not a number") +
                       " - Should be 10 pos MMMMYYYYMM" + "\n\nKyy1$=" + k.sequence + "\n\nFlName$=" +
                       std::string(path) + "\n\nEzer1$=" + k.fileName + "\n\nLen(kyy1$)=" +
                       std::to_string(k.sequence.size()) + "\n\n TmpArr(1)=" + k.part1 + "\n\n TmpArr(4)=" + k.part4;
        }
        return std::nullopt;
    }
    if (!c.set) {
        if (warning) *warning = "The payslip key is not configured (BUREAU.INI [Bureau] PdfFactor1 .. PdfOffset3)";
        return std::nullopt;
    }
    const long long n1 = static_cast<long long>(leadingNumber(k.sequence.substr(0, 4)));
    const long long n2 = std::stoll(tail);
    long long a = 0, key = 0, b = 0;
    // With f1 7, f2 3, o1 -5000, o2 11, o3 13 and the sequence 1234202401, a goes from -3766 to
    // 3766 and then 26373, key becomes 79119, b is 1416807 and the result is 1495939.
    bool overflow = __builtin_add_overflow(n1, c.o1, &a);
    if (a < 0) a = -a;
    overflow = overflow || __builtin_mul_overflow(a, c.f1, &a) || __builtin_add_overflow(a, c.o2, &a) ||
               __builtin_mul_overflow(a, c.f2, &key) || __builtin_mul_overflow(n2, c.f1, &b) ||
               __builtin_add_overflow(key, b, &key) || __builtin_add_overflow(key, c.o3, &key);
    if (overflow) {
        if (warning) *warning = "The payslip key does not fit in 64 bits";
        return std::nullopt;
    }
    return std::to_string(key);
}

PayslipResult PayslipHandOff::run(const std::string& record) {
    PayslipResult result;
    const size_t at = record.find("!FILENAME=");
    if (at == std::string::npos) return result;
    // The 10 is the length of "!FILENAME=". All that follows counts as the path, so this field
    // must be the last in the record.
    const std::string source = trimBlanksTabs(std::string_view(record).substr(at + 10));
    const size_t cut = source.find_last_of("\\/");
    if (cut == std::string::npos) return result;
    const std::string fileName = source.substr(cut + 1);
    if (!platform::isSafeOutsideName(fileName)) return result;

    std::string warning;
    const auto key = makePdfKey(source, constants, &warning);
    if (!key) {
        result.outcome = PayslipOutcome::NoKey;
        result.boxTitle = "VARNOTLS";
        result.boxText = warning;
        return result;
    }

    const std::string target = platform::joinPath(platform::joinPath(dataFolder, "FTP"), fileName + ".PDF");
    const std::string answer = target + ".ANS";
    const std::string flag = target + ".FLG";
    std::string message;
    const auto program = platform::findNoCase(dataFolder, "DecryptPdf.exe");
    if (!program) {
        message = "DecryptPdf.exe was not found in " + dataFolder;
    } else if (!platform::writeFileAtomic(flag, "DecryptPdf.exe is active\r\n")) {
        message = "Cannot write " + flag;
    } else {
        // An answer left by an earlier run would otherwise be read as this one's.
        platform::removeFile(answer);
        const std::string sourceDisk = platform::mapWindowsPath(source);
        if (log)
            log("DecryptPdf.exe " + sourceDisk + " <hidden> " + target + " " + answer + " " + flag);
        QProcess process;
        process.setWorkingDirectory(disk(dataFolder));
        process.setProgram(disk(*program));
        process.setArguments({disk(sourceDisk), QString::fromStdString(*key), disk(target), disk(answer), disk(flag)});
        QEventLoop loop;
        QTimer limit, look;
        limit.setSingleShot(true);
        bool timedOut = false, ended = false;
        QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
            timedOut = true;
            loop.quit();
        });
        // The flag's removal is the program's word that it is done.
        QObject::connect(&look, &QTimer::timeout, &loop, [&] {
            if (!platform::pathExists(flag)) loop.quit();
        });
        // A program that ends without removing the flag must not hold the loop until the time
        // limit.
        QObject::connect(&process, &QProcess::finished, &loop, [&] {
            ended = true;
            loop.quit();
        });
        // Qt emits no finished signal when a process fails to start, so this case has to end the
        // wait itself.
        QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart) {
                ended = true;
                loop.quit();
            }
        });
        process.start();
        limit.start(waitLimitMs);
        look.start(200);
        // A failed start may be reported inside start(), before the loop runs, and a quit() then
        // has no effect; checking ended and the flag first avoids waiting for a signal that has
        // passed.
        if (!ended && platform::pathExists(flag)) loop.exec();
        // The flag can go shortly before the process does, so it gets up to 2 seconds to finish;
        // only a timeout kills it.
        if (process.state() != QProcess::NotRunning) {
            if (timedOut) {
                process.kill();
                process.waitForFinished(2000);
            } else {
                process.waitForFinished(2000);
            }
        }
        if (timedOut) {
            message = "Timeout when waiting for DecryptPdf.exe";
        } else if (process.error() == QProcess::FailedToStart) {
            message = "DecryptPdf.exe could not be started";
        } else {
            std::string text = platform::readFile(answer).value_or(std::string());
            // Only A to Z are lowered, which leaves Hebrew CP1255 bytes alone. The failure box
            // shows this lowered text too.
            for (char& ch : text)
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            if (text.find("decrypted and stored") != std::string::npos && platform::fileExists(target)) {
                platform::removeFile(answer);
                result.outcome = PayslipOutcome::Decrypted;
                result.record = replaceAll(record, fileName, fileName + ".PDF");
                return result;
            }
            message = text.empty() ? std::string("DecryptPdf.exe gave no answer") : text;
        }
    }
    result.outcome = PayslipOutcome::Failed;
    result.boxTitle = platform::utf8ToCp1255(text::kPdfFailTitle);
    result.boxText = message + "\n\nCopying File: " + source + "  To  " + target + " Failed. Error 99 " + message;
    return result;
}

}  // namespace varno::desktop
