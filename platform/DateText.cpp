#include "platform/DateText.h"

#include <cstdio>

namespace varno::platform {

std::string formatDate(const QDate& date) {
    if (!date.isValid())
        return {};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d/%02d/%04d", date.day(), date.month(), date.year());
    return buffer;
}

std::string formatTime(const QTime& time) {
    if (!time.isValid())
        return {};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", time.hour(), time.minute(), time.second());
    return buffer;
}

std::string formatDateTime(const QDateTime& moment) {
    if (!moment.isValid())
        return {};
    return formatDate(moment.date()) + " " + formatTime(moment.time());
}

} // namespace varno::platform
