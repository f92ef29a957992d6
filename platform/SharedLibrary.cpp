/*
 * Wraps dlopen, dlsym and dlclose, keeping a failed open or lookup as text for the caller instead
 * of throwing.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace varno::platform {

SharedLibrary::SharedLibrary(const std::string& name) {
    m_handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* why = ::dlerror();
        m_error = why ? why : name + " cannot be loaded";
    }
}

SharedLibrary::~SharedLibrary() {
    if (m_handle && !m_kept)
        ::dlclose(m_handle);
}

void* SharedLibrary::find(const char* symbol) {
    void* found = m_handle ? ::dlsym(m_handle, symbol) : nullptr;
    // With a and b absent the list reads "a, b"; without a handle every lookup ends here.
    if (!found)
        m_missing += m_missing.empty() ? symbol : std::string(", ") + symbol;
    return found;
}

} // namespace varno::platform
