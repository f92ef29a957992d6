// The listing-line parser: the first byte picks the server kind, the rest
// are the lines of one listing.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/ftp/ListingParser.h"

using namespace varno::ftp;

// Hands a whole listing to one parser, reset only before the first line, and checks no result: the
// parser merely has to get through any input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const auto kind = static_cast<TMFtpServerType>(data[0] % (ftpstAS400 + 1));
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // A fixed time keeps a finding repeatable on any day.
    static const QDateTime now = QDateTime(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC);
    ListingParser parser(now);
    parser.Reset();
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (const auto entry = parser.ReceiveLine(kind, line)) {
            volatile std::size_t seen = entry->name.size() + entry->size.size() + entry->date.size();
            (void)seen;
        }
        // The last line may lack its line feed; npos + 1 would wrap to 0, remove nothing and
        // repeat that line forever.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return 0;
}
