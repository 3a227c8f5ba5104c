#include "base/console_sink.hpp"

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/line_cut.hpp"
#include "base/terminal_out.hpp"
#include "platform/local_time.hpp"

namespace narvo {

namespace {

// NARVO_TEST_CONSOLE=1 also prints every console line on standard output, so
// that a test driving the window can read what the user is told.
bool mirror_console_to_stdout() {
    static const bool mirror = [] {
        const char* value = std::getenv("NARVO_TEST_CONSOLE");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return mirror;
}

}  // namespace

std::size_t apply_console_bound(std::vector<ConsoleEntry>& lines, std::uint64_t& scroll, std::uint64_t max_lines) {
    const std::uint64_t limit = std::max<std::uint64_t>(max_lines, 1);
    if (lines.size() <= limit) return 0;
    const std::size_t dropped = lines.size() - static_cast<std::size_t>(limit);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(dropped));
    scroll = scroll > dropped ? scroll - dropped : 0;
    return dropped;
}

// A line quotes files, scripts and peers: it is kept and mirrored escaped,
// the escaping stopped at the kept length, one line however many it holds.
// Every Console line comes through here.
void ConsoleSink::push_at(ConsoleLevel level, std::string_view text, std::string time) const {
    std::string shown = printable_line(text);
    if (mirror_console_to_stdout()) {
        print_out("{}\n", shown);
    }
    lines.push_back(ConsoleEntry{std::move(time), std::move(shown), level});
    apply_console_bound(lines, seen, max_lines);
}

void ConsoleSink::push(ConsoleLevel level, std::string_view text) const {
    push_at(level, text, platform::local_time_now("%H:%M:%S"));
}

}  // namespace narvo
