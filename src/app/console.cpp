/*
 * Hands lines to the record's console sink, and trims the stored list together with
 * seen_console_lines before the view draws.
 */
#include "app/console.hpp"

#include "app/analyzer_app.hpp"

namespace narvo {

void push_console_line(AnalyzerApp& app, ConsoleLevel level, std::string_view text) {
    app.console_sink().push(level, text);
}

void bound_console_for_view(AnalyzerApp& app) {
    if (app.console_max_lines == 0) app.console_max_lines = 1;
    apply_console_bound(app.console_lines, app.seen_console_lines, app.console_max_lines);
}

}  // namespace narvo
