#pragma once
// The peers written in Python that live beside these tests.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/ServerProcess.h"

namespace varno::interp::testing {

// Starts the script of this folder on a free port of 127.0.0.1, with the
// port and then `args` on its command line and its output appended to
// `log`, and waits until it listens. Gives the port.
inline std::uint16_t startPythonPeer(varno::fixtures::ServerProcess& process, const std::string& script,
                                     const std::vector<std::string>& args, const std::filesystem::path& log,
                                     const std::string& what) {
    // __FILE__ may be relative to the build folder (a compiler cache rewrites
    // it); the test environment names the source tree.
    const char* source = std::getenv("VARNO_SOURCE_DIR");
    const std::filesystem::path folder = source ? std::filesystem::path(source) / "engine/interpreter/tests"
                                                : std::filesystem::path(__FILE__).parent_path();
    return varno::fixtures::startListeningServer(
        process,
        [&](const std::string& port) {
            std::vector<std::string> argv = {"/usr/bin/python3", (folder / script).string(), port};
            argv.insert(argv.end(), args.begin(), args.end());
            return argv;
        },
        log, what);
}

}  // namespace varno::interp::testing
