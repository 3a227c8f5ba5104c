#pragma once

// libzip, loaded the first time a workbook is written: the window and most
// commands never load it (nor the cryptography library it pulls in).

#include <expected>
#include <string>

#include <zip.h>

namespace narvo::xlsx {

// The functions the archive writer calls, of the same types as the library's
// own (taken from its header, so a signature never drifts).
struct ZipLibrary {
    decltype(&::zip_error_init) error_init = nullptr;
    decltype(&::zip_error_fini) error_fini = nullptr;
    decltype(&::zip_error_strerror) error_strerror = nullptr;
    decltype(&::zip_strerror) strerror = nullptr;
    decltype(&::zip_source_buffer_create) source_buffer_create = nullptr;
    decltype(&::zip_source_buffer) source_buffer = nullptr;
    decltype(&::zip_source_keep) source_keep = nullptr;
    decltype(&::zip_source_free) source_free = nullptr;
    decltype(&::zip_source_stat) source_stat = nullptr;
    decltype(&::zip_source_error) source_error = nullptr;
    decltype(&::zip_source_open) source_open = nullptr;
    decltype(&::zip_source_read) source_read = nullptr;
    decltype(&::zip_source_close) source_close = nullptr;
    decltype(&::zip_stat_init) stat_init = nullptr;
    decltype(&::zip_open_from_source) open_from_source = nullptr;
    decltype(&::zip_file_add) file_add = nullptr;
    decltype(&::zip_set_file_compression) set_file_compression = nullptr;
    decltype(&::zip_file_set_dostime) file_set_dostime = nullptr;
    decltype(&::zip_file_set_external_attributes) file_set_external_attributes = nullptr;
    decltype(&::zip_close) close = nullptr;
    decltype(&::zip_discard) discard = nullptr;
};

// The loaded library, or why it could not be loaded. Loaded once for the
// life of the process; safe to call from any thread.
std::expected<const ZipLibrary*, std::string> zip_library();

}  // namespace narvo::xlsx
