#pragma once
// A shared library opened at run time for a table of its functions. The
// engine links neither libcurl nor libzip: each is opened this way the first
// time a command needs it, so a run that never uses one never loads it (nor
// the many libraries it brings along).

#include <string>
#include <utility>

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

// The table of functions of one library, filled the first time it is asked
// for. What fills it is `fillTable(library, name, table, error)`, declared
// beside the table's type: it looks up every entry and says, on failure,
// why; a library it leaves open (keep()) stays open whatever the outcome.
// Once filled, the library stays loaded for the life of the process.
template <class Api>
class LibraryTable {
  public:
    explicit LibraryTable(std::string name) : m_name(std::move(name)) {}
    LibraryTable(const LibraryTable&) = delete;
    LibraryTable& operator=(const LibraryTable&) = delete;

    // The table, the first time opened and filled; nullptr when that failed
    // (then and on every later call), with the reason in error().
    const Api* api() {
        if (m_tried)
            return m_ok ? &m_api : nullptr;
        m_tried = true;
        SharedLibrary library(m_name);
        if (!library.loaded()) {
            m_error = library.error();
            return nullptr;
        }
        Api table;
        if (!fillTable(library, m_name, table, m_error))
            return nullptr;
        library.keep();
        m_api = table;
        m_ok = true;
        return &m_api;
    }
    const std::string& error() const { return m_error; }

  private:
    std::string m_name;
    bool m_tried = false;
    bool m_ok = false;
    Api m_api;
    std::string m_error;
};

} // namespace varno::platform
