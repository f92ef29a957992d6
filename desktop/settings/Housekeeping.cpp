/*
 * Deletes outdated files from three folders, each at most once per calendar day, and holds the
 * date reading that the deletions rest on. A clean-up first tests its setting or mode, then marks
 * the day in its own field of the shared state, and does the work inside withErrorContext. Dates
 * travel as "dd/mm/yyyy" text and are compared as day numbers; a file whose date cannot be read
 * stays. The sending and working folders share deleteDatedFiles, while the history clean-up has
 * its own loop and reports no events.
 */
#include "desktop/settings/Housekeeping.h"

#include "desktop/main/Desktop.h"
#include "desktop/main/GridLayouts.h"
#include "desktop/main/SettingsText.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"

#include <QDate>
#include <QFileInfo>

#include <functional>
#include <set>

namespace varno::desktop {

namespace {

// The two characters at `pos` read as a number (0 when they are no number).
int twoDigits(const std::string& text, size_t pos) {
    const std::string part = text.substr(pos, 2);
    return allDigits(part) ? std::stoi(part) : 0;
}

const QDate kDayZero(1899, 12, 30);

std::string todayText() {
    const QDate today = platform::clock().now().date();
    std::string text = today.toString(QStringLiteral("dd/MM/yyyy")).toStdString();
    Normalize_Date_Text(text);
    return text;
}

// "yyyymmdd" normalised and rewritten as "dd/mm/yyyy".
std::string dateTextOfStamp(std::string stamp) {
    // The swap is put right before the text is cut: "20242503" becomes "20240325" and comes back
    // as "25/03/2024". The stamp must hold eight characters, because a much shorter one would make
    // substr throw.
    Normalize_Date_Text(stamp);
    return stamp.substr(6, 2) + "/" + stamp.substr(4, 2) + "/" + stamp.substr(0, 4);
}

// Marks the day; false when the clean-up already ran today.
bool firstRunToday(std::string& marker, const std::string& today) {
    if (marker == today)
        return false;
    // The day is marked before the work starts, so a clean-up that fails half way is not tried
    // again until the date changes.
    marker = today;
    return true;
}

std::string deletedText(const std::string& path, const std::string& place, long today, long fileDay,
                        const std::string& todayText, const std::string& fileDate) {
    return "File " + path + " from " + place + " has been deleted - TT2=" + std::to_string(today) +
           "  TT1=" + std::to_string(fileDay) + "  - DateOfToday=" + todayText + " FileDate=" + fileDate;
}

// Deletes the files the rule gives a date older than `maxAge`, with the
// three events of the folder. `dateOf` gives a file's "dd/mm/yyyy" or "".
void deleteDatedFiles(Desktop& d, const std::string& diskFolder, const std::string& place, int maxAge,
                      const char* startCode, const char* fileCode, const char* endCode, const std::string& startText,
                      const std::string& endText, const std::function<bool(const std::string& name)>& candidate,
                      const std::function<std::string(const std::string& name)>& dateOf) {
    const std::string today = todayText();
    const long todayNumber = *Day_Number(today);
    bool started = false;
    int deleted = 0;
    for (const platform::FolderEntry& entry : platform::listFolder(platform::Cp1255Path::fromText(diskFolder))) {
        if (entry.isDir || !candidate(entry.name))
            continue;
        // Asked only of names that passed `candidate`; stampOf relies on that, as it cuts the name
        // without checking its length.
        const std::string fileDate = dateOf(entry.name);
        const auto fileDay = Day_Number(fileDate);
        // A file of exactly `maxAge` days stays: with 60, an age of 60 is kept and 61 is deleted.
        // An unreadable date keeps the file, and so does a future one, whose age is negative.
        if (!fileDay || todayNumber - *fileDay <= maxAge)
            continue;
        // The opening event waits for the first file that is due, so a day with nothing to delete
        // adds no events.
        if (!started) {
            d.Report_Event(startCode, "I", startText);
            started = true;
        }
        if (platform::removeFile(platform::joinPath(diskFolder, entry.name)))
            ++deleted;
        d.Report_Event(fileCode, "I",
                       deletedText(platform::joinPath(place, entry.name), place, todayNumber, *fileDay, today, fileDate));
    }
    if (deleted > 0)
        d.Report_Event(endCode, "I", std::to_string(deleted) + endText);
}

// An unexpected error of a clean-up reaches the error reporter with the day
// (and, for the history clean-up, the file it was handling) in its description.
template <typename Work>
void withErrorContext(const std::string& today, const std::string* fileName, Work&& work) {
    // Built only when an error is caught, and through a pointer, so it names the file being
    // handled at that moment.
    const auto context = [&] { return " - Date=" + today + (fileName ? " FileName=" + *fileName : std::string()); };
    try {
        work();
    } catch (const ProgramEnded&) {
        throw;
    } catch (const DesktopError& e) {
        throw DesktopError(e.number(), e.what() + context());
    } catch (const std::exception& e) {
        throw DesktopError(5, e.what() + context());
    }
}

}  // namespace

void Normalize_Date_Text(std::string& text) {
    // Only a month field above 12 shows a swap: "03/25/2024" becomes "25/03/2024", while
    // "05/03/2024" could be read both ways and stays.
    if (text.size() == 8 && twoDigits(text, 4) > 12)
        text = text.substr(0, 4) + text.substr(6, 2) + text.substr(4, 2);
    else if (text.size() == 10 && twoDigits(text, 3) > 12)
        text = text.substr(3, 2) + "/" + text.substr(0, 2) + "/" + text.substr(6, 4);
}

std::optional<long> Day_Number(const std::string& text) {
    // The shape is strict: "1/3/2024" is refused for its length. The digit tests come before
    // std::stoi, which would throw on letters, and isValid then refuses days such as 31/02/2024.
    if (text.size() != 10 || text[2] != '/' || text[5] != '/')
        return std::nullopt;
    const std::string dd = text.substr(0, 2), mm = text.substr(3, 2), yyyy = text.substr(6, 4);
    if (!allDigits(dd) || !allDigits(mm) || !allDigits(yyyy))
        return std::nullopt;
    const QDate date(std::stoi(yyyy), std::stoi(mm), std::stoi(dd));
    if (!date.isValid())
        return std::nullopt;
    return static_cast<long>(kDayZero.daysTo(date));
}

void Delete_Old_History_Files(Desktop& d) {
    DesktopState& s = d.state;
    d.enterProcedure("Delete_Old_History_Files");
    // Tested before the day is marked, so switching the setting on later the same day still gets a
    // clean-up.
    if (s.settings.HISTORY != "1")
        return;
    const std::string today = todayText();
    if (!firstRunToday(s.History_Cleanup_Day, today))
        return;
    const long todayNumber = *Day_Number(today);
    const std::string folder = platform::joinPath(platform::joinPath(Desktop::diskFolder(s.Varnodir), "FTP"), "HISTORY");
    std::string fileName;
    withErrorContext(today, &fileName, [&] {
    for (const platform::FolderEntry& entry : platform::listFolder(platform::Cp1255Path::fromText(folder))) {
        fileName = entry.name;
        const std::string upper = upperAscii(entry.name);
        if (entry.isDir || !startsWith(upper, "VARNOFTP.HISTORY."))
            continue;
        // The blanks make the stamp eight characters long even when the name ends soon after ".D",
        // as dateTextOfStamp needs. In "VARNOFTP.HISTORY.D20240325" the ".D" is at 16 and the
        // stamp starts at 18.
        const std::string padded = upper + std::string(8, ' ');
        const size_t at = padded.find(".D");
        if (at == std::string::npos || at + 1 < 10)
            continue;
        const std::string stamp = padded.substr(at + 2, 8);
        if (!allDigits(stamp))
            continue;
        const auto fileDay = Day_Number(dateTextOfStamp(stamp));
        if (!fileDay)
            continue;
        const long age = todayNumber - *fileDay;
        // On 25/03/2024 the copies of 22/03 (age 3) stay, those of 21/03 go, and so do those of
        // 26/03 (age -1).
        if (age > 3 || age < 0)
            platform::removeFile(platform::joinPath(folder, entry.name));
    }
    });
}

void Delete_Old_Files(Desktop& d) {
    DesktopState& s = d.state;
    d.enterProcedure("Delete_Old_Files");
    if (s.Service_Mode == 0)
        return;
    if (!firstRunToday(s.Old_Files_Cleanup_Day, todayText()))
        return;
    // NAME.yyyymmdd.hhmmss.OLD: the date is the last eight characters once
    // the ending and the time are cut off.
    const auto stampOf = [](const std::string& name) -> std::string {
        // "PAY.20240325.101500.OLD" loses ".OLD", then ".101500", and the last eight characters of
        // what remains are the stamp. The candidate test lets through only names above 22
        // characters, so cutting four cannot run below zero.
        std::string upper = upperAscii(name);
        upper.resize(upper.size() - 4);
        const size_t dot = upper.rfind('.');
        if (dot == std::string::npos)
            return {};
        upper.resize(dot);
        // At least one character must stand before the dot and the stamp. The empty text returned
        // otherwise is no date to Day_Number, so the file stays.
        if (upper.size() < 10 || upper[upper.size() - 9] != '.')
            return {};
        const std::string stamp = upper.substr(upper.size() - 8);
        return allDigits(stamp) ? dateTextOfStamp(stamp) : std::string();
    };
    withErrorContext(todayText(), nullptr, [&] {
        deleteDatedFiles(
            d, Desktop::diskFolder(s.Tovarno), s.Tovarno, 60, "I040", "I045", "I050",
            "Deleting old files in folder " + s.Tovarno, " old files were deleted from " + s.Tovarno,
            [](const std::string& name) { return name.size() > 22 && upperAscii(name).ends_with(".OLD"); }, stampOf);
    });
}

void Delete_Temporary_Files(Desktop& d) {
    DesktopState& s = d.state;
    d.enterProcedure("Delete_Temporary_Files");
    // A call outside the hour leaves the day unmarked, so the first call between 04:00 and 04:59
    // does the work.
    if (s.SHITAT_SHIGUR != 2 || platform::clock().now().time().hour() != 4)
        return;
    if (!firstRunToday(s.Temp_Files_Cleanup_Day, todayText()))
        return;
    const std::string place = s.Varnodir + "FTP";
    const std::string folder = platform::joinPath(Desktop::diskFolder(s.Varnodir), "FTP");

    // Sources of outgoing rows not sent yet: their copies are still wanted.
    std::set<std::string> kept;
    // Rows coded 51 or 52 do not protect their source. The paths are kept as upper-case disk
    // paths, the same form `candidate` builds; if the two forms differed, a file still waiting to
    // be sent could be deleted.
    for (int r = 1; r < s.VsOut.rows(); ++r) {
        const std::string& code = s.VsOut.rowData(r);
        const std::string& source = s.VsOut.text(r, OutCol::Source);
        if (code != "51" && code != "52" && !trimBlanksTabs(source).empty())
            kept.insert(upperAscii(platform::mapWindowsPath(trimBlanksTabs(source))));
    }
    const auto candidate = [&](const std::string& name) {
        if (name.size() <= 9 || upperAscii(name).ends_with(".KEPT"))
            return false;
        return kept.count(upperAscii(platform::joinPath(folder, name))) == 0;
    };
    const auto dateOf = [&](const std::string& name) {
        // A file that has vanished since the listing has no valid time, which gives an empty text,
        // and it is passed over.
        const QFileInfo info(platform::diskPathQ(platform::Cp1255Path::fromText(platform::joinPath(folder, name))));
        std::string text = info.lastModified().date().toString(QStringLiteral("dd/MM/yyyy")).toStdString();
        Normalize_Date_Text(text);
        return text;
    };
    withErrorContext(todayText(), nullptr, [&] {
        deleteDatedFiles(d, folder, place, 6, "I940", "I945", "I950", "Deleting Temporary files in folder " + place,
                         " Temporary files were deleted from " + place, candidate, dateOf);
    });
}

}  // namespace varno::desktop
