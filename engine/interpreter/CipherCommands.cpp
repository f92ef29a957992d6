// The script commands of the file and string cipher.

#include "engine/interpreter/Arguments.h"
#include "engine/interpreter/Interpreter.h"
#include "engine/interpreter/NameHelpers.h"
#include "engine/interpreter/Rc4.h"
#include "platform/Paths.h"

namespace varno::interp {

// Keeps the password in the variable SCRAMBLEPASSWORD, where cmdCryptFile looks for it, so a
// script must give ENCRYPTPASSWORD before it crypts a file. 15 is the length of that keyword.
void Interpreter::cmdEncryptPassword(const std::string& line) {
    const std::string password = UnquoteArgument(std::string_view(line).substr(15));
    m_log.addSecret(password);
    m_vars.SetVariable("SCRAMBLEPASSWORD", password);
}

// Runs ENCRYPTFILE and DECRYPTFILE, both 11 characters long. The direction only decides the output
// name and the messages: CryptFiles is not told it, since RC4 with the same key undoes itself.
void Interpreter::cmdCryptFile(const std::string& line, bool encrypt) {
    const char* what = encrypt ? "ENCRYPTFILE" : "DECRYPTFILE";
    // Cleared first, so that each early return and exception leaves the command marked as failed.
    SuccessFlag = 0;
    const std::string password(trimControlsView(m_vars.GetVariable("SCRAMBLEPASSWORD")));
    if (password.empty()) {
        m_log.LogMessage(LogError, encrypt ? "   ---> Error: No password for the encryption has been defined ! ( see "
                                             "command: \"ENCRYPTPASSWORD\" )"
                                           : "   ---> Error: No password for the Decryption has been defined ! ( see "
                                             "command: \"ENCRYPTPASSWORD\" )");
        return;
    }
    try {
        const std::string name = FullLocalPath(SplitArguments(std::string_view(line).substr(11)).first);
        if (platform::extractFileName(name).empty()) throw std::runtime_error("No file name given");
        std::string output;
        if (encrypt) {
            output = name + ".rc4";
        } else {
            // Takes off whatever extension is there, not just .rc4: "a.txt.rc4" gives "a.txt".
            output = platform::changeFileExt(name, "");
            // With equal names the output would be the input file itself.
            if (output == name) throw std::runtime_error("The name " + name + " has no extension to remove");
        }
        const std::string logName = platform::joinPath(platform::extractFileDir(output),
                                                       platform::extractFileName(platform::changeFileExt(m_programPath, ".Exceptions.log")));
        const CryptResult result = CryptFiles(name, output, password, logName);
        // The command did its work only when every file it was given went through.
        for (const std::string& collision : result.collisions)
            m_log.LogMessage(LogError, std::string("   ---> Error: During ") + what +
                                           ": two files of the mask have one output name: " + collision);
        // An empty match counts as a failure too. With 5 files matched and 3 done, the next branch
        // reports "2 of 5 files failed".
        if (result.matched == 0) {
            m_log.LogMessage(LogError, std::string("   ---> Error: During ") + what + ": No file matches " + name);
        } else if (result.done < result.matched) {
            m_log.LogMessage(LogError, std::string("   ---> Error: During ") + what + ": " +
                                           std::to_string(result.matched - result.done) + " of " +
                                           std::to_string(result.matched) + " files failed (see " + logName + ")");
        } else {
            SuccessFlag = 1;
        }
    } catch (const std::exception& e) {
        m_log.LogMessage(LogError, std::string("   ---> Error: During ") + what + ": " + e.what());
        SuccessFlag = 0;
    }
}

// Leaves its result in the variable StringResult. The key comes from the line itself, not from
// SCRAMBLEPASSWORD, and SuccessFlag is not touched. An exception passes on to the caller, as
// nothing is caught here.
void Interpreter::cmdCryptString(const std::string& line, bool encrypt) {
    const auto [text, key] = SplitArguments(std::string_view(line).substr(13));
    m_log.addSecret(key);
    m_vars.SetVariable("StringResult", encrypt ? EncryptStringHex(text, key) : DecryptStringHex(text, key));
}

}  // namespace varno::interp
