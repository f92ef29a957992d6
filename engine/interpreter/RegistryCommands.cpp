// Registry values and event-log records from a script.

#include "engine/interpreter/Arguments.h"
#include "engine/interpreter/Interpreter.h"
#include "platform/DialogService.h"
#include "platform/EventLog.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

namespace varno::interp {

namespace {
constexpr std::string_view kEventSourceKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
}  // namespace

int GetOSKind() {
    // This system offers the services of the NT family (an event log among
    // them) through its own stand-ins.
    return 3;
}

// Takes the key and value name from what follows the keyword. Only a key that registryCreateKey
// accepts is read. A refused key and a missing value both leave RegResult empty, so a script
// cannot tell them from a value that is itself empty.
void Interpreter::cmdRegistryRead(const std::string& line, std::string_view keyword, std::string_view root) {
    const auto [key, name] = SplitArguments(std::string_view(line).substr(keyword.size()));
    std::string value;
    if (platform::registryCreateKey(root, key)) value = platform::registryRead(root, key, name).value_or("");
    // What the registry holds was written by others: it is data.
    m_vars.SetOutsideVariable("RegResult", value);
}

void Interpreter::cmdRegistryWrite(const std::string& line, std::string_view keyword, std::string_view root) {
    // Element 0 is not used here: the key, the value name and the data are elements 1 to 3. A
    // shorter list therefore throws before the registry is touched.
    const std::vector<std::string> words = SplitArgumentList(std::string_view(line).substr(keyword.size()));
    if (words.size() < 4) throw std::out_of_range("List index out of bounds (" + std::to_string(words.size() - 1) + ")");
    if (!platform::registryCreateKey(root, words[1])) return;
    if (!platform::registryWrite(root, words[1], words[2], words[3]))
        throw std::runtime_error("Failed to set data for '" + words[2] + "'");
}

// Reports its outcome through SuccessFlag, 1 at the start and 0 after any failed step, so a script
// can test it afterwards.
void Interpreter::cmdEventLog(const std::string& line, std::string_view keyword, int kind) {
    SuccessFlag = 1;
    if (GetOSKind() != 3) {
        m_log.LogMessage(LogError, "   ---> Error: Trying to write to WinNT Eventlogs on a NON-WinNT machine !");
        SuccessFlag = 0;
        return;
    }
    const auto [category, text] = SplitArguments(std::string_view(line).substr(keyword.size()));
    (void)category;  // the stand-in's records carry no category
    // Indexed by `kind`, so callers must pass 0 to 3; the event type below treats 0 and 1 alike,
    // but their ids differ.
    static constexpr unsigned kIds[] = {0x00000104u, 0x40000101u, 0x80000102u, 0xC0000103u};
    const std::string source = platform::extractFileName(m_programPath);
    const std::string sourceKey = std::string(kEventSourceKey) + source;
    // From here on `ok` carries the first failure forward: once it is false, no further value is
    // written and no record is reported.
    bool ok = platform::registryCreateKey("HKEY_LOCAL_MACHINE", sourceKey);
    // The source's values are written the first time and left alone after.
    const std::pair<const char*, std::string> values[] = {
        {"EventMessageFile", m_programPath}, {"TypesSupported", "7"}, {"CategoryCount", "0"}};
    for (const auto& [name, value] : values) {
        // An absent value compares unequal too, so it is written like a changed one. If the
        // program has moved, EventMessageFile is rewritten with the new path.
        if (ok && platform::registryRead("HKEY_LOCAL_MACHINE", sourceKey, name) != value)
            ok = platform::registryWrite("HKEY_LOCAL_MACHINE", sourceKey, name, value);
    }
    const platform::EventType type = kind == 3   ? platform::EventType::Error
                                     : kind == 2 ? platform::EventType::Warning
                                                 : platform::EventType::Information;
    // The text names the step about to be tried and is replaced once the log itself is used, so it
    // fits whichever step failed.
    std::string failure = "The event source cannot be registered";
    if (ok) {
        platform::EventLog log(source, platform::extractFileDir(m_programPath));
        // The cast keeps the bits but not the sign: 0xC0000103 arrives as -1073741565.
        ok = log.report(type, static_cast<int>(kIds[kind]), text);
        failure = "The event log file cannot be written";
    }
    if (ok) return;
    SuccessFlag = 0;
    if (AbortOnError) {
        platform::dialogs().message("Script Vantrel",
                                    "This user is unable to write to the NT's Eventlogs !\r\rReturned problem text: " + failure,
                                    platform::DialogIcon::Error, platform::DialogButtons::Ok, platform::DialogAnswer::Ok);
    } else {
        m_log.LogMessage(LogError, "   ---> Error: This user can't write to NT's Eventlogs: " + failure);
    }
}

}  // namespace varno::interp
