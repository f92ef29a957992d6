// A stand-in for VARNOFTP in the desktop's tests: it does what the engine
// does toward the desktop, without FTP. Started as "VARNOFTP" in a data
// folder, it
// - holds the engine's run lock (VARNOFTP.LCK beside itself) for its run;
// - records its arguments (STANDIN.ARGS, one a line) and the environment
//   values the desktop hands over (STANDIN.ENV) beside itself;
// - copies every file of STANDIN.OUT/ into FTP/ (the answer files the
//   scenario needs);
// - removes VARNOFTP.FLG and ends.
// STANDIN.SEEN marks that the lock is held and the records are written,
// STANDIN.DONE the end of a whole run.
// STANDIN.CFG beside it changes that: a line "hold=<ms>" keeps it running
// that long first; "die" makes it end at once, leaving the flag, as an
// engine that was killed does; "answer" answers every file of
// FTP/PUTFILES.DAT as sent (FTP/ANSWERO.DAT); "wait=<name>" makes it slow
// to take its lock: it writes STANDIN.UP and waits until the file <name>
// appears beside it. STANDIN.CFG is read when it starts. Once it holds the
// lock it writes a byte on the descriptor VARNO_START_FD names.

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const fs::path self = fs::absolute(argv[0]);
    const fs::path dir = self.parent_path();
    int holdMs = 0;
    bool die = false, answer = false;
    std::string waitFor;
    {
        std::ifstream cfg(dir / "STANDIN.CFG");
        for (std::string line; std::getline(cfg, line);) {
            if (line.rfind("hold=", 0) == 0) holdMs = std::atoi(line.c_str() + 5);
            if (line.rfind("wait=", 0) == 0) waitFor = line.substr(5);
            if (line == "die") die = true;
            if (line == "answer") answer = true;
        }
    }
    if (!waitFor.empty()) {
        // On its way up, slow to take its lock: until the test says go (a minute at most).
        std::ofstream(dir / "STANDIN.UP").close();
        for (int i = 0; i < 6000 && !fs::exists(dir / waitFor); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    const int lock = ::open((dir / "VARNOFTP.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) return 1;  // another engine runs
    // Its word to the desktop that the run is its own, as the engine gives it.
    if (const char* fd = std::getenv("VARNO_START_FD"); fd && *fd) {
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(std::atoi(fd), &byte, 1);
    }

    {
        std::ofstream args(dir / "STANDIN.ARGS", std::ios::binary);
        for (int i = 1; i < argc; ++i) args << argv[i] << "\n";
        std::ofstream env(dir / "STANDIN.ENV", std::ios::binary);
        for (const char* name : {"VARNOFTP_FILE_PASSWORD", "VARNO_QUIET"}) {
            const char* v = std::getenv(name);
            env << name << "=" << (v ? v : "(unset)") << "\n";
        }
        env << "CWD=" << fs::current_path().string() << "\n";
    }
    std::ofstream(dir / "STANDIN.SEEN").close();  // the records above are whole, the configuration read

    if (die) return 3;
    if (holdMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));

    std::error_code ec;
    fs::create_directories(dir / "FTP", ec);
    if (answer) {
        // Every file of the request is answered as sent.
        std::ifstream request(dir / "FTP" / "PUTFILES.DAT", std::ios::binary);
        std::ofstream answers(dir / "FTP" / "ANSWERO.DAT", std::ios::binary);
        for (std::string line; std::getline(request, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty() && line.rfind("END ", 0) != 0) answers << line << " !DONE\r\n";
        }
    }
    if (fs::is_directory(dir / "STANDIN.OUT", ec))
        for (const auto& e : fs::directory_iterator(dir / "STANDIN.OUT"))
            fs::copy_file(e.path(), dir / "FTP" / e.path().filename(), fs::copy_options::overwrite_existing, ec);
    fs::remove(dir / "VARNOFTP.FLG", ec);
    std::ofstream(dir / "STANDIN.DONE").close();
    return 0;
}
