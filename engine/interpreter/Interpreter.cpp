/*
 * Runs a script line by line: ExecuteScript copies the list, resets the run's state through
 * initRun and steps m_index through the lines. formOf folds and classifies a line once, prepare
 * substitutes what the line holds, and runLine hands the result to runCommand, which picks the
 * function for the command. Jumps are made by changing m_index, and the loop adds one before it
 * reads again. m_lineHoldsOutside and m_preparedLine carry what prepare found out about outside
 * text to the commands. setWords belongs before ExecuteScript, because initRun publishes its words
 * as the Param variables.
 */
#include "engine/interpreter/Interpreter.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <unistd.h>

#include "engine/ftp/TextHelpers.h"
#include "engine/interpreter/Arguments.h"
#include "engine/interpreter/DateRoutines.h"
#include "engine/ftp/FtpMessenger.h"
#include "engine/ftp/SyncFtp.h"
#include "engine/interpreter/HttpCommands.h"
#include "engine/interpreter/IpMisc.h"
#include "engine/interpreter/MailCommands.h"
#include "engine/interpreter/TreeCommands.h"
#include "engine/interpreter/OutsideText.h"
#include "engine/interpreter/Substitution.h"
#include "engine/interpreter/TextFunctions.h"
#include "platform/Clock.h"
#include "platform/Cp1255.h"
#include "platform/Paths.h"

namespace varno::interp {

namespace {
// The least time between two calls of pumpMessages in ExecuteScript. The loop pumps between lines,
// not inside a command, so this bounds how often it looks, not how long a window may wait.
constexpr std::chrono::milliseconds kPumpEvery{5};

// Whether the line holds "%%NewLine%%" in any case. It is looked for from its
// "w", which few lines hold, rather than from each "%" of the line's tokens.
bool holdsNewLine(std::string_view line) {
    // The "w" is the fifth character of the token, so the search starts at kW and q - kW cannot go
    // below zero. In "LOG a%%newline%%b" the "w" is at 9 and the token is compared from 5.
    constexpr std::string_view kToken = "%%NewLine%%";
    constexpr std::size_t kW = 4;
    static_assert(kToken[kW] == 'w');
    for (const char w : {'w', 'W'})
        for (std::size_t q = line.find(w, kW); q != std::string_view::npos; q = line.find(w, q + 1))
            if (ftp::StartsWithNoCase(line.substr(q - kW), kToken)) return true;
    return false;
}
}  // namespace

namespace {

// Names the environment variable that setWords reads for the file cipher word.
constexpr std::string_view kFilePasswordVariable = "VARNOFTP_FILE_PASSWORD";
// Counted from 1 like the Param variables, so the word lies at m_params[13], and only a list of at
// least 14 words has it.
constexpr int kFilePasswordWord = 14;

// The numeric variables every run starts with, in their order.
constexpr std::string_view kStartNumbers[] = {
    "NUMREMOTETREEFILES", "NUMREMOTETREEDIRS", "NUMLOCALTREEFILES", "NUMLOCALTREEDIRS",
    "HTTPNUMLINKS",       "HTTPNUMFILES",      "NUMREMOTEFILES",    "NUMLOCALFILES",
    "NUMREMOTEDIRS",      "NUMLOCALDIRS",      "LOCALSELECTEDCOUNT", "REMOTESELECTEDCOUNT"};

// A word that names an existing file stands for the file as the file system
// spells it.
std::string longNameForm(const std::string& word) {
    // A word that names no existing file comes back unchanged, so ordinary arguments pass through.
    // setWords puts each parameter through here.
    if (word.empty()) return word;
    if (auto found = platform::resolveNoCase(word); found && platform::fileExists(*found)) return *found;
    return word;
}

// Reads a variable and takes it out of the environment. Its text is
// overwritten where it lies first: the block the process started with (what
// /proc/<pid>/environ shows) keeps its bytes whatever the list of variables
// says after unsetenv.
std::optional<std::string> takeFromEnvironment(std::string_view name) {
    // Stays without a value when the variable is not set; a variable set to nothing gives an empty
    // string instead, which setWords takes as a word.
    std::optional<std::string> value;
    // The "=" belongs to the compared prefix, so a variable whose name merely begins with this one
    // is left alone.
    const std::string prefix = std::string(name) + "=";
    for (char** entry = environ; entry && *entry; ++entry) {
        // The loop does not stop at the first match: a name can stand in the block twice, and each
        // copy has to be overwritten. The value returned is the first one's.
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) continue;
        char* text = *entry + prefix.size();
        if (!value) value = std::string(text);
        // The copy above has to be taken first, as this clears the text in place. Only the part
        // after "=" is cleared, so unsetenv below still finds the entry by its name.
        // explicit_bzero is used because a plain memset whose result nobody reads may be optimized
        // away.
        explicit_bzero(text, std::strlen(text));
    }
    ::unsetenv(std::string(name).c_str());
    return value;
}

bool containsNoCase(std::string_view text, std::string_view what) {
    return ftp::FindNoCase(text, what) != std::string_view::npos;
}

}  // namespace

// Compares the whole word without regard to case. setWords drops these words before numbering, so
// "/hide a.txt b" gives a.txt as Param1, not Param2.
bool IsSwitchParameter(std::string_view word) {
    std::string w = LowerAscii(word);
    return w == "/hide" || w == "/min" || w == "/savehistory";
}

// m_vars works on m_numbers, which cmdLet also uses directly for expressions. The HTTP commands
// are not made here, as they need the program path: setWords makes them, or initRun if setWords
// was not called.
Interpreter::Interpreter(HistoryLog& log) : m_log(log), m_vars(m_numbers) {
    setUpFtp();
    m_tree = std::make_unique<TreeCommands>(*this);
    // The hook is looked up at each call, not copied, so showStatus may be set or changed after
    // the interpreter is built.
    m_mail = std::make_unique<MailCommands>(*this, [this](std::string_view text) {
        if (m_hooks.showStatus) m_hooks.showStatus(text);
    });
    // Errors in an expression arrive through this callback and end up in the log.
    m_numbers.OnParserError = [this](const std::exception& e) {
        m_log.LogMessage(LogError, std::string("   ---> Math parsing error: \"") + e.what() + "\"");
    };
}

