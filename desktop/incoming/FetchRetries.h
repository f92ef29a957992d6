#pragma once
// What the unattended download remembers of the files and updates that
// failed: a file (by its server name, date and time) or an update (by its
// product and version) that failed waits for the next regular server check
// before it is fetched again, and after a bounded number of failures, or
// once the engine answered that it will not install it, it is no longer
// fetched unattended while the program runs. A person's own request fetches
// it as before.

#include <QtGlobal>

#include <map>
#include <string>
#include <string_view>

namespace varno::desktop {

class FetchRetries {
public:
    // The eleventh failure in a row is also the one the repeat alert tells of.
    static constexpr int kMaxTries = 11;

    // The key of a waiting-file line or an answer line (the request line first).
    static std::string fileKey(std::string_view line);
    // The key of an update: its product ("GUI", "BRN", "LAW") and version id.
    static std::string updateKey(std::string_view product, std::string_view id);

    // True when an unattended run may fetch it at the moment `nowMs` (a monotonic tick).
    bool mayFetch(const std::string& key, qint64 nowMs) const;

    enum class After { TryLater, GivenUp, AlreadyGivenUp };
    // A failure at `nowMs`: held for `holdMs`, or given up at the bound.
    After failed(const std::string& key, qint64 nowMs, qint64 holdMs);
    // The engine will not install it as it is (no hash, no or a bad signature): kept on offer, never fetched unattended.
    After refused(const std::string& key);
    void succeeded(const std::string& key);
    int tries(const std::string& key) const;

    // The update that the running update run fetches.
    std::string runningUpdate;

private:
    struct Entry {
        int tries = 0;
        qint64 notBeforeMs = 0;
        bool givenUp = false;
    };
    std::map<std::string, Entry> m_entries;
};

}  // namespace varno::desktop
