// The procedure as built in: its form, its jumps and blocks, and its one
// enciphered part. A typo in a label or a lost ENDIF shows only at run time
// as a missing effect, so the whole text is checked here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>

#include "engine/interpreter/EngineWindows.h"
#include "engine/interpreter/ScriptLoader.h"
#include "engine/script/BuiltinScript.h"
#include "platform/SmallText.h"

using varno::interp::LineList;

namespace {

using varno::platform::trimBlanksTabs;
using varno::platform::upperAscii;

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

LineList script() { return varno::script::LoadBuiltinScript(); }

}  // namespace

TEST(BuiltinScript, IsStoredWithCrLineEndsAndStartsWithZst) {
    const std::string_view text = varno::script::BuiltinScriptText();
    EXPECT_EQ(text.substr(0, 4), "ZST\r");
    EXPECT_EQ(text.find('\n'), std::string_view::npos);
    const LineList lines = script();
    ASSERT_GT(lines.size(), 100u);
    EXPECT_EQ(lines.front(), "ZST");
}

TEST(BuiltinScript, EveryJumpFindsItsLabelAndLabelsAreUnique) {
    const LineList lines = script();
    std::map<std::string, int> labels;
    for (const std::string& raw : lines) {
        const std::string line = upperAscii(trimBlanksTabs(raw));
        if (startsWith(line, ":")) {
            EXPECT_EQ(++labels[line], 1) << "label twice: " << line;
        }
    }
    const varno::interp::LabelIndex index(lines);
    int jumps = 0;
    for (const std::string& raw : lines) {
        const std::string line = upperAscii(trimBlanksTabs(raw));
        std::string target;
        if (startsWith(line, "GOTO ")) target = trimBlanksTabs(line.substr(5));
        if (startsWith(line, "GOSUB ")) target = trimBlanksTabs(line.substr(6));
        if (target.empty()) continue;
        ++jumps;
        if (startsWith(target, "%%") && target.size() > 4 && target.compare(target.size() - 2, 2, "%%") == 0) {
            // A jump to where a variable says: every place the script
            // sets that variable names a label.
            const std::string let = "LET " + target.substr(2, target.size() - 4) + " = ";
            int places = 0;
            for (const std::string& other : lines) {
                const std::string set = upperAscii(trimBlanksTabs(other));
                if (!startsWith(set, let)) continue;
                ++places;
                EXPECT_GE(index.find(trimBlanksTabs(set.substr(let.size()))), 0) << other;
            }
            EXPECT_GT(places, 0) << "nothing sets where " << raw << " goes";
            continue;
        }
        EXPECT_GE(index.find(target), 0) << raw;
    }
    EXPECT_GT(jumps, 50);
}

TEST(BuiltinScript, IfBlocksAreClosed) {
    int depth = 0;
    int number = 0;
    for (const std::string& raw : script()) {
        ++number;
        const std::string line = upperAscii(trimBlanksTabs(raw));
        if (startsWith(line, "IF ")) ++depth;
        if (startsWith(line, "ELSE")) {
            EXPECT_GT(depth, 0) << "ELSE outside IF at line " << number;
        }
        if (startsWith(line, "ENDIF")) {
            --depth;
            ASSERT_GE(depth, 0) << "ENDIF without IF at line " << number;
        }
        // A label inside a block would be reached with the block half open.
        if (startsWith(line, ":")) {
            EXPECT_EQ(depth, 0) << "label inside a block: " << raw;
        }
    }
    EXPECT_EQ(depth, 0);
}

TEST(BuiltinScript, EveryActionWordHasItsDispatch) {
    const LineList lines = script();
    std::set<std::string> compared;
    for (const std::string& raw : lines) {
        const std::string line = trimBlanksTabs(raw);
        const std::string head = "IF \"#%%Peula%%\" = \"#";
        if (startsWith(line, head)) compared.insert(line.substr(head.size(), line.size() - head.size() - 1));
    }
    for (const char* action :
         {"GETLOGS", "GETFILES", "GETGUI", "GETPRO", "GETBRUN", "GETLAWS", "PUTFILES", "FROMVARNO", "SEND1FILE",
          "LISTOLD", "HISTORY", "VARNOCHK", "VARNOGET", "DELFILES", "GETARTICLES", "PUTARTICLES", "ZZIP", "ZUNZIP",
          "UNZIP", "FTPUSERS", "TOFTPOOL"})
        EXPECT_TRUE(compared.count(action)) << action;
}

TEST(BuiltinScript, TheArticlesPasswordIsEncipheredOnItsPasswordLine) {
    LineList lines = script();
    int marked = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (std::count(lines[i].begin(), lines[i].end(), '\xFF') == 0) continue;
        ++marked;
        at = i;
        EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\xFF'), 2);
        EXPECT_TRUE(startsWith(upperAscii(trimBlanksTabs(lines[i])), "PASSWORD=")) << lines[i];
    }
    ASSERT_EQ(marked, 1);
    for (const std::string& line : lines) EXPECT_EQ(line.find("wubzek4"), std::string::npos);

    std::vector<std::string> secrets;
    varno::interp::DecipherMarkedLines(lines, 0, varno::interp::MarkedPartKey(), &secrets);
    EXPECT_EQ(trimBlanksTabs(lines[at]), "PASSWORD=wubzek4");
    EXPECT_EQ(secrets, std::vector<std::string>{"wubzek4"});
}

TEST(BuiltinScript, ItsRunsKeepTheirWindowsWhereThereIsADisplay) {
    // Every action logs in (a denied log-in asks for the password), its
    // transfers show the transfer box and a full disk is told in a box: with
    // a display, the procedure's runs start with their windows.
    EXPECT_TRUE(varno::interp::ScriptMayShowWindows(script(), "/nonexistent-folder"));
}