// Takes over the program path and the parameter words. Calling it again replaces the parameters
// and makes a new HttpCommands, so the proxy and log-in kept by the old one are gone.
void Interpreter::setWords(EngineWords words) {
    m_programPath = std::move(words.programPath);
    m_http = std::make_unique<HttpCommands>(*this, m_programPath);
    m_ftp->ProgramFolder = platform::extractFileDir(m_programPath);
    m_params.clear();
    for (const std::string& w : words.words) {
        if (IsSwitchParameter(w)) continue;
        m_params.push_back(w);
    }
    // The file cipher word never travels on the command line: "*" stands in
    // its place and the word itself comes in the environment.
    // It is read once and leaves the environment at once, so no program the
    // run starts (the client's hook, an update's installer) inherits it.
    if (const auto word = takeFromEnvironment(kFilePasswordVariable))
        m_filePasswordFromEnvironment = platform::utf8ToCp1255(*word);
    // The word is kept in a member because the environment holds it for the first call only; a
    // later setWords can still fill in the "*". Without a word from the environment the "*" stays
    // as it is.
    if (m_params.size() >= static_cast<std::size_t>(kFilePasswordWord) && m_params[kFilePasswordWord - 1] == "*" &&
        m_filePasswordFromEnvironment)
        m_params[kFilePasswordWord - 1] = *m_filePasswordFromEnvironment;
    // Registered before the loop below, which may respell a word that happens to name a file, and
    // before anything of the run is logged.
    if (m_params.size() >= static_cast<std::size_t>(kFilePasswordWord)) m_log.addSecret(m_params[kFilePasswordWord - 1]);
    for (std::string& p : m_params) p = longNameForm(p);
}

// Closes the files a script left open. The test of each slot is needed, as fclose does not accept
// a null pointer.
Interpreter::~Interpreter() {
    forgetCheckedPackage();
    for (auto& slot : m_output)
        if (slot) std::fclose(slot);
    for (auto& slot : m_input)
        if (slot) std::fclose(slot);
}

void Interpreter::cancelMail() { m_mail->cancel(); }

void Interpreter::RefreshAddresses() {
    // No dial-up connection is ever up here: the local address, no server.
    m_vars.SetVariable("LOCALIP", IPToStr(m_hooks.localAddress ? m_hooks.localAddress() : GetLocalIP()));
    m_vars.SetVariable("DIALIP", "");
}

// Puts the run's state back to its start; ExecuteScript calls it before the first line. A setting
// that a script can change and that must not reach the next run has to be reset here.
void Interpreter::initRun() {
    // Room for the names every run sets, so the tables are not rebuilt on the way.
    m_vars.reserve(24, std::size(kStartNumbers));
    // As many SetNumericVariable calls would do: each notes its "0" in REMOTENUMBER.
    for (std::string_view name : kStartNumbers) m_vars.SetNumber(name, 0);
    m_vars.SetVariable("REMOTENUMBER", FormatNumber(0));
    RefreshAddresses();
    // The same carriage return that prepare puts in for %%NewLine%%, so both ways of naming it
    // give the same text.
    m_vars.SetVariable("NewLine", "\r");
    const std::string dir = platform::extractFileDir(m_programPath);
    m_vars.SetVariable("ScriptDir", dir);
    m_vars.SetVariable("QuorvanDir", dir);
    m_vars.SetVariable("LogFilename", m_log.fileName());
    m_vars.SetVariable("OldLogFilename", platform::changeFileExt(m_programPath, ".History.old"));
    // Counts the words after setWords took the switches out, so it agrees with the highest Param
    // number set below.
    m_vars.SetVariable("ParamCount", std::to_string(m_params.size()));
    const QDate today = platform::clock().now().date();
    m_vars.SetVariable("Today", DateToText(today));
    m_vars.SetVariable("CurrentLocalDir", platform::currentDir());
    m_vars.SetVariable("Param0", m_programPath);
    // The words are data: a server's name the desktop passes on (the file to
    // delete, say) is never taken for a token.
    for (std::size_t i = 0; i < m_params.size(); ++i) {
        // The try stands inside the loop so that one refused word is logged and the words after it
        // still get their variables.
        try {
            m_vars.SetOutsideVariable("Param" + std::to_string(i + 1), m_params[i]);
        } catch (const OutsideTextRefused& e) {
            m_log.LogMessage(LogError, std::string("   ---> Error: ") + e.what());
        }
    }
    m_vars.SetVariable("WeekNumber", std::to_string(WeekNumberOf(today)));

    TransferTimeoutMs = 120000;
    m_connectTimeoutMs = 60000;
    m_ftp->TimeOut = 60;
    m_transferMode = 1;
    m_ftp->SetTransferMode(ftp::BinaryTransfer);
    m_hostTzDiff = 0;
    m_appendMode = false;
    m_resumeMode = false;
    m_resumeOffset = 0;
    m_forceLower = false;
    m_forceUpper = false;
    BandwidthLimit = -1;
    m_currentFileSize = 0;
    m_progress = {};
    m_progress.lastShown = -2;
    // A FOR loop still open at the end of the last run is forgotten here, as is a pending GOSUB
    // further down.
    m_for = {};
    m_zipList.clear();
    forgetCheckedPackage();
    m_mail->resetForRun();
    // Covers a run started without setWords; the path is then whatever m_programPath holds,
    // possibly empty.
    if (!m_http) m_http = std::make_unique<HttpCommands>(*this, m_programPath);
    m_http->resetForRun();
    // Destroys the windows of the previous run, so each slot is free when the script starts.
    for (auto& window : m_windows) window.reset();
    m_gosubReturnIndex = -1;
    m_log.resetSwitches();
    if (m_hooks.startBusy) m_hooks.startBusy();
}

