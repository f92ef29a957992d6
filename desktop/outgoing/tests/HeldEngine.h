#pragma once
// An engine of a data folder that is running, as the desktop sees one: its
// run lock (VARNOFTP.LCK) held and its flag written. Let go when released or
// destroyed.

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/fixtures/TempDir.h"

namespace varno::desktop::testing {

class HeldEngine {
public:
    ~HeldEngine() { release(); }
    void hold(const std::filesystem::path& dataFolder) {
        m_folder = dataFolder;
        fixtures::writeFile(m_folder / "VARNOFTP.FLG", "Sending files\n00000000000000000000\r\n");
        m_lock = ::open((m_folder / "VARNOFTP.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_EQ(::flock(m_lock, LOCK_EX | LOCK_NB), 0);
    }
    void release() {
        if (m_lock < 0) return;
        ::close(m_lock);
        m_lock = -1;
        std::error_code ec;
        std::filesystem::remove(m_folder / "VARNOFTP.FLG", ec);
    }

private:
    std::filesystem::path m_folder;
    int m_lock = -1;
};

}  // namespace varno::desktop::testing
