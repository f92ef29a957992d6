// LOCAL-EXEC and LOCAL-EXECANDWAIT: start a program from a command line, and
// wait for its end while the engine stays responsive.

#include <atomic>
#include <memory>
#include <thread>

#include "engine/interpreter/Arguments.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/NameHelpers.h"
#include "engine/interpreter/OutsideText.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace varno::interp {

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
    // Words are separated by blanks; double quotes group a word with blanks
    // and are themselves dropped, as Windows reads a command line.
    std::vector<std::string> words;
    std::string word;
    bool inQuotes = false, inWord = false;
    for (char c : commandLine) {
        if (c == '"') {
            inQuotes = !inQuotes;
            inWord = true;
        } else if ((c == ' ' || c == '\t') && !inQuotes) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

void Interpreter::cmdLocalExec(const std::string& line, bool wait) {
    const std::size_t keyword = wait ? 18 : 11;
    std::string commandLine, formed;
    try {
        // The command line is split into its words while outside text still
        // stands in: a value from outside is one word of the program's, its
        // blanks and double quotes as they came.
        const auto [first, second] = SplitArgumentsAsPrepared(std::string_view(line).substr(keyword));
        const bool usePath = LowerAscii(second) == "usepath";
        std::string asPrepared = first;
        if (!second.empty() && !usePath) asPrepared += " " + second;
        std::vector<std::string> words = SplitCommandLine(asPrepared);
        for (std::string& word : words) RestoreOutsideQuotes(word);
        commandLine = asPrepared;
        RestoreOutsideQuotes(commandLine);
        formed = commandLine;
        if (words.empty()) throw std::runtime_error("no program");
        // A program named without a folder runs from the current local
        // folder, and the history shows the command line so.
        if (!usePath && words.front().find_first_of("\\/") == std::string::npos)
            formed = platform::joinPath(platform::currentDir(), std::string(trimControlsView(commandLine)));
        std::string program = words.front();
        words.erase(words.begin());
        if (!usePath) {
            // A bare program name is taken from the current local folder.
            program = FullLocalPath(program);
            if (auto found = platform::resolveNoCase(program)) program = *found;
        }

        bool started = false;
        if (!wait) {
            started = platform::startDetached(program, words).started;
        } else {
            struct Shared {
                std::atomic<bool> finished{false};
                std::atomic<bool> started{false};
            };
            auto shared = std::make_shared<Shared>();
            // The wait runs on a thread of its own, so that Cancel and the
            // timers keep working; a cancelled wait leaves the child running.
            std::thread([shared, program, words] {
                const platform::ProcessResult r = platform::startAndWait(program, words);
                shared->started = r.started;
                shared->finished = true;
            }).detach();
            if (m_hooks.pumpMessages) m_hooks.pumpMessages();
            while (!shared->finished && !StopRequested) {
                platform::clock().sleepMs(kExecPollMs);
                if (m_hooks.pumpMessages) m_hooks.pumpMessages();
            }
            started = shared->finished ? shared->started.load() : true;
        }
        SuccessFlag = started ? 1 : 0;
        m_log.LogMessage(LogExecution, started ? "   ---> Local Executed : " + formed
                                               : "   ---> Local Execute failed : " + formed);
    } catch (const std::exception&) {
        SuccessFlag = 0;
        m_log.LogMessage(LogError, (wait ? "   ---> Local could not Execute : " : "   ---> Local could not Execute: ") +
                                       (formed.empty() ? commandLine : formed));
    }
}

}  // namespace varno::interp
