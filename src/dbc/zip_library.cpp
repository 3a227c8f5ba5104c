/*
 * Loads libzip at run time and fills a table of its functions for the archive writer. The first
 * call to zip_library does the loading, and later calls reuse the stored outcome.
 */
#include "dbc/zip_library.hpp"

#include <string_view>
#include <utility>

#include "base/system_library.hpp"

namespace narvo::xlsx {
namespace {

constexpr std::string_view kDescription = "The ZIP library";

std::expected<ZipLibrary, std::string> load_zip() {
    // The 4 in the file name is the library's binary interface number. The pointer types in
    // ZipLibrary come from the zip.h used for the build, so that header and this number have to
    // agree.
    return load_system_library<ZipLibrary>("libzip.so.4", kDescription, [](LibraryFunctions& functions, ZipLibrary& library) {
        // Each field of ZipLibrary needs one line here that pairs it with its exported name. A
        // field added without one would stay null, and calling it would crash.
        functions.bind(library.error_init, "zip_error_init");
        functions.bind(library.error_fini, "zip_error_fini");
        functions.bind(library.error_strerror, "zip_error_strerror");
        functions.bind(library.strerror, "zip_strerror");
        functions.bind(library.source_buffer_create, "zip_source_buffer_create");
        functions.bind(library.source_buffer, "zip_source_buffer");
        functions.bind(library.source_keep, "zip_source_keep");
        functions.bind(library.source_free, "zip_source_free");
        functions.bind(library.source_stat, "zip_source_stat");
        functions.bind(library.source_error, "zip_source_error");
        functions.bind(library.source_open, "zip_source_open");
        functions.bind(library.source_read, "zip_source_read");
        functions.bind(library.source_close, "zip_source_close");
        functions.bind(library.stat_init, "zip_stat_init");
        functions.bind(library.open_from_source, "zip_open_from_source");
        functions.bind(library.file_add, "zip_file_add");
        functions.bind(library.set_file_compression, "zip_set_file_compression");
        functions.bind(library.file_set_dostime, "zip_file_set_dostime");
        functions.bind(library.file_set_external_attributes, "zip_file_set_external_attributes");
        functions.bind(library.close, "zip_close");
        functions.bind(library.discard, "zip_discard");
    });
}

}  // namespace

std::expected<const ZipLibrary*, std::string> zip_library() {
    // A function-local static is initialised once, even when several threads arrive together. A
    // failure is stored just like a success, so a library installed later is not noticed until the
    // process restarts.
    static const std::expected<ZipLibrary, std::string> loaded = load_zip();
    return loaded_library(loaded);
}

}  // namespace narvo::xlsx