// Joins a keyword and its "=" so that the command table and the fixed keyword lengths fit. "HOST =
// x" and "HOST =x" both become "HOST=x". Only the first blank of the line is looked at, so "LET A
// = 5" stays as written; cmdLet trims both sides itself.
std::string Interpreter::FoldEquals(std::string line) {
    line = std::string(trimControlsView(line));
    std::size_t blank = line.find(' ');
    if (blank != std::string::npos) {
        if (line.compare(blank, 3, " = ") == 0) {
            // The later blank goes first: erasing the one at `blank` before it would shift the
            // other one position to the left.
            line.erase(blank + 2, 1);
            line.erase(blank, 1);
        } else if (line.compare(blank, 2, " =") == 0) {
            line.erase(blank, 1);
        }
    }
    return line;
}

// Works on its own copy of the list, because INCLUDE rewrites the list while it runs. With
// AbortOnError set an exception leaves this function past the clearing at its end; the next run
// sets the same members anew.
void Interpreter::ExecuteScript(const LineList& scriptList) {
    // Whichever way the script ends, its history is in the file then.
    struct Flush {
        HistoryLog& log;
        ~Flush() { log.flush(); }
    } flushAtEnd{m_log};
    m_runList = scriptList;
    m_forms.clear();
    m_labelsKnown = false;
    // One before the first line, since the loop adds one before it reads.
    m_index = -1;
    initRun();

    // The windows' messages are handled between lines, as often as a person
    // can tell (a click, a repaint), not for every line: each look costs a
    // system call, and a line often costs less.
    std::chrono::steady_clock::time_point lastPump{};
    for (;;) {
        if (m_hooks.pumpMessages) {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastPump >= kPumpEvery) {
                m_hooks.pumpMessages();
                lastPump = now;
            }
        }
        // Tested right after the pump, so a stop requested by a handled click takes effect before
        // the next line runs.
        if (StopRequested) break;
        ++m_index;
        if (m_index < static_cast<int>(m_runList.size())) {
            const LineForm& form = formOf(m_index);
            // A copy: a command may change the list (INCLUDE) and its forms.
            const std::string line = form.text;
            const bool allParams = form.allParams;
            const bool fixed = form.fixed;
            const CommandEntry* const entry = form.entry;
            // An ALLPARAMS line runs once for each parameter, with k as the parameter's number,
            // and not at all when the count is zero. Other lines run once and pass 0 to prepare.
            const int count = allParams ? paramCount() : 1;
            for (int k = 1; k <= count; ++k) {
                try {
                    std::string work = line;
                    // Nothing in the line depends on a variable, so preparation is skipped and the
                    // entry found by formOf is used. The two members still have to be set, or the
                    // commands would see those of the previous line.
                    if (fixed) {
                        // What prepare() would make of it: the line itself.
                        m_lineHoldsOutside = false;
                        m_preparedLine = work;
                        runLine(work, entry);
                        continue;
                    }
                    // A refused line is passed over for this parameter only; the next parameter
                    // still gets its turn.
                    if (!prepare(work, allParams ? k : 0, line)) continue;
                    // The keyword is looked up now, not in formOf, because the substitution may
                    // have changed it.
                    runLine(work);
                } catch (const std::exception& e) {
                    // With AbortOnError the caller gets the exception. Otherwise the error is
                    // logged, the remaining parameters of this line are dropped and the script
                    // goes on with the next line.
                    if (AbortOnError) throw;
                    m_log.LogMessage(LogError, std::string("   ---> Error: ") + e.what());
                    break;
                }
            }
        }
        // The size is read again each time, as INCLUDE may have changed it. The cast comes before
        // the subtraction: an empty list gives -1 and ends the loop, where an unsigned size would
        // wrap to a huge number.
        if (m_index >= static_cast<int>(m_runList.size()) - 1) break;
    }
    m_runList.clear();
    m_forms.clear();
    m_labelsKnown = false;
}

// Works out a line's form on first use and keeps it, so a line inside a loop is folded and looked
// up once. The index has to lie inside m_runList. The reference is good only until m_forms is
// cleared or filled anew.
const Interpreter::LineForm& Interpreter::formOf(int index) {
    const auto at = static_cast<std::size_t>(index);
    // A length that differs means the forms belong to another state of the list. An INCLUDE could
    // leave the length unchanged, which is why cmdInclude clears the forms itself.
    if (m_forms.size() != m_runList.size()) m_forms.assign(m_runList.size(), LineForm{});
    LineForm& form = m_forms[at];
    if (form.known) return form;
    form.known = true;
    form.text = FoldEquals(m_runList[at]);
    form.allParams = ftp::StartsWithNoCase(form.text, "ALLPARAMS ");
    if (form.allParams) {
        // Ten is the length of "ALLPARAMS " with its blank. The form stays not fixed, so each
        // repetition goes through prepare with its own parameter number.
        form.text = std::string(trimControlsView(std::string_view(form.text).substr(10)));
        return form;
    }
    // Every pass of prepare() starts from one of these: a line without any
    // is the same after them, whatever the variables hold.
    const std::string_view text = form.text;
    form.fixed = text.find_first_of("%([") == std::string_view::npos && text.find("//") == std::string_view::npos &&
                 !HoldsEscapedText(text);
    // The entry stays null for blank lines, comments, labels and unknown keywords; runLine passes
    // over all of these.
    if (form.fixed && !text.empty() && text[0] != ';' && text[0] != ':') form.entry = FindCommand(text);
    return form;
}

