// PREPAREZIP, ZIPPASSWORD, ADDTOZIP, ZIP and UNZIP over the zip component.

#include <sys/stat.h>
#include <unistd.h>

#include "common/VersionFiles.h"
#include "engine/interpreter/Arguments.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/NameHelpers.h"
#include "engine/interpreter/UpdateSignature.h"
#include "engine/interpreter/ZipArchive.h"
#include "platform/Cp1255.h"
#include "platform/Paths.h"

namespace varno::interp {

ZipEvents Interpreter::zipEvents() {
    ZipEvents events;
    auto line = [this](const std::string& text, const std::string& status) {
        if (m_hooks.showStatus) m_hooks.showStatus(status);
        // LogMessage writes the history line too: one line for each event.
        m_log.LogMessage(LogCommand, text);
    };
    events.startZipFile = [line](const std::string& name, std::uint64_t size) {
        const std::string text = "ZIPPING: " + name + " " + std::to_string(size);
        line(text, text + "...");
    };
    events.startUnzipFile = [line](const std::string& name) {
        const std::string text = "UN-ZIPPING: " + name;
        line(text, text + "...");
    };
    events.zipComplete = [line](int count) { line("Zipping complete - " + std::to_string(count) + " files.", ""); };
    events.unzipComplete = [line](int count) { line("Un-Zipping complete - " + std::to_string(count) + " files.", ""); };
    events.stopRequested = [this] { return StopRequested; };
    return events;
}

void Interpreter::forgetCheckedPackage() {
    if (m_checkedPackage.fd >= 0) ::close(m_checkedPackage.fd);
    m_checkedPackage = {};
}

void Interpreter::cmdPrepareZip(const std::string& line) {
    m_vars.SetVariable("ZIPFILENAME", SplitArguments(std::string_view(line).substr(11)).first);
    m_vars.SetVariable("ZIPPASSWORD", "");
    m_zipList.clear();
}

// VERSIONINSTALLED folder kind version: an install of the version into the
// folder has completed; the highest version of the kind ever installed,
// kept beside the folder, is raised to it.
void Interpreter::cmdVersionInstalled(const std::string& line) {
    const std::vector<std::string> args = SplitArgumentList(std::string_view(line).substr(17));
    auto arg = [&](std::size_t n) { return n < args.size() ? args[n] : std::string(); };
    const std::string folder = FullLocalPath(arg(1));
    std::string refused;
    SuccessFlag = common::RaiseHighestInstalledVersion(folder, arg(2), arg(3), &refused) ? 1 : 0;
    if (SuccessFlag)
        m_log.LogMessage(LogExecution, "   ---> Highest installed " + arg(2) + " version: " +
                                           common::HighestInstalledVersion(folder, arg(2)));
    else
        m_log.LogMessage(LogError, "   ---> Error: The highest installed " + arg(2) + " version could not be kept beside " +
                                       folder + (refused.empty() ? std::string() : " - " + refused));
}

// VERIFYINSTALLED folder: after the rotation, the generation in place is
// the one that was verified: a folder (not a link) of this user's own that
// no group or other account can write, holding every file the last unzip of
// a checked package wrote, each a regular file of the user's own with the
// very bytes it was written with.
void Interpreter::cmdVerifyInstalled(const std::string& line) {
    SuccessFlag = 0;
    const std::string folder = FullLocalPath(SplitArguments(std::string_view(line).substr(16)).first);
    const std::string found = FindLocalNoCase(folder).value_or(folder);
    const auto fail = [&](const std::string& why) {
        m_log.LogMessage(LogError, "   ---> Error: The installed generation " + found + " is not the one verified: " + why);
    };
    if (m_unpackedPackage.files.empty()) return fail("no checked package was unpacked in this run");
    struct stat st {};
    if (::lstat(platform::diskPath(platform::Cp1255Path::fromText(found)).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("it is no folder");
    if (st.st_uid != ::geteuid()) return fail("it belongs to another account (uid " + std::to_string(st.st_uid) + ")");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fail("other accounts may write it");
    for (const auto& [name, hash] : m_unpackedPackage.files) {
        const std::string path = platform::resolveNoCase(platform::joinPath(found, name)).value_or(platform::joinPath(found, name));
        const auto now = Sha256OfOwnFile(platform::diskPath(platform::Cp1255Path::fromText(path)).bytes());
        if (hash.empty() || !now || *now != hash) return fail(name + " is missing or is not the file unpacked");
    }
    SuccessFlag = 1;
    m_log.LogMessage(LogExecution, "   ---> The installed generation " + found + " holds the " +
                                       std::to_string(m_unpackedPackage.files.size()) + " files verified");
}

void Interpreter::cmdZipPassword(const std::string& line) {
    const std::string password = SplitArguments(std::string_view(line).substr(12)).first;
    m_log.addSecret(password);
    m_vars.SetVariable("ZIPPASSWORD", password);
}

void Interpreter::cmdZip(bool unzip, const std::string& line) {
    const char* what = unzip ? "UNZIP" : "ZIP";
    SuccessFlag = 0;
    const std::string name(trimControlsView(m_vars.GetVariable("ZIPFILENAME")));
    if (name.empty()) {
        m_log.LogMessage(LogError, "   ---> Error: No filename for the ZIP has been defined ! ( see command: \"PrepareZip\" )");
        return;
    }
    if (!unzip && m_zipList.empty()) {
        m_log.LogMessage(LogError, "   ---> Error: No files have been defined to to ZIP ! ( see command: \"AddToZip\" )");
        return;
    }
    const std::string password(trimControlsView(m_vars.GetVariable("ZIPPASSWORD")));
    std::string error;
    bool ok;
    if (unzip) {
        // UNZIP <folder> [ONLY <name> | LISTED <version file>]: what the
        // archive may hold besides nothing.
        const std::vector<std::string> args = SplitArgumentList(std::string_view(line).substr(5));
        const std::string folder = args.size() > 1 ? args[1] : std::string();
        UnzipOptions options;
        if (args.size() > 3) {
            const std::string how = LowerAscii(args[2]);
            if (how == "only") options.onlyMember = args[3];
            else if (how == "listed") options.versionFile = args[3];
        }
        if (m_checkedPackage.fd >= 0) {
            std::string archive = FullLocalPath(name);
            if (auto found = platform::resolveNoCase(archive)) archive = *found;
            if (platform::diskPath(platform::Cp1255Path::fromText(archive)).bytes() == m_checkedPackage.path) options.archiveFd = m_checkedPackage.fd;
        }
        ZipEvents events = zipEvents();
        std::vector<std::string> members;
        const bool checkedPackage = options.archiveFd >= 0 && !options.versionFile.empty();
        if (checkedPackage) {
            m_unpackedPackage = {};
            events.startUnzipFile = [&members, told = events.startUnzipFile](const std::string& member) {
                members.push_back(member);
                if (told) told(member);
            };
        }
        const std::string target = platform::mapWindowsPath(folder);
        ok = UnzipAll(name, target, password, events, error, options);
        if (ok && checkedPackage) {
            // The files as they came out of the checked bytes, into a folder
            // only this user can write.
            m_unpackedPackage.folder = target;
            for (const std::string& member : members) {
                const std::string path = platform::resolveNoCase(platform::joinPath(target, member))
                                             .value_or(platform::joinPath(target, member));
                const auto hash = Sha256OfOwnFile(platform::diskPath(platform::Cp1255Path::fromText(path)).bytes());
                m_unpackedPackage.files.emplace_back(platform::extractFileName(path), hash.value_or(std::string()));
            }
        }
    } else {
        // The archive always gets the extension ".zip", whatever the name
        // had; later commands find it without regard to case.
        ok = ZipFiles(platform::changeFileExt(name, ".zip"), m_zipList, password, zipEvents(), error);
    }
    if (m_hooks.showStatus) m_hooks.showStatus("");
    if (!ok) {
        m_log.LogMessage(LogError, std::string("   ---> Error: During ") + what + ": " + error);
        return;
    }
    SuccessFlag = 1;
    if (unzip) WaitSeconds(1);
}

}  // namespace varno::interp
