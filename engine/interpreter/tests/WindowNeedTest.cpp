// Whether a run may show a window, decided before it starts from the script
// as the run will read it. A wrong "no" would leave a clerk without a box the
// script shows, so each way a window can be reached is here.

#include <gtest/gtest.h>

#include <string>

#include "engine/ftp/Scrambler.h"
#include "engine/interpreter/EngineWindows.h"
#include "engine/interpreter/ScriptLoader.h"
#include "tests/fixtures/TempDir.h"

using varno::fixtures::TempDir;
using varno::interp::LoadScriptText;
using varno::interp::ScriptMayShowWindows;

// Nothing here is executed: each script is loaded with LoadScriptText and then judged by
// ScriptMayShowWindows. The include files must be on disk first, because the answer depends on
// their contents. outer.inc holds no window word itself and only leads to boxed.inc, so it proves
// that includes are followed more than one level down.
TEST(WindowNeed, IsReadFromTheScriptAndWhatItIncludes) {
    TempDir folder;
    folder.write("plain.inc", "LOG \"from the include\"\r\nLET A = 2\r\n");
    folder.write("boxed.inc", "LOG \"from the include\"\r\nmessage \"hello\" 0\r\n");
    folder.write("outer.inc", "LET B = 1\r\n#INCLUDE boxed.inc\r\n");
    folder.write("Scripts/BOXED2.INC", "SHOWINFO \"made\"\r\n");
    // The word MESSAGE is enciphered with the key for marked parts and set between two 0xFF bytes,
    // so the plain word appears nowhere in the script text. The case that uses it passes only if
    // such a part is taken into account.
    const std::string hidden = "\xFF" + varno::ftp::EncodeStoredPassword("MESSAGE", varno::interp::MarkedPartKey()) + "\xFF";

    // windows is the answer expected, and name only labels the case when it fails.
    struct Case {
        const char* name;
        std::string script;
        bool windows;
    };
    // The first three cases expect no window and the rest expect one. Where the script cannot
    // settle the question, as with a command or an include name made from a value, the expected
    // answer is yes. A window word inside quoted LOG text also gives yes, while one in a comment
    // line does not.
    const Case cases[] = {
        {"one line", "LET A = 1", false},
        {"files, text and values only",
         "ZST\r\nLOG \"start %%Today%%\"\r\nLET X = UPPER(%%A%%)\r\nHOST=%%H%%\r\nLOCAL-CD /tmp\r\n"
         "IF local-exists(\"a b.txt\")\r\n  LOCAL-COPY \"a b.txt\" c.txt\r\nENDIF\r\n; MESSAGE in a comment\r\n:Label\r\n",
         false},
        {"a plain include", "ZST\r\n#INCLUDE plain.inc\r\n", false},
        {"a message box", "ZST\r\nMESSAGE \"hi\" 0\r\n", true},
        {"a window command in lower case", "ZST\r\nshowinfo \"hi\"\r\n", true},
        {"a keyword run on into a longer word", "ZST\r\nTITLEBAR x\r\n", true},
        {"an input box", "ZST\r\nINPUT \"Who?\" Name\r\n", true},
        {"a pick dialog", "ZST\r\nLOCAL-FILEDIALOG\r\n", true},
        {"the transfer box", "ZST\r\nSHOWTRANSFERDIALOGS\r\nGET a.txt\r\n", true},
        {"a bandwidth limit shows the transfer box", "ZST\r\nBANDWIDTH 2000\r\n", true},
        {"a log-in may ask for its password", "ZST\r\nHOST=h\r\nCONNECT\r\n", true},
        {"a failed event log write is told in a box", "ZST\r\nEVENTLOGERROR \"x\"\r\n", true},
        {"the window mode on the second line", "ZST\r\ngraphicwindow\r\nLET A = 1\r\n", true},
        {"a window word anywhere in a line", "ZST\r\nLOG \"then BEEP\"\r\n", true},
        {"a window command for every word", "ZST\r\nALLPARAMS MESSAGE \"%%ALLPAR%%\"\r\n", true},
        {"a command made from a value", "ZST\r\n%%Cmd%% \"hi\"\r\n", true},
        {"a command made by a function", "ZST\r\nLOWER(X) \"hi\"\r\n", true},
        {"a command made from character codes", "ZST\r\n//77//ESSAGE \"hi\"\r\n", true},
        {"a command made for every word", "ZST\r\nALLPARAMS %%ALLPAR%%\r\n", true},
        {"an enciphered part that is a command", "ZST\r\n" + hidden + " \"hi\"\r\n", true},
        {"a message in an include", "ZST\r\n#INCLUDE boxed.inc\r\n", true},
        {"a message in an include's include", "ZST\r\n#INCLUDE \"outer.inc\"\r\n", true},
        {"an include found in Scripts by any case", "ZST\r\n#INCLUDE boxed2.inc\r\n", true},
        {"an include not found is told in a box", "ZST\r\n#INCLUDE none.inc\r\n", true},
        {"an include named by a value", "ZST\r\n#INCLUDE %%File%%\r\n", true},
    };
    // The folder passed is where the includes are looked for. boxed2.inc is found there only by
    // going into Scripts and ignoring case, since it was written as Scripts/BOXED2.INC.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ScriptMayShowWindows(LoadScriptText(c.script), folder.path().string()), c.windows);
    }
}
