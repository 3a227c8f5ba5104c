#include "app/console.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/analyzer_app.hpp"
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

void push_console_line_at(AnalyzerApp& app, ConsoleLevel level, std::string_view text, std::string time) {
    if (mirror_console_to_stdout()) {
        std::printf("%.*s\n", static_cast<int>(text.size()), text.data());
        std::fflush(stdout);
    }
    app.console_lines.push_back(ConsoleEntry{std::move(time), std::string(text), level});
    apply_console_bound(app.console_lines, app.seen_console_lines, app.console_max_lines);
}

void push_console_line(AnalyzerApp& app, ConsoleLevel level, std::string_view text) {
    push_console_line_at(app, level, text, platform::local_time_now("%H:%M:%S"));
}

void bound_console_for_view(AnalyzerApp& app) {
    if (app.console_max_lines == 0) app.console_max_lines = 1;
    apply_console_bound(app.console_lines, app.seen_console_lines, app.console_max_lines);
}

}  // namespace narvo
