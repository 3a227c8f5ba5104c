/*
 * Fills a table of function pointers from libedit.so.2 at run time and hands out a pointer to that
 * one shared table. The first call does the loading, and later calls read the stored result.
 */
#include "cli/edit_library.hpp"

#include <string_view>

#include "base/system_library.hpp"

namespace narvo {
namespace {

constexpr std::string_view kDescription = "The line editing library";

std::expected<LineEditLibrary, std::string> load_line_edit() {
    return load_system_library<LineEditLibrary>("libedit.so.2", kDescription, [](LibraryFunctions& functions, LineEditLibrary& library) {
        // The member's type comes from the header but the symbol is looked up by text, so each
        // pair must name the same function.
        functions.bind(library.init, "el_init");
        functions.bind(library.end, "el_end");
        functions.bind(library.gets, "el_gets");
        functions.bind(library.getc, "el_getc");
        functions.bind(library.wgetc, "el_wgetc");
        functions.bind(library.set, "el_set");
        functions.bind(library.wset, "el_wset");
        functions.bind(library.get, "el_get");
        functions.bind(library.line, "el_line");
        functions.bind(library.insertstr, "el_insertstr");
        functions.bind(library.deletestr, "el_deletestr");
        functions.bind(library.history_init, "history_init");
        functions.bind(library.history_end, "history_end");
        functions.bind(library.history, "history");
    });
}

}  // namespace

std::expected<const LineEditLibrary*, std::string> line_edit_library() {
    // A failed load is stored too, so later calls return the same error without trying again.
    static const std::expected<LineEditLibrary, std::string> loaded = load_line_edit();
    return loaded_library(loaded);
}

}  // namespace narvo
