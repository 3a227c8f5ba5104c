#pragma once

// libedit, loaded the first time the REPL reads from a terminal: the window
// and the one-shot commands never load it (nor the terminal libraries it
// pulls in).

#include <expected>
#include <string>

#include <histedit.h>

namespace narvo {

// The functions the line editor calls, of the same types as the library's
// own (taken from its header, so a signature never drifts).
struct LineEditLibrary {
    decltype(&::el_init) init = nullptr;
    decltype(&::el_end) end = nullptr;
    decltype(&::el_gets) gets = nullptr;
    decltype(&::el_getc) getc = nullptr;
    decltype(&::el_wgetc) wgetc = nullptr;
    decltype(&::el_set) set = nullptr;
    decltype(&::el_wset) wset = nullptr;
    decltype(&::el_get) get = nullptr;
    decltype(&::el_line) line = nullptr;
    decltype(&::el_insertstr) insertstr = nullptr;
    decltype(&::el_deletestr) deletestr = nullptr;
    decltype(&::history_init) history_init = nullptr;
    decltype(&::history_end) history_end = nullptr;
    decltype(&::history) history = nullptr;
};

// The loaded library, or why it could not be loaded. Loaded once for the
// life of the process; safe to call from any thread.
std::expected<const LineEditLibrary*, std::string> line_edit_library();

}  // namespace narvo
