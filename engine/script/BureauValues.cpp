/*
 * Turns the engine's words and the bureau's file into the variables the procedure logs in with.
 * HandBureauValues first blanks them all, then returns early for actions that need no secrets, and
 * otherwise reads the file from the data folder. What it reads is registered with the log before
 * the variables receive it, and that order must stay.
 */
#include "engine/script/BureauValues.h"

#include "common/BureauFile.h"
#include "engine/interpreter/HistoryLog.h"
#include "engine/interpreter/Variables.h"
#include "platform/Paths.h"
#include "platform/SmallText.h"

namespace varno::script {

namespace {

using platform::upperAscii;

// Counts from 1 like the procedure's parameters, so word 2 is params[1]. A word that was not given
// reads as empty, and 0 is refused because n - 1 would wrap round.
std::string word(const std::vector<std::string>& params, std::size_t n) {
    return n >= 1 && n <= params.size() ? params[n - 1] : std::string();
}

}  // namespace

// Case does not matter: "zzip" counts as "ZZIP". main() asks this too before it takes word 2 for
// the data folder, so an action added here changes both places.
bool ActionNeedsNoSecrets(const std::string& action) {
    const std::string a = upperAscii(action);
    return a == "ZZIP" || a == "ZUNZIP" || a == "UNZIP";
}

void HandBureauValues(const std::vector<std::string>& params, interp::Variables& vars, interp::HistoryLog& log) {
    // Blanked before any of the early returns, so a value left from before can never pass for this
    // run's.
    for (const char* name :
         {"UsrPassword", "PoolHost", "PoolPassword", "UsersHost", "UsersPassword", "ArticlesPassword"})
        vars.SetVariable(name, "");
    vars.SetVariable("UpdateKey", "");
    const std::string action = word(params, 1);
    if (action.empty() || ActionNeedsNoSecrets(action)) return;

    const std::string dataFolder = platform::mapWindowsPath(word(params, 2));
    const common::BureauFile bureau = common::readBureauFile(dataFolder);
    // Public: an update from a local package needs it as well as one fetched.
    vars.SetVariable("UpdateKey", bureau.updateKey);
    // Used only in the messages: the file that was read or, if no path came back, the place where
    // it was expected.
    const std::string path = bureau.path.empty() ? platform::joinPath(dataFolder, common::kBureauFileName) : bureau.path;
    // Silent only when word 7 is INTERNET and the action is not FTPUSERS: GETGUI with INTERNET
    // returns without a line, while FTPUSERS with INTERNET logs the error.
    if (!bureau.found) {
        // A run that logs in nowhere (updates from a local file) needs none.
        if (upperAscii(word(params, 7)) == "INTERNET" && upperAscii(action) != "FTPUSERS") return;
        log.LogMessage(interp::LogError, "   ---> Error: The bureau's file " + path +
                                             " is missing or cannot be read; no log-in to the bureau is possible.");
        return;
    }
    // Known as secrets before anything can write them.
    for (const std::string* secret : {&bureau.key, &bureau.poolPassword, &bureau.usersPassword})
        if (!secret->empty()) log.addSecret(*secret);
    // This password is optional, so being absent and being empty are checked separately.
    if (bureau.articlesPassword && !bureau.articlesPassword->empty()) log.addSecret(*bureau.articlesPassword);
    if (bureau.othersCanRead)
        log.LogMessage(interp::LogError, "   ---> Warning: The bureau's file " + path +
                                             " can be read by other users; it should be readable by its owner only.");

    // Without a Key only UsrPassword stays blank; the hosts and the other passwords are still
    // handed over below.
    if (!bureau.hasKey()) {
        log.LogMessage(interp::LogError, "   ---> Error: The bureau's file " + path +
                                             " holds no Key; no log-in to the bureau is possible.");
    } else {
        const std::string password = common::deriveClientPassword(bureau.key, word(params, 6));
        // The derived password is a new text that hiding the Key would not cover, so it is
        // registered by itself before it is set.
        log.addSecret(password);
        vars.SetVariable("UsrPassword", password);
    }
    vars.SetVariable("PoolHost", bureau.poolHost);
    vars.SetVariable("PoolPassword", bureau.poolPassword);
    vars.SetVariable("UsersHost", bureau.usersHost);
    vars.SetVariable("UsersPassword", bureau.usersPassword);
    // If the file does not set it, the blank from the start of this function stays.
    if (bureau.articlesPassword) vars.SetVariable("ArticlesPassword", *bureau.articlesPassword);
}

}  // namespace varno::script
