/*
 * Maps a script line to the command it starts with. The table holds the keywords in their order of
 * trial; FindCommand takes the list for the line's first byte and returns the first entry whose
 * keyword is a prefix of the line, leaving the comparison to startsWithNoCase. The result points
 * into the constant table, or is nullptr when no keyword fits, so nobody has to free it. Arguments
 * are not looked at here: the code that runs a command cuts the keyword off and reads the rest, as
 * the cipher commands do.
 */
#include "engine/interpreter/CommandTable.h"

#include <array>
#include <cctype>
#include <vector>

namespace varno::interp {
namespace {

// Order matters: a keyword that is a prefix of another would take its lines if it stood first.
// HTTPGETDATE and HTTPGETHEADER therefore stand before HTTPGET, ZIPPASSWORD before ZIP, and
// DIALENTRY= and the two DIALLOGIN keywords before DIAL. A closing blank, "=" or "(" belongs to
// the keyword and keeps it apart from longer words: "GETTREE a" fails on "GET " at the fourth
// character, a T against a blank, and goes on to "GETTREE ". That is why GETTREENEW can stand far
// below GETTREE.
constexpr std::array kTable{
    CommandEntry{"HOST=", Cmd::HOST, true, "", false},
    CommandEntry{"USER=", Cmd::USER, true, "", false},
    CommandEntry{"PASSWORD=", Cmd::PASSWORD, false, " Password <hidden>", false},
    CommandEntry{"TIMEOUT=", Cmd::TIMEOUT, true, "", false},
    CommandEntry{"PROXY=", Cmd::PROXY, true, "", false},
    CommandEntry{"PROXYPASSWORD=", Cmd::PROXYPASSWORD, false, " ProxyPassword <hidden>", false},
    CommandEntry{"PROXYUSER=", Cmd::PROXYUSER, true, "", false},
    CommandEntry{"PROXYPORT=", Cmd::PROXYPORT, true, "", false},
    CommandEntry{"PORT=", Cmd::PORT, true, "", false},
    CommandEntry{"PROXYTYPE=", Cmd::PROXYTYPE, true, "", false},
    CommandEntry{"SERVERTYPE=", Cmd::SERVERTYPE, true, "", false},
    CommandEntry{"CONNECT", Cmd::CONNECT, true, "", false},
    CommandEntry{"DISCONNECT", Cmd::DISCONNECT, true, "", false},
    CommandEntry{"GET ", Cmd::GET, true, "", false},
    CommandEntry{"GETTREE ", Cmd::GETTREE, true, "", false},
    CommandEntry{"GETIFNEWER ", Cmd::GETIFNEWER, true, "", false},
    CommandEntry{"GETIFNEW ", Cmd::GETIFNEW, true, "", false},
    CommandEntry{"GETIFOLDER ", Cmd::GETIFOLDER, true, "", false},
    CommandEntry{"SEND ", Cmd::SEND, true, "", false},
    CommandEntry{"SENDTREE ", Cmd::SENDTREE, true, "", false},
    CommandEntry{"SENDIFNEWER ", Cmd::SENDIFNEWER, true, "", false},
    CommandEntry{"SENDIFOLDER ", Cmd::SENDIFOLDER, true, "", false},
    CommandEntry{"INCREMENTAL-GET ", Cmd::INCREMENTAL_GET, true, "", false},
    CommandEntry{"INCREMENTAL-SEND ", Cmd::INCREMENTAL_SEND, true, "", false},
    CommandEntry{"HOSTTZDIFF ", Cmd::HOSTTZDIFF, true, "", false},
    CommandEntry{"RESUME-GET ", Cmd::RESUME_GET, true, "", false},
    CommandEntry{"RESUME-SEND ", Cmd::RESUME_SEND, true, "", false},
    CommandEntry{"APPEND-GET ", Cmd::APPEND_GET, true, "", false},
    CommandEntry{"APPEND-SEND ", Cmd::APPEND_SEND, true, "", false},
    CommandEntry{"ALLPARAMS ", Cmd::ALLPARAMS, true, "", false},
    CommandEntry{"#INCLUDE ", Cmd::INCLUDE, true, "", false},
    CommandEntry{"HIDEAPP", Cmd::HIDEAPP, true, "", false},
    CommandEntry{"SHOWAPP", Cmd::SHOWAPP, true, "", false},
    CommandEntry{"PINGON", Cmd::PINGON, true, "", false},
    CommandEntry{"PINGOFF", Cmd::PINGOFF, true, "", false},
    CommandEntry{"SKIPLOGGING", Cmd::SKIPLOGGING, true, "", false},
    CommandEntry{"SENDEMAIL", Cmd::SENDEMAIL, true, "", false},
    CommandEntry{"ADDATTACHMENT", Cmd::ADDATTACHMENT, true, "", false},
    CommandEntry{"ADDRECIPIENT", Cmd::ADDRECIPIENT, true, "", false},
    CommandEntry{"ADDCCRECIPIENT", Cmd::ADDCCRECIPIENT, true, "", false},
    CommandEntry{"ADDBCCRECIPIENT", Cmd::ADDBCCRECIPIENT, true, "", false},
    CommandEntry{"SILENT", Cmd::SILENT, true, "", false},
    CommandEntry{"RESTORE", Cmd::RESTORE, true, "", false},
    CommandEntry{"REMOTE-LIST", Cmd::REMOTE_LIST, true, "", false},
    CommandEntry{"LOCAL-LIST", Cmd::LOCAL_LIST, true, "", false},
    CommandEntry{"EDITTEXT", Cmd::EDITTEXT, true, "", false},
    CommandEntry{"EDITFILE", Cmd::EDITFILE, true, "", false},
    CommandEntry{"OUTPUTOPEN ", Cmd::OUTPUTOPEN, true, "", false},
    CommandEntry{"INPUTOPEN ", Cmd::INPUTOPEN, true, "", false},
    CommandEntry{"OUTPUTCLOSE ", Cmd::OUTPUTCLOSE, true, "", false},
    CommandEntry{"INPUTCLOSE ", Cmd::INPUTCLOSE, true, "", false},
    CommandEntry{"OUTPUTWRITE ", Cmd::OUTPUTWRITE, true, "", false},
    CommandEntry{"INPUTREAD ", Cmd::INPUTREAD, true, "", false},
    CommandEntry{"OUTPUTAPPEND ", Cmd::OUTPUTAPPEND, true, "", false},
    CommandEntry{"SAVETOFILE ", Cmd::SAVETOFILE, true, "", false},
    CommandEntry{"ADDTOFILE ", Cmd::ADDTOFILE, true, "", false},
    CommandEntry{"GENERATELOCALNAME ", Cmd::GENERATELOCALNAME, true, "", false},
    CommandEntry{"GENERATEREMOTENAME ", Cmd::GENERATEREMOTENAME, true, "", false},
    CommandEntry{"REMOTE-CD", Cmd::REMOTE_CD, true, "", false},
    CommandEntry{"REMOTE-MD", Cmd::REMOTE_MD, true, "", false},
    CommandEntry{"REMOTE-DELETE", Cmd::REMOTE_DELETE, true, "", false},
    CommandEntry{"REMOTE-RENAME", Cmd::REMOTE_RENAME, true, "", false},
    CommandEntry{"REMOTE-EXEC ", Cmd::REMOTE_EXEC, true, "", false},
    CommandEntry{"HOSTTZDIFF ", Cmd::HOSTTZDIFF, true, "", false},  // never reached: tested earlier
    CommandEntry{"IF ", Cmd::IF, false, "", false},
    CommandEntry{"ELSE", Cmd::ELSE, true, "", false},
    CommandEntry{"WAITFORFILE ", Cmd::WAITFORFILE, true, "", false},
    CommandEntry{"WAITSECONDS ", Cmd::WAITSECONDS, true, "", false},
    CommandEntry{"GOTO ", Cmd::GOTO, false, "", false},
    CommandEntry{"LOCAL-COPY ", Cmd::LOCAL_COPY, true, "", false},
    CommandEntry{"LOCAL-MD ", Cmd::LOCAL_MD, true, "", false},
    CommandEntry{"LOCAL-CD", Cmd::LOCAL_CD, true, "", false},
    CommandEntry{"LOCAL-DELETE", Cmd::LOCAL_DELETE, true, "", false},
    CommandEntry{"LOCAL-RENAME", Cmd::LOCAL_RENAME, true, "", false},
    CommandEntry{"LOCAL-EXEC ", Cmd::LOCAL_EXEC, true, "", false},
    CommandEntry{"LOCAL-EXECANDWAIT ", Cmd::LOCAL_EXECANDWAIT, true, "", false},
    CommandEntry{"DIALENTRY=", Cmd::DIALENTRY, true, "", false},
    CommandEntry{"NODIALOGS", Cmd::NODIALOGS, true, "", false},
    CommandEntry{"SHOWDIALOGS", Cmd::SHOWDIALOGS, true, "", false},
    CommandEntry{"DIALLOGINUSER=", Cmd::DIALLOGINUSER, true, "", false},
    CommandEntry{"DIALLOGINPASSWORD=", Cmd::DIALLOGINPASSWORD, false, " DialLoginPassword <hidden>", false},
    CommandEntry{"DIAL", Cmd::DIAL, true, "", false},
    CommandEntry{"HANGUP", Cmd::HANGUP, true, "", false},
    CommandEntry{"CHMOD ", Cmd::CHMOD, true, "", false},
    CommandEntry{"ASCII", Cmd::ASCII, true, "", false},
    CommandEntry{"BINARY", Cmd::BINARY, true, "", false},
    CommandEntry{"REMOTE-EXISTS(", Cmd::REMOTE_EXISTS, true, "", false},
    CommandEntry{"LOCAL-EXISTS(", Cmd::LOCAL_EXISTS, true, "", false},
    CommandEntry{"DOCOMMAND", Cmd::DOCOMMAND, true, "", false},
    CommandEntry{"ENDIF", Cmd::ENDIF, true, "", false},
    CommandEntry{"ELSE", Cmd::ELSE, true, "", false},  // never reached: tested earlier
    CommandEntry{"CHARVARIABLE", Cmd::CHARVARIABLE, true, "", false},
    CommandEntry{"NUMVARIABLE", Cmd::NUMVARIABLE, true, "", false},
    CommandEntry{"REALVARIABLE", Cmd::REALVARIABLE, true, "", false},
    CommandEntry{"LET ", Cmd::LET, true, "", false},
    CommandEntry{"MESSAGE ", Cmd::MESSAGE, true, "", false},
    CommandEntry{"SHOWINFO ", Cmd::SHOWINFO, true, "", false},
    CommandEntry{"HIDEINFO ", Cmd::HIDEINFO, true, "", false},
    CommandEntry{"CREATEWINDOW ", Cmd::CREATEWINDOW, true, "", false},
    CommandEntry{"SHOWWINDOW ", Cmd::SHOWWINDOW, true, "", false},
    CommandEntry{"HIDEWINDOW ", Cmd::HIDEWINDOW, true, "", false},
    CommandEntry{"ADDIMAGE ", Cmd::ADDIMAGE, true, "", false},
    CommandEntry{"ADDLABEL ", Cmd::ADDLABEL, true, "", false},
    CommandEntry{"ADDBUTTON ", Cmd::ADDBUTTON, true, "", false},
    CommandEntry{"PREPAREZIP ", Cmd::PREPAREZIP, true, "", false},
    CommandEntry{"ZIPPASSWORD ", Cmd::ZIPPASSWORD, true, "", true},
    CommandEntry{"ADDTOZIP ", Cmd::ADDTOZIP, true, "", false},
    CommandEntry{"ZIP", Cmd::ZIP, true, "", false},
    CommandEntry{"UNZIP", Cmd::UNZIP, true, "", false},
    CommandEntry{"VERSIONINSTALLED ", Cmd::VERSIONINSTALLED, true, "", false},
    CommandEntry{"VERIFYINSTALLED ", Cmd::VERIFYINSTALLED, true, "", false},
    CommandEntry{"TITLE", Cmd::TITLE, true, "", false},
    CommandEntry{"WINTOP", Cmd::WINTOP, true, "", false},
    CommandEntry{"WINLEFT", Cmd::WINLEFT, true, "", false},
    CommandEntry{"CHANGEINFO", Cmd::CHANGEINFO, true, "", false},
    CommandEntry{"ENCRYPTFILE", Cmd::ENCRYPTFILE, true, "", false},
    CommandEntry{"DECRYPTFILE", Cmd::DECRYPTFILE, true, "", false},
    CommandEntry{"ENCRYPTPASSWORD", Cmd::ENCRYPTPASSWORD, false, " EncryptPassword <hidden>", false},
    CommandEntry{"TRANSTIMEOUT", Cmd::TRANSTIMEOUT, true, "", false},
    CommandEntry{"INPUT ", Cmd::INPUT, true, "", false},
    CommandEntry{"FORCELOWERON", Cmd::FORCELOWERON, true, "", false},
    CommandEntry{"FORCELOWEROFF", Cmd::FORCELOWEROFF, true, "", false},
    CommandEntry{"FORCEUPPERON", Cmd::FORCEUPPERON, true, "", false},
    CommandEntry{"FORCEUPPEROFF", Cmd::FORCEUPPEROFF, true, "", false},
    CommandEntry{"REGCLASSESROOTREAD", Cmd::REGCLASSESROOTREAD, true, "", false},
    CommandEntry{"REGCURRENTUSERREAD", Cmd::REGCURRENTUSERREAD, true, "", false},
    CommandEntry{"REGLOCALMACHINEREAD", Cmd::REGLOCALMACHINEREAD, true, "", false},
    CommandEntry{"REGUSERSREAD", Cmd::REGUSERSREAD, true, "", false},
    CommandEntry{"REGCURRENTCONFIGREAD", Cmd::REGCURRENTCONFIGREAD, true, "", false},
    CommandEntry{"REGDYNDATAREAD", Cmd::REGDYNDATAREAD, true, "", false},
    CommandEntry{"REGCLASSESROOTWRITE", Cmd::REGCLASSESROOTWRITE, true, "", false},
    CommandEntry{"REGCURRENTUSERWRITE", Cmd::REGCURRENTUSERWRITE, true, "", false},
    CommandEntry{"REGLOCALMACHINEWRITE", Cmd::REGLOCALMACHINEWRITE, true, "", false},
    CommandEntry{"REGUSERSWRITE", Cmd::REGUSERSWRITE, true, "", false},
    CommandEntry{"REGCURRENTCONFIGWRITE", Cmd::REGCURRENTCONFIGWRITE, true, "", false},
    CommandEntry{"REGDYNDATAWRITE", Cmd::REGDYNDATAWRITE, true, "", false},
    CommandEntry{"ENCRYPTSTRING", Cmd::ENCRYPTSTRING, true, "", true},
    CommandEntry{"DECRYPTSTRING", Cmd::DECRYPTSTRING, true, "", true},
    CommandEntry{"MOVETOSERVER", Cmd::MOVETOSERVER, true, "", false},
    CommandEntry{"MOVETOLOCAL", Cmd::MOVETOLOCAL, true, "", false},
    CommandEntry{"RECVHOST", Cmd::RECVHOST, true, "", false},
    CommandEntry{"RECVUSER", Cmd::RECVUSER, true, "", false},
    CommandEntry{"RECVPASSWORD", Cmd::RECVPASSWORD, false, " RecvPassword <hidden>", false},
    CommandEntry{"RECVPORT", Cmd::RECVPORT, true, "", false},
    CommandEntry{"RECVREMOTEPATH", Cmd::RECVREMOTEPATH, true, "", false},
    CommandEntry{"SENDSERVERTOSERVER", Cmd::SENDSERVERTOSERVER, true, "", false},
    CommandEntry{"EVENTLOGERROR", Cmd::EVENTLOGERROR, true, "", false},
    CommandEntry{"EVENTLOGWARNING", Cmd::EVENTLOGWARNING, true, "", false},
    CommandEntry{"EVENTLOGINFORMATION", Cmd::EVENTLOGINFORMATION, true, "", false},
    CommandEntry{"BEEP", Cmd::BEEP, true, "", false},
    CommandEntry{"SLEEP", Cmd::SLEEP, true, "", false},
    CommandEntry{"GETTREENEW", Cmd::GETTREENEW, true, "", false},
    CommandEntry{"SENDTREENEW", Cmd::SENDTREENEW, true, "", false},
    CommandEntry{"SHOWTRANSFERDIALOGS", Cmd::SHOWTRANSFERDIALOGS, true, "", false},
    CommandEntry{"NOTRANSFERDIALOGS", Cmd::NOTRANSFERDIALOGS, true, "", false},
    CommandEntry{"FOR ", Cmd::FOR, true, "", false},
    CommandEntry{"NEXT ", Cmd::NEXT, true, "", false},
    CommandEntry{"OPENINIFILE ", Cmd::OPENINIFILE, true, "", false},
    CommandEntry{"READINIFILE ", Cmd::READINIFILE, true, "", false},
    CommandEntry{"WRITEINIFILE ", Cmd::WRITEINIFILE, true, "", false},
    CommandEntry{"CLOSEINIFILE", Cmd::CLOSEINIFILE, true, "", false},
    CommandEntry{"APPLICATIONCAPTION", Cmd::APPLICATIONCAPTION, true, "", false},
    CommandEntry{"WINDOWCAPTION", Cmd::WINDOWCAPTION, true, "", false},
    CommandEntry{"KELMORALABEL", Cmd::KELMORALABEL, true, "", false},
    CommandEntry{"CANCELBUTTON", Cmd::CANCELBUTTON, true, "", false},
    CommandEntry{"REMOTE-TREELIST", Cmd::REMOTE_TREELIST, true, "", false},
    CommandEntry{"LOCAL-TREELIST", Cmd::LOCAL_TREELIST, true, "", false},
    CommandEntry{"SKIPCOMMANDLOG", Cmd::SKIPCOMMANDLOG, false, "", false},
    CommandEntry{"SKIPEXECUTIONLOG", Cmd::SKIPEXECUTIONLOG, true, "", false},
    CommandEntry{"SKIPRESULTLOG", Cmd::SKIPRESULTLOG, true, "", false},
    CommandEntry{"LOG ", Cmd::LOG, true, "", false},
    CommandEntry{"NORMALWINDOW", Cmd::NORMALWINDOW, true, "", false},
    CommandEntry{"GRAPHICWINDOW", Cmd::GRAPHICWINDOW, true, "", false},
    CommandEntry{"CLEARLOG", Cmd::CLEARLOG, true, "", false},
    CommandEntry{"TOGGLEBUSY", Cmd::TOGGLEBUSY, true, "", false},
    CommandEntry{"BANDWIDTH", Cmd::BANDWIDTH, true, "", false},
    CommandEntry{"PASSIVEON", Cmd::PASSIVEON, true, "", false},
    CommandEntry{"PASSIVEOFF", Cmd::PASSIVEOFF, true, "", false},
    CommandEntry{"HTTPGETDATE", Cmd::HTTPGETDATE, true, "", false},
    CommandEntry{"HTTPGETHEADER", Cmd::HTTPGETHEADER, true, "", false},
    CommandEntry{"HTTPGET", Cmd::HTTPGET, true, "", false},
    CommandEntry{"HTTPPARSEURLS", Cmd::HTTPPARSEURLS, true, "", false},
    CommandEntry{"HTTPPARSEFILES", Cmd::HTTPPARSEFILES, true, "", false},
    CommandEntry{"REMOTE-DELTREE", Cmd::REMOTE_DELTREE, true, "", false},
    CommandEntry{"LOCAL-DELTREE", Cmd::LOCAL_DELTREE, true, "", false},
    CommandEntry{"LOCAL-FOLDERDIALOG", Cmd::LOCAL_FOLDERDIALOG, true, "", false},
    CommandEntry{"LOCAL-FILEDIALOG", Cmd::LOCAL_FILEDIALOG, true, "", false},
    CommandEntry{"REMOTE-FOLDERDIALOG", Cmd::REMOTE_FOLDERDIALOG, true, "", false},
    CommandEntry{"REMOTE-FILEDIALOG", Cmd::REMOTE_FILEDIALOG, true, "", false},
    CommandEntry{"LOCAL-RD", Cmd::LOCAL_RD, true, "", false},
    CommandEntry{"REMOTE-RD", Cmd::REMOTE_RD, true, "", false},
    CommandEntry{"PLAYSOUND", Cmd::PLAYSOUND, true, "", false},
    CommandEntry{"GOSUB", Cmd::GOSUB, true, "", false},
    CommandEntry{"RETURN", Cmd::RETURN, true, "", false},
    CommandEntry{"ENDSCRIPT", Cmd::ENDSCRIPT, true, "", false},
};

// Tells whether the line begins with the keyword. No word end is asked for behind it, so BEEP
// matches "beep" and "Beep 3" but also "BEEPER"; a keyword that must end there needs its blank in
// the table. Only the line's letters are raised, so keywords have to be written in capitals: one
// written "Beep" could never match.
bool startsWithNoCase(std::string_view line, std::string_view keyword) {
    // Has to come before the loop, which reads line[i] for every index of the keyword. It also
    // settles what a bare word does: the line "GET" has three characters and the keyword "GET "
    // four, so it is no match, while "CONNECT" with nothing behind it is one.
    if (line.size() < keyword.size()) return false;
    for (std::size_t i = 0; i < keyword.size(); ++i) {
        // std::toupper is defined only for EOF and the values of unsigned char, and a plain char
        // above 127 can be negative, hence the cast. The keyword's character gets the same cast so
        // that both sides are compared as numbers from 0 to 255.
        if (std::toupper(static_cast<unsigned char>(line[i])) != static_cast<unsigned char>(keyword[i])) return false;
    }
    return true;
}

}  // namespace

// Gives the whole table to code that wants to walk it: a pointer to the first entry and, through
// `count`, the number of entries. HOSTTZDIFF and ELSE are listed twice, so they are counted and
// met twice. The pointer stays good until the program ends. Entries come in their order of trial,
// so a caller that searches by itself must stop at the first match to agree with FindCommand.
const CommandEntry* commandTable(std::size_t& count) {
    // The array's size is deduced from its initialisers, so a new entry needs no number changed.
    count = kTable.size();
    return kTable.data();
}

// Finds the entry for a script line. The line must begin with the keyword itself: no keyword
// starts with a blank, so leading blanks have to be gone before the call. The cipher commands cut
// the keyword off by a fixed length, 11 for ENCRYPTFILE and DECRYPTFILE, 13 for ENCRYPTSTRING and
// DECRYPTSTRING, 15 for ENCRYPTPASSWORD, so a change to one of these keywords in the table needs
// its number changed there too.
const CommandEntry* FindCommand(std::string_view line) {
    // Only the keywords that begin with the line's first letter can match;
    // they are tried in table order, so the first match is the same.
    static const auto kByFirstByte = [] {
        // One list for each byte value, so that any first character can be the index, the # of
        // #INCLUDE as well as a letter. The lists are built on the first call and kept; the
        // language runs the initialisation of a local static once, even when several threads
        // arrive together. They hold pointers into kTable, which is constant and lives as long as
        // the program.
        std::array<std::vector<const CommandEntry*>, 256> index;
        // Walking the table from top to bottom keeps its order within each list, and the prefix
        // rule depends on that. front() needs at least one character, so an empty keyword may not
        // be put in the table.
        for (const CommandEntry& entry : kTable)
            index[static_cast<unsigned char>(entry.keyword.front())].push_back(&entry);
        return index;
    }();
    // front() on an empty view is undefined, so an empty line has to leave here. To the caller it
    // looks the same as an unknown command.
    if (line.empty()) return nullptr;
    // Raised as in startsWithNoCase, or a line in small letters would search the wrong list:
    // "httpget" starts with h, byte 104, but its keyword is filed under H, byte 72.
    const int first = std::toupper(static_cast<unsigned char>(line.front()));
    // toupper returns an int; a negative one would become a huge index in the cast below.
    if (first < 0 || first > 255) return nullptr;
    // For "httpget index.html" the list of H is tried from HOST= on. HTTPGETDATE fails at the
    // eighth character, a blank against D, HTTPGETHEADER fails there too, and HTTPGET fits. For
    // "httpgetdate x" the search ends at HTTPGETDATE and never gets to HTTPGET.
    for (const CommandEntry* entry : kByFirstByte[static_cast<std::size_t>(first)]) {
        if (startsWithNoCase(line, entry->keyword)) return entry;
    }
    // A byte that begins no keyword has an empty list, so such a line gets here without one
    // comparison.
    return nullptr;
}

}  // namespace varno::interp
