#pragma once
// The daily status report: once a day, in the hour 06, the event log names
// the outgoing rows of the last days that still lack a final answer from the
// bureau (events L001, L510, L520, L999). FTPSTAT.DAT in the data folder keeps
// the date of the last report.

#include <optional>
#include <string_view>

#include <QDate>

namespace varno::desktop {

class Desktop;

// A send date of the outgoing list: "dd/mm/yyyy", or "dd/mm/yy" whose year
// takes the century nearest to `today`; nullopt when it is no date.
std::optional<QDate> sendDateOf(std::string_view text, const QDate& today);

// The report; does nothing unless EVENTLOG is "1", the hour is 06 and no
// report was made today.
void Check_Daily_Status_For_Service(Desktop& desktop);

}  // namespace varno::desktop
