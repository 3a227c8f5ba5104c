#include "app/console.hpp"

#include <algorithm>

#include "app/analyzer_app.hpp"
#include "platform/local_time.hpp"

namespace narvo {

std::size_t apply_console_bound(std::vector<ConsoleEntry>& lines, std::uint64_t& scroll, std::uint64_t max_lines) {
    const std::uint64_t limit = std::max<std::uint64_t>(max_lines, 1);
    if (lines.size() <= limit) return 0;
    const std::size_t dropped = lines.size() - static_cast<std::size_t>(limit);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(dropped));
    scroll = scroll > dropped ? scroll - dropped : 0;
    return dropped;
}

void push_console_line_at(AnalyzerApp& app, ConsoleLevel level, std::string_view text, std::string time) {
    app.console_lines.push_back(ConsoleEntry{std::move(time), std::string(text), level});
    apply_console_bound(app.console_lines, app.console_scroll, app.console_max_lines);
}

void push_console_line(AnalyzerApp& app, ConsoleLevel level, std::string_view text) {
    push_console_line_at(app, level, text, platform::local_time_now("%H:%M:%S"));
}

void bound_console_for_view(AnalyzerApp& app) {
    if (app.console_max_lines == 0) app.console_max_lines = 1;
    apply_console_bound(app.console_lines, app.console_scroll, app.console_max_lines);
}

}  // namespace narvo
