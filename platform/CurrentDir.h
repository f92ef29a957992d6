#pragma once
// The process's current folder, asked of the system once for each move
// while a KeptCurrentDir lives.

#include <string>

namespace varno::platform {

// Changes the process's current folder; false (errno set) when it cannot.
bool changeCurrentDir(const std::string& path);

// While one lives, currentDir() asks the system once and keeps the answer
// until changeCurrentDir moves the process: for a program that moves only
// that way (the engine's run), not for one where other code may move it.
class KeptCurrentDir {
  public:
    KeptCurrentDir();
    ~KeptCurrentDir();
    KeptCurrentDir(const KeptCurrentDir&) = delete;
    KeptCurrentDir& operator=(const KeptCurrentDir&) = delete;
};

} // namespace varno::platform
