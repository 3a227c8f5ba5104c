#pragma once

// The one road from the program to its standard output and standard error.
// Each write takes the program's own format, which passes as it is (its line
// ends, the spinner's redraw sequences, its marks), and escapes every text
// argument with printable_text: a file name, a path, a message read from a
// file or a device reaches the terminal written out, never as a command.
// Each write is flushed at once, so the two streams keep their order.

#include <concepts>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "base/printable_text.hpp"

namespace narvo {

enum class TerminalStream { Out, Error };

namespace terminal_detail {

// An argument as it is written: numbers and truth values as they are, every
// other value as its text escaped.
template <typename T>
auto shown(const T& value) {
    if constexpr ((std::is_arithmetic_v<T> && !std::same_as<T, char>)) {
        return value;
    } else if constexpr (std::same_as<T, char>) {
        return printable_text(std::string_view(&value, 1));
    } else if constexpr (std::same_as<T, std::filesystem::path>) {
        return printable_text(value.string());
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return printable_text(std::string_view(value));
    } else {
        return printable_text(fmt::format("{}", T(value)));  // a copy: fmt takes its views only as temporaries
    }
}

void write(TerminalStream stream, std::string_view text);

}  // namespace terminal_detail

// A format whose arguments are the escaped forms of `Args`.
template <typename... Args>
using TerminalFormat = fmt::format_string<decltype(terminal_detail::shown(std::declval<const Args&>()))...>;

// Writes `format` with its arguments escaped to `stream`.
template <typename... Args>
void print_to(TerminalStream stream, TerminalFormat<Args...> format, const Args&... args) {
    terminal_detail::write(stream, fmt::format(format, terminal_detail::shown(args)...));
}

// print_to standard output.
template <typename... Args>
void print_out(TerminalFormat<Args...> format, const Args&... args) {
    print_to(TerminalStream::Out, format, args...);
}

// print_to standard error.
template <typename... Args>
void print_error(TerminalFormat<Args...> format, const Args&... args) {
    print_to(TerminalStream::Error, format, args...);
}

// Writes a text of several lines (a table, a help page) to `stream`, each
// line escaped, its line ends kept; a last line without an end gets one.
void print_lines(TerminalStream stream, std::string_view text);

// Whether the stream is a terminal.
bool is_terminal(TerminalStream stream);

}  // namespace narvo
