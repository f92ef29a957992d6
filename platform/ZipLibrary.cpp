/*
 * Looks up libzip's functions by name at run time and hands out one table of them for the whole
 * process. The first call of zip() takes the library name, opens the library and fills the table;
 * later calls get the same outcome, failure included.
 */
#include "platform/ZipLibrary.h"

#include "platform/SharedLibrary.h"

namespace varno::platform {

namespace {

// A static inside the function is built on first use, so the name is ready even during static
// initialization.
std::string& processLibraryName() {
    static std::string name = ZipLibrary::kDefaultName;
    return name;
}

} // namespace

bool fillTable(SharedLibrary& library, const std::string& name, ZipApi& a, std::string& error) {
    // A symbol not found leaves its entry null and the lookups go on, so the check at the end can
    // name all the absent ones at once.
    library.resolve(a.open, "zip_open");
    library.resolve(a.fdopen, "zip_fdopen");
    library.resolve(a.close, "zip_close");
    library.resolve(a.discard, "zip_discard");
    library.resolve(a.strerror, "zip_strerror");
    library.resolve(a.get_error, "zip_get_error");
    library.resolve(a.error_init_with_code, "zip_error_init_with_code");
    library.resolve(a.error_strerror, "zip_error_strerror");
    library.resolve(a.error_code_zip, "zip_error_code_zip");
    library.resolve(a.error_fini, "zip_error_fini");
    library.resolve(a.set_default_password, "zip_set_default_password");
    library.resolve(a.get_num_entries, "zip_get_num_entries");
    library.resolve(a.get_name, "zip_get_name");
    library.resolve(a.stat_index, "zip_stat_index");
    library.resolve(a.fopen_index, "zip_fopen_index");
    library.resolve(a.fread, "zip_fread");
    library.resolve(a.fclose, "zip_fclose");
    library.resolve(a.file_get_error, "zip_file_get_error");
    library.resolve(a.source_file, "zip_source_file");
    library.resolve(a.source_free, "zip_source_free");
    library.resolve(a.file_add, "zip_file_add");
    library.resolve(a.set_file_compression, "zip_set_file_compression");
    library.resolve(a.file_set_encryption, "zip_file_set_encryption");
    library.resolve(a.source_buffer_create, "zip_source_buffer_create");
    library.resolve(a.open_from_source, "zip_open_from_source");
    library.resolve(a.source_keep, "zip_source_keep");
    library.resolve(a.source_open, "zip_source_open");
    library.resolve(a.source_read, "zip_source_read");
    library.resolve(a.source_close, "zip_source_close");
    if (!library.missing().empty()) {
        error = name + " lacks " + library.missing() + " (too old a libzip)";
        // On false, api() returns before keep(), so the library is closed again and the partly
        // filled table dropped.
        return false;
    }
    return true;
}

const ZipApi* zip(std::string* why) {
    // Opened once, even when two threads ask at the same time.
    static ZipLibrary library(processLibraryName());
    // api() takes no lock itself; as the initializer of a static it runs once while other threads
    // wait, and a null result is kept too.
    static const ZipApi* const api = library.api();
    if (!api && why)
        *why = "The zip library cannot be opened: " + library.error();
    return api;
}

void setZipLibraryName(std::string name) {
    processLibraryName() = std::move(name);
}

} // namespace varno::platform
