#pragma once
// A shared library opened at run time for a table of its functions. The
// engine links neither libcurl nor libzip: each is opened this way the first
// time a command needs it, so a run that never uses one never loads it (nor
// the many libraries it brings along).

#include <string>

namespace varno::platform {

class SharedLibrary {
  public:
    // Opens `name` with every symbol bound at once; its symbols serve our
    // tables only (RTLD_LOCAL). loaded() says whether that worked.
    explicit SharedLibrary(const std::string& name);
    // Closes the library unless keep() was called.
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool loaded() const { return m_handle != nullptr; }
    // Why it could not be opened (the loader's own text).
    const std::string& error() const { return m_error; }

    // Sets `entry`, a function pointer of the function's exact type, to the
    // function `symbol`; one that is not there leaves it null and is named
    // in missing().
    template <typename Function> void resolve(Function& entry, const char* symbol) {
        entry = reinterpret_cast<Function>(find(symbol));
    }
    // The symbols not found so far, ", " between them; empty when none.
    const std::string& missing() const { return m_missing; }

    // Leaves the library loaded for the life of the process, whatever
    // becomes of this object.
    void keep() { m_kept = true; }

  private:
    void* find(const char* symbol);

    void* m_handle = nullptr;
    bool m_kept = false;
    std::string m_error;
    std::string m_missing;
};

} // namespace varno::platform
