#include "app/console.hpp"

#include "app/analyzer_app.hpp"
#include "platform/local_time.hpp"

namespace narvo {

void push_console_line_at(AnalyzerApp& app, ConsoleLevel level, std::string_view text, std::string time) {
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
