// Every name of the shared table of file names through every file function
// of the engine, as the procedure meets them: the name read from a list file
// (outside text), then handed to local-filesize, local-stamp, local-exists,
// LOCAL-COPY, LOCAL-RENAME, zip, INPUTOPEN and LOCAL-DELETE, in the real run
// frame (scriptrun). What the test checks is what a person would find: the
// files on disk and the lines of the history.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QProcess>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Cp1255.h"
#include "tests/fixtures/BureauPackage.h"
#include "tests/fixtures/FileNames.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestTime.h"

using varno::fixtures::TempDir;
namespace fs = std::filesystem;

namespace {

const fs::path kScriptrun = fs::path(VARNO_BINARY_DIR) / "engine" / "scriptrun";

// Runs the script (CP1255 bytes) in the folder and returns its history as UTF-8.
std::string runScript(const TempDir& folder, const std::string& script) {
    folder.write("run.scr", script);
    QProcess p;
    p.setProgram(QString::fromStdString(kScriptrun.string()));
    p.setArguments({QStringLiteral("run.scr")});
    p.setWorkingDirectory(QString::fromStdString(folder.path().string()));
    p.start();
    EXPECT_TRUE(p.waitForFinished(varno::fixtures::scaledMs(120000)));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return varno::platform::cp1255ToUtf8(folder.read("VARNOFTP.History.txt"));
}

bool logged(const std::string& history, const std::string& line) {
    return history.find("|" + line + "\r\n") != std::string::npos;
}

// The table's names and names of the script language's own signs, with the
// content each file gets (its size tells one from another).
struct Named {
    std::string name;
    std::string content;
};

std::vector<Named> namesToTry() {
    std::vector<Named> out;
    std::vector<std::string> names;
    for (const auto& c : varno::fixtures::sentFileNames()) names.push_back(c.name);
    // Signs the table does not carry on their own: "=" alone, ")" and "," together.
    for (const char* extra : {"a=b.TXT", "x (1),(2).TXT", "(((.TXT"}) names.emplace_back(extra);
    int n = 0;
    for (const std::string& name : names) out.push_back({name, "payroll " + std::string(static_cast<std::size_t>(++n), 'p') + "\r\n"});
    return out;
}

}  // namespace

TEST(FileNames, EveryNameGoesThroughEveryLocalFileFunctionAsItIs) {
    TempDir run("varno-names");
    fs::create_directories(run.file("files"));
    fs::create_directories(run.file("copies"));
    const auto names = namesToTry();
    ASSERT_GE(names.size(), 11u);
    const QDateTime stamp(QDate(2026, 1, 2), QTime(3, 4, 5));
    std::string list;
    for (const Named& n : names) {
        const fs::path file = run.write(fs::path("files") / n.name, n.content);
        QFile f(QString::fromStdString(file.string()));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
        list += varno::platform::utf8ToCp1255(n.name) + "\r\n";
    }
    run.write("names.dat", list);

    // One loop over the list, as the procedure reads its request file.
    const std::string script =
        "ZST\r\n"
        "INPUTOPEN 5 names.dat\r\n"
        ":Next\r\n"
        "LET Name =\r\n"
        "INPUTREAD 5 Name\r\n"
        "IF NOT success\r\n"
        "  GOTO Done\r\n"
        "ENDIF\r\n"
        "LET Path = \"\"files/%%Name%%\"\"\r\n"
        "LET Size = local-filesize(%%Path%%)\r\n"
        "LOG \"size <%%Name%%> %%Size%%\"\r\n"
        "IF %%Size%% > 9\r\n"
        "  LOG \"large <%%Name%%>\"\r\n"
        "ENDIF\r\n"
        "LET Stamp = local-stamp(%%Path%%)\r\n"
        "LOG \"stamp <%%Name%%> %%Stamp%% %%LOCALFILEDATE%% %%LOCALFILETIME%%\"\r\n"
        "IF local-exists(%%Path%%)\r\n"
        "  LOG \"exists <%%Name%%>\"\r\n"
        "ENDIF\r\n"
        "IF NOT local-exists(%%Path%%.none)\r\n"
        "  LOG \"no such <%%Name%%>\"\r\n"
        "ENDIF\r\n"
        "IF \"#%%Name%%\" = \"#END\"\r\n"
        "  LOG \"end word <%%Name%%>\"\r\n"
        "ENDIF\r\n"
        "LET Bare = getfilename(%%Path%%)\r\n"
        "LOG \"bare <%%Bare%%>\"\r\n"
        "LOCAL-COPY \"%%Path%%\" \"copies/%%Name%%\"\r\n"
        "LOCAL-RENAME \"%%Path%%\" \"%%Path%%.OLD\"\r\n"
        "IF local-exists(%%Path%%.OLD)\r\n"
        "  LOG \"renamed <%%Name%%>\"\r\n"
        "ENDIF\r\n"
        "INPUTOPEN 6 \"copies/%%Name%%\"\r\n"
        "LET Line =\r\n"
        "INPUTREAD 6 Line\r\n"
        "INPUTCLOSE 6\r\n"
        "LOG \"read <%%Name%%> %%Line%%\"\r\n"
        "LOCAL-DELETE \"copies/%%Name%%\"\r\n"
        "GOTO Next\r\n"
        ":Done\r\n"
        "INPUTCLOSE 5\r\n"
        "PREPAREZIP \"all.zip\"\r\n"
        "ADDTOZIP \"files/*.OLD\"\r\n"
        "ZIP\r\n"
        "IF success\r\n"
        "  LOG \"zipped\"\r\n"
        "ENDIF\r\n"
        "LOG \"the end\"\r\n";
    const std::string history = runScript(run, script);

    for (const Named& n : names) {
        SCOPED_TRACE(n.name);
        const std::string in = "<" + n.name + ">";
        EXPECT_TRUE(logged(history, "size " + in + " " + std::to_string(n.content.size()))) << history;
        EXPECT_EQ(logged(history, "large " + in), n.content.size() > 9);
        EXPECT_TRUE(logged(history, "stamp " + in + " 02/01/2026 02/01/2026 03:04:05")) << history;
        EXPECT_TRUE(logged(history, "exists " + in));
        EXPECT_TRUE(logged(history, "no such " + in));
        EXPECT_FALSE(logged(history, "end word " + in));
        EXPECT_TRUE(logged(history, "bare " + in));
        EXPECT_TRUE(logged(history, "renamed " + in));
        EXPECT_TRUE(logged(history, "read " + in + " " + n.content.substr(0, n.content.size() - 2)));
        // The source went to its .OLD name whole; its copy was read and deleted.
        EXPECT_FALSE(fs::exists(run.file("files") / n.name));
        EXPECT_EQ(varno::fixtures::readFile(run.file("files") / (n.name + ".OLD")), n.content);
        EXPECT_FALSE(fs::exists(run.file("copies") / n.name));
    }
    EXPECT_TRUE(logged(history, "zipped")) << history;
    EXPECT_TRUE(logged(history, "the end")) << history;
    EXPECT_EQ(history.find("Error"), std::string::npos) << history;
    EXPECT_EQ(history.find("Invalid date"), std::string::npos) << history;
    // Every file is in the archive with its content.
    const std::string entries = varno::fixtures::zipEntries(run.file("all.zip"));
    for (const Named& n : names)
        EXPECT_NE(entries.find("=" + n.content.substr(0, n.content.size() - 2)), std::string::npos) << entries;
}

