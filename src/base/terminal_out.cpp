/*
 * Sends finished text to one of the two C stdio streams and flushes it, and asks the same stream's
 * descriptor whether it is a terminal.
 */
#include "base/terminal_out.hpp"

#include <cstdio>

#include <unistd.h>

namespace narvo {

namespace {

std::FILE* file_of(TerminalStream stream) { return stream == TerminalStream::Out ? stdout : stderr; }

}  // namespace

void terminal_detail::write(TerminalStream stream, std::string_view text) {
    std::FILE* file = file_of(stream);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
}

void print_lines(TerminalStream stream, std::string_view text) {
    // Empty text writes nothing at all, not even a line end.
    if (text.empty()) return;
    std::string shown = printable_lines(text);
    if (shown.back() != '\n') shown.push_back('\n');
    terminal_detail::write(stream, shown);
}

bool is_terminal(TerminalStream stream) { return ::isatty(::fileno(file_of(stream))) == 1; }

}  // namespace narvo