// Prepares a line before it runs: parameters, new lines, substitution. Returns
// false when the line must not run.
bool Interpreter::prepare(std::string& line, int repetition, const std::string& allParamsLine) {
    // Cleared before any return, so that a comment or a refused line does not leave the previous
    // line's outside mark behind.
    m_lineHoldsOutside = false;
    m_preparedLine.clear();
    if (repetition > 0) {
        line = allParamsLine;
        const std::string param = "Param" + std::to_string(repetition);
        // Puts in a token, not the value: for the second parameter "%%ALLPAR%%" becomes
        // "%%Param2%%", and the first pass below reads the variable.
        line = ftp::ReplaceTextAll(line, "%%ALLPAR%%", "%%" + param + "%%");
        const std::string name = platform::extractFileName(m_vars.GetVariable(param));
        if (line.find("%%NAMEPAR%%") != std::string::npos) {
            m_lineHoldsOutside = true;
            // Here the value itself goes into the line, so it is escaped first; otherwise a "%" or
            // "(" in a file name would be acted on by the passes below.
            line = ftp::ReplaceTextAll(line, "%%NAMEPAR%%", EscapeOutsideText(name));
        }
    }
    // Most lines hold tokens but no new line: such a line is not copied.
    if (line.find("%%") != std::string::npos && holdsNewLine(line))
        line = ftp::ReplaceTextAll(line, "%%NewLine%%", "\r");
    const std::string_view trimmed = trimControlsView(line);
    if (trimmed.size() != line.size()) line = std::string(trimmed);
    // Comments and labels skip the passes, so a token inside a comment cannot cause an error. The
    // answer is true because runLine drops them itself.
    if (!line.empty() && (line[0] == ';' || line[0] == ':')) return true;
    // Up to three passes, so that what one pass puts into the line is taken
    // apart by the next; a pass that changes nothing ends them (the next
    // would see the same line).
    // Every pass acts only where the line holds a "%", "(", "[" or "//": a
    // line without any is the same after another pass.
    const auto passActs = [](std::string_view text) {
        // One library search a byte: a search for any of a set looks a byte at a time.
        return text.find('%') != std::string_view::npos || text.find('(') != std::string_view::npos ||
               text.find('[') != std::string_view::npos || text.find("//") != std::string_view::npos;
    };
    std::string before;
    for (int pass = 1; pass <= 3; ++pass) {
        if (pass > 1 && (line == before || !passActs(line))) break;
        // Kept to see whether this pass changed anything; the comparison is made at the start of
        // the next one.
        before = line;
        try {
            // Variables come first, so that the functions after them work on values and not on
            // token names. The calls share the one line, each seeing what the one before it left.
            SubstituteVariables(line, m_vars, &m_lineHoldsOutside);
            ApplyCaseFunctions(line);
            ApplyDateFunctions(line, [this](int level, std::string_view text) { m_log.LogMessage(level, text); });
            ApplyFileFunctions(line);
            ReplaceDateTimeTokens(line);
            ReplaceSubstr(line);
            ReplacePosition(line);
            ReplaceLength(line);
            ReplaceCharCodes(line);
        } catch (const SubstitutionLoop& e) {
            // The line as far as it got would run with half its values: refuse it.
            m_log.LogMessage(LogError, std::string("   ---> Error: ") + e.what());
            SuccessFlag = 0;
            return false;
        } catch (const std::exception& e) {
            // Any other error ends the passes but not the line, which runs as far as it was worked
            // out. Only an error in the third pass is logged.
            if (pass == 3) m_log.LogMessage(LogError, std::string("(") + e.what() + ")");
            break;
        }
    }
    // The passes are done: outside text reads as it came, but for its double
    // quotes, which the command's arguments put back once they are split.
    m_preparedLine = line;
    if (HoldsEscapedText(line)) {
        m_lineHoldsOutside = true;
        RestoreOutsideTextButQuotes(line);
    }
    return true;
}

// IF uses the escaped form only if the last prepared line held outside text and begins with the
// same three characters, which for IF are the keyword and its blank.
const std::string& Interpreter::conditionLine(const std::string& line) const {
    // The line as prepared, when it is this one (a line run on its own was not prepared).
    if (m_lineHoldsOutside && m_preparedLine.size() >= 3 && platform::equalsNoCase(m_preparedLine.substr(0, 3), line.substr(0, 3)))
        return m_preparedLine;
    return line;
}

// For lines whose entry is not known yet. Comments are sorted out before the search, so they are
// not looked up as commands.
void Interpreter::runLine(const std::string& line) {
    if (line.empty() || line[0] == ';' || line[0] == ':') return;
    runLine(line, FindCommand(line));
}

void Interpreter::runLine(const std::string& line, const CommandEntry* entry) {
    if (line.empty() || line[0] == ';' || line[0] == ':') return;
    if (!entry) return;  // no keyword: passed over without a word
    // A command the hook turns down leaves no echo in the log, and SuccessFlag keeps its old
    // value.
    if (m_hooks.commandAllowed && !m_hooks.commandAllowed(entry->command)) return;
    echo(*entry, line);
    // Whatever a command stores from a line that holds outside text is
    // outside text too; outside text that could pass for the engine's own
    // bytes fails the command.
    struct Storing {
        Variables& vars;
        // Reads the flag through the member above it, so `vars` has to stay declared first. The
        // destructor puts the old value back, also when the command throws or runs another line in
        // between.
        const bool before = vars.StoringOutside();
        ~Storing() { vars.SetStoringOutside(before); }
    } storing{m_vars};
    m_vars.SetStoringOutside(m_lineHoldsOutside);
    try {
        runCommand(*entry, line);
    } catch (const OutsideTextRefused& e) {
        SuccessFlag = 0;
        m_log.LogMessage(LogError, std::string("   ---> Error: ") + e.what());
    }
}

void Interpreter::echo(const CommandEntry& entry, const std::string& shownLine) {
    // A copy, since the quotes are put back for the log only; the command still gets the line with
    // its outside quotes marked.
    std::string line = shownLine;
    RestoreOutsideQuotes(line);
    if (entry.echo) {
        if (entry.secretArgument) {
            m_log.LogMessage(LogCommand, " " + std::string(trimControlsView(entry.keyword)) + " <hidden>");
        } else if (entry.command == Cmd::LET && containsNoCase(line.substr(0, line.find('=')), "PASSWORD")) {
            // a password kept in a variable is still a password
            m_log.LogMessage(LogCommand, " " + line.substr(0, line.find('=') + 1) + "<hidden>");
        } else {
            m_log.LogMessage(LogCommand, " " + line);
        }
    }
    // Does not depend on entry.echo: an entry that is not echoed can still log this fixed text in
    // place of its line.
    if (!entry.hiddenLine.empty()) m_log.LogMessage(LogCommand, entry.hiddenLine);
}