// A name from outside whose "=" stands in a condition is data: the condition
// compares what it was written to compare, and the run goes on.
TEST(FileNames, AnEqualsSignOfOutsideTextIsNoOperator) {
    TempDir run("varno-names");
    run.write("names.dat", "a=b.TXT M:1\r\nx=1\r\n=\r\n");
    run.write("a=b.TXT", "abcd");
    const std::string script =
        "ZST\r\n"
        "NUMVARIABLE Pos\r\n"
        "NUMVARIABLE JJ\r\n"
        "INPUTOPEN 5 names.dat\r\n"
        ":Next\r\n"
        "INPUTREAD 5 Rec\r\n"
        "IF NOT success\r\n"
        "  GOTO Done\r\n"
        "ENDIF\r\n"
        "LET Head = SUBSTR(%%Rec%%,1,3)\r\n"
        "IF \"#%%Head%%\" = \"#END\"\r\n"
        "  LOG \"end <%%Rec%%>\"\r\n"
        "ENDIF\r\n"
        "IF \"#%%Rec%%\" != \"#END\"\r\n"
        "  LOG \"data <%%Rec%%>\"\r\n"
        "ENDIF\r\n"
        "LET Pos = POSITION(\" \",%%Rec%%)\r\n"
        "IF %%Pos%% > 0\r\n"
        "  LET JJ = Pos-1\r\n"
        "  LET Name = SUBSTR(%%Rec%%,1,%%JJ%%)\r\n"
        "  IF local-exists(%%Name%%)\r\n"
        "    LOG \"found <%%Name%%>\"\r\n"
        "  ENDIF\r\n"
        "  LET Size = local-filesize(%%Name%%)\r\n"
        "  IF %%Size%% = 4\r\n"
        "    LOG \"four <%%Name%%>\"\r\n"
        "  ENDIF\r\n"
        "ENDIF\r\n"
        "GOTO Next\r\n"
        ":Done\r\n"
        "LOG \"the end\"\r\n";
    const std::string history = runScript(run, script);
    for (const char* line : {"data <a=b.TXT M:1>", "data <x=1>", "data <=>", "found <a=b.TXT>", "four <a=b.TXT>", "the end"})
        EXPECT_TRUE(logged(history, line)) << line << "\n" << history;
    EXPECT_EQ(history.find("end <"), std::string::npos) << history;
    EXPECT_EQ(history.find("mismatch"), std::string::npos) << history;
}

