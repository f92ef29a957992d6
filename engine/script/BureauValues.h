#pragma once
// The bureau's secrets for the procedure: read from BUREAU.INI in the data
// folder (word 2) before the run and handed over as the procedure's
// variables UsrPassword, PoolHost, PoolPassword, UsersHost, UsersPassword
// and ArticlesPassword (only when the file sets it), and UpdateKey (the
// bureau's public key that update packages are checked with). Every secret is
// made known to the history first, so none is ever written in the clear.

#include <string>
#include <vector>

namespace varno::interp {
class HistoryLog;
class Variables;
}  // namespace varno::interp

namespace varno::script {

// The actions whose word 2 is an archive, not the data folder: they log in
// nowhere and need no secrets.
bool ActionNeedsNoSecrets(const std::string& action);

// Reads the file for the engine words `params` (Param1 first) and sets the
// variables. A missing file, or one without its Key, is an error line
// naming the file (the client's password then stays empty, so the log-in
// fails); a file others can read is a warning line.
void HandBureauValues(const std::vector<std::string>& params, interp::Variables& vars, interp::HistoryLog& log);

}  // namespace varno::script