// The script goes on after this; it can see the failure in SuccessFlag.
void Interpreter::notBuilt(const CommandEntry& entry) {
    m_log.LogMessage(LogError, "   ---> Error: The command \"" + std::string(trimControlsView(entry.keyword)) +
                                   "\" is not available in this engine.");
    SuccessFlag = 0;
}

// Expects a line that begins with the keyword of its entry, because many cases cut the argument at
// a fixed offset. ADDTOZIP, for example, takes it from position 9, after the eight letters and the
// "=".
void Interpreter::runCommand(const CommandEntry& entry, const std::string& line) {
    switch (entry.command) {
    case Cmd::SKIPLOGGING:
        m_log.skipLogging();
        break;
    case Cmd::SKIPCOMMANDLOG:
        m_log.SkipCommandLog = true;
        break;
    case Cmd::SKIPEXECUTIONLOG:
        m_log.SkipExecutionLog = true;
        break;
    case Cmd::SKIPRESULTLOG:
        m_log.SkipResultLog = true;
        break;
    case Cmd::LOG:
        cmdLog(line);
        break;
    case Cmd::CLEARLOG:
        m_log.clearWindow();
        break;
    case Cmd::LET:
        cmdLet(line);
        break;
    case Cmd::NUMVARIABLE:
        cmdNumVariable(line);
        break;
    case Cmd::INCLUDE:
        cmdInclude(line);
        break;
    case Cmd::IF: {
        // A condition that holds outside text takes its words only from the
        // script's own text of the line.
        struct Words {
            // Empties m_conditionScript when the case is left, also by an exception, so that the
            // next condition does not take this line's words.
            std::optional<std::string>& words;
            ~Words() { words.reset(); }
        } words{m_conditionScript};
        // The bounds are checked because a line run on its own need not belong to any position in
        // the list.
        if (m_lineHoldsOutside && m_index >= 0 && m_index < static_cast<int>(m_runList.size())) {
            const auto at = static_cast<std::size_t>(m_index);
            if (m_forms.size() != m_runList.size()) {
                m_conditionScript = ScriptWordsOf(m_runList[at]);
            } else {
                // The script's own text of a line does not change between passes of a loop, so its
                // words are split once and kept with the form. They are taken from m_runList,
                // before any substitution, so no outside text is among them.
                std::optional<std::string>& words = m_forms[at].scriptWords;
                if (!words) words = ScriptWordsOf(m_runList[at]);
                m_conditionScript = *words;
            }
        }
        // Three is the length of "IF " with its blank. When the condition fails, m_index is set to
        // the matching ELSE or ENDIF, and the loop then goes on with the line after it.
        if (!EvaluateCondition(std::string_view(conditionLine(line)).substr(3))) m_index = SkipToElseOrEndIf(m_index);
        break;
    }
    case Cmd::ELSE:
        // ELSE is reached by running off the end of a branch whose condition held, so the other
        // branch is skipped here.
        m_index = SkipToEndIf(m_index);
        break;
    case Cmd::GOTO:
        cmdGoto(line, 6, false);
        break;
    case Cmd::GOSUB:
        cmdGoto(line, 7, true);
        break;
    case Cmd::RETURN:
        cmdReturn();
        break;
    case Cmd::FOR:
        if (!StartForLoop(line)) m_log.LogMessage(LogError, "   ---> Error: FOR Loop problem !");
        break;
    case Cmd::NEXT:
        m_log.LogMessage(LogCommand, line);
        NextForLoop(SplitArguments(std::string_view(line).substr(4)).first);
        break;
    case Cmd::WAITSECONDS:
        cmdWaitSeconds(line);
        break;
    case Cmd::WAITFORFILE:
        cmdWaitForFile(line);
        break;
    case Cmd::SLEEP:
        cmdSleep(line);
        break;
    case Cmd::OUTPUTOPEN:
        cmdOutputOpen(line, false);
        break;
    case Cmd::OUTPUTAPPEND:
        cmdOutputOpen(line, true);
        break;
    case Cmd::OUTPUTWRITE:
        cmdOutputWrite(line);
        break;
    case Cmd::OUTPUTCLOSE:
        cmdOutputClose(line, true);
        break;
    case Cmd::INPUTOPEN:
        cmdInputOpen(line);
        break;
    case Cmd::INPUTREAD:
        cmdInputRead(line);
        break;
    case Cmd::INPUTCLOSE:
        // Input and output files share one closing function; the flag tells it which of the two is
        // meant.
        cmdOutputClose(line, false);
        break;
    case Cmd::SAVETOFILE:
        cmdSaveToFile(line, false);
        break;
    case Cmd::ADDTOFILE:
        cmdSaveToFile(line, true);
        break;
    case Cmd::OPENINIFILE:
        // Opens no file: the name is only kept in a script variable, which CLOSEINIFILE sets to
        // empty text.
        m_vars.SetVariable("CurrentInifile", SplitArguments(std::string_view(line).substr(12)).first);
        break;
    case Cmd::READINIFILE:
        cmdReadIniFile(line);
        break;
    case Cmd::WRITEINIFILE:
        cmdWriteIniFile(line);
        break;
    case Cmd::CLOSEINIFILE:
        m_vars.SetVariable("CurrentInifile", "");
        break;
    case Cmd::REGCLASSESROOTREAD:
        cmdRegistryRead(line, entry.keyword, "HKEY_CLASSES_ROOT");
        break;
    case Cmd::REGCLASSESROOTWRITE:
        cmdRegistryWrite(line, entry.keyword, "HKEY_CLASSES_ROOT");
        break;
    case Cmd::REGCURRENTUSERREAD:
        cmdRegistryRead(line, entry.keyword, "HKEY_CURRENT_USER");
        break;
    case Cmd::REGCURRENTUSERWRITE:
        cmdRegistryWrite(line, entry.keyword, "HKEY_CURRENT_USER");
        break;
    case Cmd::REGLOCALMACHINEREAD:
        cmdRegistryRead(line, entry.keyword, "HKEY_LOCAL_MACHINE");
        break;
    case Cmd::REGLOCALMACHINEWRITE:
        cmdRegistryWrite(line, entry.keyword, "HKEY_LOCAL_MACHINE");
        break;
    case Cmd::REGUSERSREAD:
        cmdRegistryRead(line, entry.keyword, "HKEY_USERS");
        break;
    case Cmd::REGUSERSWRITE:
        cmdRegistryWrite(line, entry.keyword, "HKEY_USERS");
        break;
    case Cmd::REGCURRENTCONFIGREAD:
        cmdRegistryRead(line, entry.keyword, "HKEY_CURRENT_CONFIG");
        break;
    case Cmd::REGCURRENTCONFIGWRITE:
        cmdRegistryWrite(line, entry.keyword, "HKEY_CURRENT_CONFIG");
        break;
    case Cmd::REGDYNDATAREAD:
        cmdRegistryRead(line, entry.keyword, "HKEY_DYN_DATA");
        break;
    case Cmd::REGDYNDATAWRITE:
        cmdRegistryWrite(line, entry.keyword, "HKEY_DYN_DATA");
        break;
    case Cmd::EVENTLOGERROR:
        cmdEventLog(line, entry.keyword, 3);
        break;
    case Cmd::EVENTLOGWARNING:
        cmdEventLog(line, entry.keyword, 2);
        break;
    case Cmd::EVENTLOGINFORMATION:
        cmdEventLog(line, entry.keyword, 1);
        break;
    case Cmd::MESSAGE:
        cmdMessage(line);
        break;
    case Cmd::INPUT:
        cmdInput(line);
        break;
    case Cmd::SHOWINFO:
        cmdShowInfo(line);
        break;
    case Cmd::CHANGEINFO:
        cmdChangeInfo(line);
        break;
    case Cmd::HIDEINFO:
        cmdHideInfo(line);
        break;
    case Cmd::NODIALOGS:
        cmdDialogSwitch(false);
        break;
    case Cmd::SHOWDIALOGS:
        cmdDialogSwitch(true);
        break;
    case Cmd::SILENT:
        cmdWindowState(0);
        break;
    case Cmd::RESTORE:
        cmdWindowState(1);
        break;
    case Cmd::HIDEAPP:
        cmdWindowState(2);
        break;
    case Cmd::SHOWAPP:
        cmdWindowState(3);
        break;
    case Cmd::TOGGLEBUSY:
        if (m_hooks.toggleBusy) m_hooks.toggleBusy();
        break;
    case Cmd::BEEP:
        cmdBeep(line);
        break;
    case Cmd::PREPAREZIP:
        cmdPrepareZip(line);
        break;
    case Cmd::ZIPPASSWORD:
        cmdZipPassword(line);
        break;
    case Cmd::ADDTOZIP:
        // Only notes the name; initRun empties the list, so names do not carry over to the next
        // run.
        m_zipList.push_back(SplitArguments(std::string_view(line).substr(9)).first);
        break;
    case Cmd::ZIP:
        cmdZip(false, line);
        break;
    case Cmd::UNZIP:
        cmdZip(true, line);
        break;
    case Cmd::VERIFYINSTALLED:
        cmdVerifyInstalled(line);
        break;
    case Cmd::VERSIONINSTALLED:
        cmdVersionInstalled(line);
        break;
    case Cmd::EDITTEXT:
        cmdEdit(line, false);
        break;
    case Cmd::EDITFILE:
        cmdEdit(line, true);
        break;
    case Cmd::LOCAL_FOLDERDIALOG:
        cmdLocalFolderDialog(line);
        break;
    case Cmd::LOCAL_FILEDIALOG:
        cmdLocalFileDialog();
        break;
    case Cmd::PLAYSOUND:
        cmdPlaySound(line);
        break;
    case Cmd::RECVHOST:
    case Cmd::RECVUSER:
    case Cmd::RECVPASSWORD:
    case Cmd::RECVPORT:
    case Cmd::RECVREMOTEPATH:
        cmdRecvKey(entry, line);
        break;
    case Cmd::SENDSERVERTOSERVER:
        cmdSendServerToServer(line);
        break;
    case Cmd::REMOTE_FOLDERDIALOG:
        cmdRemoteFolderDialog(line);
        break;
    case Cmd::REMOTE_FILEDIALOG:
        cmdRemoteFileDialog();
        break;
    case Cmd::HOST:
    case Cmd::USER:
    case Cmd::PASSWORD:
    case Cmd::TIMEOUT:
    case Cmd::PROXY:
    case Cmd::PROXYPASSWORD:
    case Cmd::PROXYUSER:
    case Cmd::PROXYPORT:
    case Cmd::PORT:
    case Cmd::PROXYTYPE:
    case Cmd::SERVERTYPE:
        cmdFtpKey(entry, line);
        break;
    case Cmd::CONNECT:
        cmdConnect();
        break;
    case Cmd::DISCONNECT:
        cmdDisconnect();
        break;
    case Cmd::ASCII:
        cmdTransferMode(false);
        break;
    case Cmd::BINARY:
        cmdTransferMode(true);
        break;
    case Cmd::PASSIVEON:
        cmdPassive(true);
        break;
    case Cmd::PASSIVEOFF:
        cmdPassive(false);
        break;
    case Cmd::DOCOMMAND:
        cmdDoCommand(line);
        break;
    case Cmd::REMOTE_EXEC:
        cmdRemoteExec(line);
        break;
    case Cmd::CHMOD:
        cmdChmod(line);
        break;
    case Cmd::REMOTE_CD:
        cmdRemoteCd(line);
        break;
    case Cmd::REMOTE_MD:
        cmdRemoteMd(line);
        break;
    case Cmd::REMOTE_DELETE:
        cmdRemoteDelete(line);
        break;
    case Cmd::REMOTE_RENAME:
        cmdRemoteRename(line);
        break;
    case Cmd::REMOTE_EXISTS:
        cmdRemoteExistsCommand(line);
        break;
    case Cmd::HOSTTZDIFF:
        cmdHostTzDiff(line);
        break;
    case Cmd::GET:
        cmdGet(entry, line, GetKind::Get);
        break;
    case Cmd::APPEND_GET:
        cmdGet(entry, line, GetKind::Append);
        break;
    case Cmd::MOVETOLOCAL:
        cmdGet(entry, line, GetKind::Move);
        break;
    case Cmd::RESUME_GET:
        cmdGet(entry, line, GetKind::Resume);
        break;
    case Cmd::INCREMENTAL_GET:
        cmdGet(entry, line, GetKind::Incremental);
        break;
    case Cmd::GETIFNEWER:
    case Cmd::GETIFOLDER:
    case Cmd::GETIFNEW:
        cmdGetByDate(entry, line);
        break;
    case Cmd::SEND:
        cmdSend(entry, line, SendKind::Send);
        break;
    case Cmd::APPEND_SEND:
        cmdSend(entry, line, SendKind::Append);
        break;
    case Cmd::MOVETOSERVER:
        cmdSend(entry, line, SendKind::Move);
        break;
    case Cmd::RESUME_SEND:
        cmdSend(entry, line, SendKind::Resume);
        break;
    case Cmd::INCREMENTAL_SEND:
        cmdSend(entry, line, SendKind::Incremental);
        break;
    case Cmd::SENDIFNEWER:
    case Cmd::SENDIFOLDER:
        cmdSendByDate(entry, line);
        break;
    case Cmd::GENERATEREMOTENAME:
    case Cmd::GENERATELOCALNAME:
        cmdGenerateName(entry, line);
        break;
    case Cmd::FORCELOWERON:
        // Lower and upper exclude each other: switching one on switches the other off. Switching
        // one off does not bring the other back, so FORCELOWERON, FORCEUPPERON, FORCEUPPEROFF
        // leaves both off.
        m_forceLower = true;
        m_forceUpper = false;
        break;
    case Cmd::FORCELOWEROFF:
        m_forceLower = false;
        break;
    case Cmd::FORCEUPPERON:
        m_forceUpper = true;
        m_forceLower = false;
        break;
    case Cmd::FORCEUPPEROFF:
        m_forceUpper = false;
        break;
    case Cmd::TRANSTIMEOUT:
        cmdTransTimeout(entry, line);
        break;
    case Cmd::BANDWIDTH:
        cmdBandwidth(entry, line);
        break;
    case Cmd::GETTREE:
    case Cmd::GETTREENEW:
    case Cmd::SENDTREE:
    case Cmd::SENDTREENEW:
    case Cmd::REMOTE_LIST:
    case Cmd::LOCAL_LIST:
    case Cmd::REMOTE_TREELIST:
    case Cmd::LOCAL_TREELIST:
    case Cmd::REMOTE_DELTREE:
    case Cmd::LOCAL_DELTREE:
    case Cmd::REMOTE_RD:
    case Cmd::LOCAL_RD:
        m_tree->run(entry.command, line);
        break;
    case Cmd::SENDEMAIL:
    case Cmd::ADDATTACHMENT:
    case Cmd::ADDRECIPIENT:
    case Cmd::ADDCCRECIPIENT:
    case Cmd::ADDBCCRECIPIENT:
        m_mail->run(entry.command, line);
        break;
    case Cmd::HTTPGETDATE:
    case Cmd::HTTPGETHEADER:
    case Cmd::HTTPGET:
    case Cmd::HTTPPARSEURLS:
    case Cmd::HTTPPARSEFILES:
        // Needs m_http, which setWords or initRun makes and not the constructor.
        m_http->run(entry.command, line);
        break;
    case Cmd::CREATEWINDOW:
        cmdCreateWindow(line);
        break;
    case Cmd::ADDLABEL:
        cmdAddControl(line, 9, ControlKind::Label);
        break;
    case Cmd::ADDBUTTON:
        cmdAddControl(line, 10, ControlKind::Button);
        break;
    case Cmd::ADDIMAGE:
        cmdAddControl(line, 9, ControlKind::Image);
        break;
    case Cmd::SHOWWINDOW:
        cmdShowWindow(line);
        break;
    case Cmd::HIDEWINDOW:
        // cmdHideInfo expects its argument after the nine characters of "HIDEINFO=". "HIDEWINDOW="
        // has eleven, so two are cut out: "HIDEWINDOW=1" becomes "HIDEWINDO1", with the argument
        // at position 9 again.
        cmdHideInfo(line.substr(0, 9) + line.substr(11));  // the same as HIDEINFO
        break;
    case Cmd::TITLE:
        cmdCaption(line, 5, 0);
        break;
    case Cmd::WINDOWCAPTION:
        cmdCaption(line, 13, 1);
        break;
    case Cmd::APPLICATIONCAPTION:
        cmdCaption(line, 18, 2);
        break;
    case Cmd::KELMORALABEL:
        cmdCaption(line, 12, 3);
        break;
    case Cmd::CANCELBUTTON:
        cmdCaption(line, 12, 4);
        break;
    case Cmd::WINTOP:
        cmdWindowPosition(line, 6, true);
        break;
    case Cmd::WINLEFT:
        cmdWindowPosition(line, 7, false);
        break;
    case Cmd::SHOWTRANSFERDIALOGS:
        cmdTransferDialogs(true);
        break;
    case Cmd::NOTRANSFERDIALOGS:
        cmdTransferDialogs(false);
        break;
    case Cmd::DIALENTRY:
    case Cmd::DIALLOGINUSER:
    case Cmd::DIALLOGINPASSWORD: {
        const std::string_view keyword = trimControlsView(entry.keyword);
        const std::string value = SplitArguments(std::string_view(line).substr(keyword.size())).first;
        // Registered as a secret before it is stored, so that later log lines can be checked for
        // it.
        if (entry.command == Cmd::DIALLOGINPASSWORD) m_log.addSecret(value);
        // The variable is named after the keyword without its last character, the separator. The
        // value is kept for the script to read.
        m_vars.SetVariable(keyword.substr(0, keyword.size() - 1), value);
        break;
    }
    case Cmd::DIAL:
        break;  // no dial-up support is installed: nothing to dial
    case Cmd::HANGUP:
        // Reports success, since there is no connection that could fail to close.
        SuccessFlag = 1;
        RefreshAddresses();
        break;
    case Cmd::LOCAL_EXEC:
        cmdLocalExec(line, false);
        break;
    case Cmd::LOCAL_EXECANDWAIT:
        cmdLocalExec(line, true);
        break;
    case Cmd::LOCAL_CD:
        cmdLocalCd(line);
        break;
    case Cmd::LOCAL_MD:
        cmdLocalMd(line);
        break;
    case Cmd::LOCAL_DELETE:
        // A file taken away may tell another program that the run is done
        // (the busy flag): the history it then reads holds every line so far.
        m_log.flush();
        cmdLocalDelete(line);
        break;
    case Cmd::LOCAL_RENAME:
        cmdLocalRename(line);
        break;
    case Cmd::LOCAL_COPY:
        cmdLocalCopy(line);
        break;
    case Cmd::LOCAL_EXISTS:
        cmdLocalExists(line);
        break;
    case Cmd::ENCRYPTPASSWORD:
        cmdEncryptPassword(line);
        break;
    case Cmd::ENCRYPTFILE:
        cmdCryptFile(line, true);
        break;
    case Cmd::DECRYPTFILE:
        cmdCryptFile(line, false);
        break;
    case Cmd::ENCRYPTSTRING:
        cmdCryptString(line, true);
        break;
    case Cmd::DECRYPTSTRING:
        cmdCryptString(line, false);
        break;
    case Cmd::NORMALWINDOW:
        if (m_hooks.setWindowMode) m_hooks.setWindowMode(0);
        break;
    case Cmd::GRAPHICWINDOW:
        if (m_hooks.setWindowMode) m_hooks.setWindowMode(1);
        break;
    case Cmd::ENDSCRIPT:
        // Past the last line, so the test at the end of ExecuteScript's loop stops the script
        // there.
        m_index = static_cast<int>(m_runList.size()) + 1;
        m_log.LogMessage(LogExecution, "   ---> Ending Script.");
        break;
    // These need their own case although they do nothing; the default below would log an error and
    // clear SuccessFlag.
    case Cmd::ALLPARAMS:      // reached only by "ALLPARAMS ALLPARAMS ..."
    case Cmd::CHARVARIABLE:   // character variables need no declaration
    case Cmd::REALVARIABLE:   // a real variable is an ordinary character variable
    case Cmd::ENDIF:
    case Cmd::PINGON:
    case Cmd::PINGOFF:
        break;
    default:
        notBuilt(entry);
        break;
    }
}

