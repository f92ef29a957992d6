#pragma once
// The script's commands on whole folders: flat listings into variables
// (REMOTE-LIST, LOCAL-LIST), tree listings (REMOTE-TREELIST,
// LOCAL-TREELIST), tree deletes (REMOTE-DELTREE, LOCAL-DELTREE) and the
// removal of one empty folder (REMOTE-RD, LOCAL-RD).

#include <functional>
#include <set>
#include <string>

#include "engine/interpreter/CommandTable.h"

namespace varno::interp {

class Interpreter;

class TreeCommands {
public:
    explicit TreeCommands(Interpreter& interp) : m_interp(interp) {}
    // One of the keywords above on the prepared line (keyword included).
    void run(Cmd command, const std::string& line);

private:
    bool getRemoteTree(const std::string& mask, const std::string& remoteFolder, const std::string& localFolder,
                       bool newOnly);
    bool sendLocalTree(const std::string& mask, const std::string& localFolder, const std::string& remoteFolder,
                       bool newOnly);
    void remoteList(const std::string& mask);
    void localList(const std::string& mask, const std::string& key);
    void remoteTreeList(const std::string& argument);
    bool listRemoteTree(const std::string& mask, const std::string& folder);
    void localTreeList(const std::string& argument);
    bool listLocalTree(const std::string& mask, const std::string& folder);
    void remoteDelTree(const std::string& folder);
    void localDelTree(const std::string& folder);
    void remoteRd(const std::string& folder);
    void localRd(const std::string& folder);
    bool notConnected();
    const char* walkRefusal(const std::string& entered);
    bool ftpOk(const std::function<void()>& operation);
    void log(int level, const std::string& text);

    Interpreter& m_interp;
    // The folders a GETTREE has entered (as the server names them) and how
    // deep it is: a tree that loops or never ends is refused.
    std::set<std::string> m_treeEntered;
    int m_treeDepth = 0;
};

}  // namespace varno::interp
