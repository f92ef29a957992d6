#pragma once
// Alert mails for outgoing files: after each server check the outgoing rows
// that failed in the last day, or were sent two days ago and still wait to
// be taken in, are mailed once each (kind 1) with the row laid out in the
// hidden grid VsT as the attachment; the row's remark says whether the
// alert went out, and a row whose remark says so is never alerted again.

#include <optional>
#include <string>

#include <QDate>

namespace varno::desktop {

class Desktop;
class Grid;

void Check_If_Email_Should_Be_Sent(Desktop& desktop);
void Prepare_File_For_Email(Desktop& desktop, int row);

// A send date of the outgoing list, "dd/mm/yyyy" or "dd/mm/yy" (the century
// nearest to `today`), followed by anything after a blank; nullopt when it is
// no date.
std::optional<QDate> readSendDate(const std::string& text, const QDate& today);

// The grid as tab-separated text (CP1255, CR LF): a line a row from row 0,
// its cells joined by a tab. Written beside and renamed over.
bool saveTabbedText(const Grid& grid, const std::string& path);

}  // namespace varno::desktop