void Interpreter::cmdLog(const std::string& line) {
    const std::string text = SplitArguments(std::string_view(line).substr(4)).first;
    // The level is LogError although nothing went wrong; SuccessFlag is not touched.
    m_log.LogMessage(LogError, text);
    if (m_hooks.showStatus) m_hooks.showStatus("LOG: " + text);
}

void Interpreter::cmdLet(const std::string& line) {
    // The first "=" divides the line, so the value may hold more of them: "LET A=B=C" gives A the
    // value "B=C".
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
        m_log.LogMessage(LogError, "   ---> Error: LET without \"=\": " + line);
        return;
    }
    const std::string value = UnquoteText(trimControlsView(std::string_view(line).substr(eq + 1)));
    std::string_view left = trimControlsView(std::string_view(line).substr(0, eq));
    // Cuts off "LET" and brings the name to upper case. With nothing after the keyword the name is
    // empty, and the error below is logged instead of cutting past the end.
    const std::string name = upperAscii(trimControlsView(left.size() > 3 ? left.substr(3) : std::string_view()));
    if (name.empty()) {
        m_log.LogMessage(LogError, "   ---> Error: LET without a variable name: " + line);
        return;
    }
    if (m_vars.IsNumericVariable(name)) {
        // The value is worked out before the variable is written, so "LET N=N + 1" reads the old
        // N. Blanks are taken out first: "2 * 3" reaches the parser as "2*3" and stores 6.
        m_numbers.SetExpression(RemoveBlanks(value));
        const double v = m_numbers.Value();
        m_numbers.SetVariable(name, v);
        return;
    }
    // A value made of outside text is text: never a condition word or a
    // function, whatever it begins with.
    const std::string text = m_lineHoldsOutside ? UnquoteText(value) : EvaluateOperand(value).value;
    // Registered before it is stored, so the log knows the secret before any later line can use
    // the variable. The test matches echo's: "PASSWORD" anywhere in the name, in any case.
    if (containsNoCase(name, "PASSWORD")) m_log.addSecret(text);
    if (m_lineHoldsOutside) m_vars.SetOutsideVariable(name, text);
    else m_vars.SetVariable(name, text);
}

