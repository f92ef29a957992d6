#pragma once
// VARNOFTR started "NOGUI" on a data folder, as the bureau's products start
// it, for the tests of the whole road against the real engine.

#include <QProcess>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestTime.h"

namespace varno::desktop::testing {

inline const std::filesystem::path kDesktopProgram = std::filesystem::path(VARNO_BINARY_DIR) / "desktop/main/VARNOFTR";
inline const std::filesystem::path kEngineProgram = std::filesystem::path(VARNO_BINARY_DIR) / "engine/VARNOFTP";

inline std::string readOrEmpty(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec) ? varno::fixtures::readFile(p) : std::string();
}

// Starts VARNOFTR "NOGUI" with the keys in the data folder, `env` added to
// its environment; false when it did not start.
inline bool startNoGui(QProcess& desktop, const varno::fixtures::TempDir& data, const std::string& keys,
                       const std::vector<std::pair<std::string, std::string>>& env = {}) {
    desktop.setProgram(QString::fromStdString(kDesktopProgram.string()));
    desktop.setArguments({"NOGUI", QString::fromStdString(keys)});
    desktop.setWorkingDirectory(QString::fromStdString(data.path().string()));
    desktop.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VARNO_INSTANCE_LOCK", QString::fromStdString(data.file("VARNOFTR.lock").string()));
    for (const auto& [name, value] : env) environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    desktop.setProcessEnvironment(environment);
    desktop.start();
    return desktop.waitForStarted(varno::fixtures::scaledMs(10000));
}

// How often `part` stands in `text`.
inline int countOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Waits (the bound scaled to the machine's load) until `done` holds or the
// desktop has ended; what `done` says then.
inline bool waitWhileRunning(QProcess& desktop, const std::function<bool()>& done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + varno::fixtures::scaled(std::chrono::seconds(seconds));
    while (std::chrono::steady_clock::now() < deadline && desktop.state() == QProcess::Running) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return done();
}

}  // namespace varno::desktop::testing