// Sizes of 2 GiB and more are whole numbers like any other: in a condition,
// against each other and against a small number.
TEST(FileNames, SizesOverTwoGiBCompareAsNumbers) {
    TempDir run("varno-names");
    varno::fixtures::makeSparseFile(run.file("big.dat"), varno::fixtures::kFourGiBPlusOne);
    varno::fixtures::makeSparseFile(run.file("two.dat"), varno::fixtures::kTwoGiBPlusOne);
    const std::string script =
        "ZST\r\n"
        "NUMVARIABLE Big\r\n"
        "LET Big = local-filesize(big.dat)\r\n"
        "LET Two = local-filesize(two.dat)\r\n"
        "LOG \"sizes %%Big%% %%Two%%\"\r\n"
        "IF %%Big%% < 4\r\n"
        "  LOG \"small\"\r\n"
        "ENDIF\r\n"
        "IF %%Big%% != %%Two%%\r\n"
        "  LOG \"differ\"\r\n"
        "ENDIF\r\n"
        "IF %%Big%% > %%Two%%\r\n"
        "  LOG \"larger\"\r\n"
        "ENDIF\r\n"
        "LOG \"the end\"\r\n";
    const std::string history = runScript(run, script);
    EXPECT_TRUE(logged(history, "sizes " + std::to_string(varno::fixtures::kFourGiBPlusOne) + " " +
                                    std::to_string(varno::fixtures::kTwoGiBPlusOne)))
        << history;
    EXPECT_FALSE(logged(history, "small")) << history;
    EXPECT_TRUE(logged(history, "differ")) << history;
    EXPECT_TRUE(logged(history, "larger")) << history;
    EXPECT_TRUE(logged(history, "the end")) << history;
}

// A value from outside is one argument however the script writes it: an
// unquoted name with blanks deletes only its own file (never the files its
// words would name), the program LOCAL-EXECANDWAIT starts gets it as one
// argument, and an IF never takes it for a condition.
TEST(FileNames, AnOutsideValueIsOneArgumentHoweverTheScriptUsesIt) {
    TempDir run("varno-names");
    std::vector<std::string> names;
    for (const auto& c : varno::fixtures::sentFileNames()) names.push_back(c.name);
    names.emplace_back("a b");
    names.emplace_back("תלוש ינואר 2026");
    std::string list;
    for (const std::string& name : names) {
        run.write(name + ".TMP", "payroll");
        list += varno::platform::utf8ToCp1255(name) + "\r\n";
    }
    // What a split at the blanks would delete.
    for (const char* decoy : {"a", "b.TMP", "a.TMP", "תלוש", "ינואר", "2026.TMP"}) run.write(decoy, "keep");
    run.write("names.dat", list);
    run.write("conditions.dat", "1 = 1\r\n1=1\r\nsuccess\r\nnot success\r\nlocal-exists(names.dat)\r\n");
    const fs::path args = run.write("args.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>\\n' \"$a\"; done >> args.out\n");
    fs::permissions(args, fs::perms::owner_all);

    const std::string script =
        "ZST\r\n"
        "INPUTOPEN 5 names.dat\r\n"
        ":Next\r\n"
        "LET Name =\r\n"
        "INPUTREAD 5 Name\r\n"
        "IF NOT success\r\n"
        "  GOTO Done\r\n"
        "ENDIF\r\n"
        "LOCAL-DELETE %%Name%%.TMP\r\n"
        "LOCAL-EXECANDWAIT \"args.sh %%Name%% tail\"\r\n"
        "GOTO Next\r\n"
        ":Done\r\n"
        "INPUTCLOSE 5\r\n"
        "INPUTOPEN 6 conditions.dat\r\n"
        ":Cond\r\n"
        "LET R =\r\n"
        "INPUTREAD 6 R\r\n"
        "IF NOT success\r\n"
        "  GOTO End\r\n"
        "ENDIF\r\n"
        "IF %%R%%\r\n"
        "  LOG \"held <%%R%%>\"\r\n"
        "ENDIF\r\n"
        "IF \"#%%R%%\" = \"#1 = 1\"\r\n"
        "  LOG \"compared <%%R%%>\"\r\n"
        "ENDIF\r\n"
        "GOTO Cond\r\n"
        ":End\r\n"
        "INPUTCLOSE 6\r\n"
        "LOG \"the end\"\r\n";
    const std::string history = runScript(run, script);
    EXPECT_TRUE(logged(history, "the end")) << history;

    std::string expected;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(fs::exists(run.file(name + ".TMP")));
        expected += "<" + name + ">\n<tail>\n";
    }
    for (const char* decoy : {"a", "b.TMP", "a.TMP", "תלוש", "ינואר", "2026.TMP"})
        EXPECT_EQ(varno::fixtures::readFile(run.file(decoy)), "keep") << decoy;
    EXPECT_EQ(varno::fixtures::readFile(run.file("args.out")), expected);
    // Only the script's own comparison holds; no text from the file is a condition.
    for (const char* r : {"1 = 1", "1=1", "success", "not success", "local-exists(names.dat)"})
        EXPECT_FALSE(logged(history, std::string("held <") + r + ">")) << r << "\n" << history;
    EXPECT_TRUE(logged(history, "compared <1 = 1>")) << history;
}