// Has to come before a LET that should calculate, because LET evaluates an expression only for a
// name already known as numeric. Declaring a variable again sets it back to 0.
void Interpreter::cmdNumVariable(const std::string& line) {
    const std::string name(trimControlsView(std::string_view(line).substr(11)));
    if (name.empty()) {
        m_log.LogMessage(LogError, "   ---> Error: NUMVARIABLE without a name.");
        return;
    }
    m_vars.SetNumericVariable(name, 0);
}

// Changes the running list in place. The forms and the known labels are tied to positions in the
// old list, so both are dropped and worked out again when next needed.
void Interpreter::cmdInclude(const std::string& line) {
    m_include.param1 = m_params.empty() ? std::string() : m_params.front();
    ExpandIncludeAt(m_runList, line, m_index, m_include);
    m_labelsKnown = false;
    m_forms.clear();
    std::vector<std::string> deciphered;
    // Comes after the expansion, as the lines brought in may be marked ones themselves. m_index is
    // -1 before the first line, and cast as it is it would become a huge start position, hence the
    // max.
    DecipherMarkedLines(m_runList, static_cast<std::size_t>(std::max(m_index, 0)), MarkedPartKey(), &deciphered);
    // Done before the loop reaches any of these lines, so their secrets are known to the log when
    // the lines are echoed.
    for (const std::string& secret : deciphered) m_log.addSecret(secret);
}

}  // namespace varno::interp
