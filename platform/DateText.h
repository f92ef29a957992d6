#pragma once
// Dates and times as the system's files write them, never in the machine's
// locale. An invalid date or time gives "".

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <string>

namespace varno::platform {

std::string formatDate(const QDate& date);             // "dd/mm/yyyy"
std::string formatTime(const QTime& time);             // "hh:mm:ss", 24 hours
std::string formatDateTime(const QDateTime& moment);   // "dd/mm/yyyy hh:mm:ss"

} // namespace varno::platform
