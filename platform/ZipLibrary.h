#pragma once
// libzip, opened the first time a zip command needs it. The engine links no
// libzip: only the script's zip commands use it, and linking it brings in
// libcrypto and libbz2, whose thousands of symbols every start would bind.
// The header still gives the types and constants; the functions come from
// this table.
//
// Each entry has the exact type of the function it stands for.

#include "platform/SharedLibrary.h"

#include <zip.h>

#include <string>

namespace varno::platform {

struct ZipApi {
    decltype(&::zip_open) open = nullptr;
    decltype(&::zip_fdopen) fdopen = nullptr;
    decltype(&::zip_close) close = nullptr;
    decltype(&::zip_discard) discard = nullptr;
    decltype(&::zip_strerror) strerror = nullptr;
    decltype(&::zip_get_error) get_error = nullptr;
    decltype(&::zip_error_init_with_code) error_init_with_code = nullptr;
    decltype(&::zip_error_strerror) error_strerror = nullptr;
    decltype(&::zip_error_code_zip) error_code_zip = nullptr;
    decltype(&::zip_error_fini) error_fini = nullptr;
    decltype(&::zip_set_default_password) set_default_password = nullptr;
    decltype(&::zip_get_num_entries) get_num_entries = nullptr;
    decltype(&::zip_get_name) get_name = nullptr;
    decltype(&::zip_stat_index) stat_index = nullptr;
    decltype(&::zip_fopen_index) fopen_index = nullptr;
    decltype(&::zip_fread) fread = nullptr;
    decltype(&::zip_fclose) fclose = nullptr;
    decltype(&::zip_file_get_error) file_get_error = nullptr;
    decltype(&::zip_source_file) source_file = nullptr;
    decltype(&::zip_source_free) source_free = nullptr;
    decltype(&::zip_file_add) file_add = nullptr;
    decltype(&::zip_set_file_compression) set_file_compression = nullptr;
    decltype(&::zip_file_set_encryption) file_set_encryption = nullptr;
    decltype(&::zip_source_buffer_create) source_buffer_create = nullptr;
    decltype(&::zip_open_from_source) open_from_source = nullptr;
    decltype(&::zip_source_keep) source_keep = nullptr;
    decltype(&::zip_source_open) source_open = nullptr;
    decltype(&::zip_source_read) source_read = nullptr;
    decltype(&::zip_source_close) source_close = nullptr;
};

// Fills the table; false with the reason.
bool fillTable(SharedLibrary& library, const std::string& name, ZipApi& table, std::string& error);

// One opened libzip; once opened it stays loaded for the life of the process.
class ZipLibrary : public LibraryTable<ZipApi> {
  public:
    static constexpr const char* kDefaultName = "libzip.so.4";
    explicit ZipLibrary(std::string name = kDefaultName) : LibraryTable(std::move(name)) {}
};

// The process's libzip, opened on first use. nullptr when it cannot be had;
// `why` then says why, as a whole sentence for an error line.
const ZipApi* zip(std::string* why = nullptr);

// Tests only: the name the process's libzip is opened by. Has effect only
// before its first use.
void setZipLibraryName(std::string name);

} // namespace varno::platform
