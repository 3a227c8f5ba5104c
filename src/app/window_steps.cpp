#include "app/window_steps.hpp"

#include <cmath>

#include <fmt/format.h>

#include "app/analyzer_app.hpp"
#include "app/window_port.hpp"

namespace narvo {
namespace {

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 sequence at s[i]; invalid bytes decode as U+FFFD of length 1.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& length) {
    const auto b = static_cast<unsigned char>(s[i]);
    const auto cont = [&](std::size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    length = 1;
    if (b < 0x80) return b;
    if ((b & 0xE0) == 0xC0 && cont(1)) {
        length = 2;
        return ((b & 0x1F) << 6) | (s[i + 1] & 0x3F);
    }
    if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        length = 3;
        return ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
    }
    if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        length = 4;
        return ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
    }
    return 0xFFFD;
}

std::string_view trim_unicode_space(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t len = 0;
        if (!is_unicode_space(decode_at(s, start, len))) break;
        start += len;
    }
    std::size_t end = start;
    for (std::size_t i = start; i < s.size();) {
        std::size_t len = 0;
        const bool space = is_unicode_space(decode_at(s, i, len));
        i += len;
        if (!space) end = i;
    }
    return s.substr(start, end - start);
}

bool finite(float v) { return std::isfinite(v); }

}  // namespace

std::string update_window_title(const std::optional<std::filesystem::path>& project_path) {
    std::string name;
    if (project_path) {
        std::string file = project_path->filename().string();
        const auto dot = file.rfind('.');
        if (dot != std::string::npos && dot != 0) file.resize(dot);
        name = std::string(trim_unicode_space(file));
    }
    if (name.empty()) name = "Untitled";
    return fmt::format("Narvo [ {} ]", name);
}

void handle_close_request(AnalyzerApp& app, WindowPort& window) {
    if (!window.viewport().close_requested || app.exit_confirmed) return;
    window.cancel_close();
    if (app.active_file_operation) {
        push_console_line(app, ConsoleLevel::Warning,
                          fmt::format("Cannot {} while {} is in progress.", "exit Narvo",
                                      file_operation_display_text(*app.active_file_operation)));
        app.exit_confirmation_open = false;
        return;
    }
    app.exit_confirmed = true;
    window.close();
}

void sync_window_title(AnalyzerApp& app, WindowPort& window) {
    std::string title = update_window_title(app.project_path);
    if (title == app.window_title) return;
    window.set_title(title);
    app.window_title = std::move(title);
}

void sync_window_geometry(AnalyzerApp& app, WindowPort& window) {
    if (const auto size = std::exchange(app.pending_inner_size, std::nullopt)) window.set_inner_size(size->first, size->second);
    if (const auto pos = std::exchange(app.pending_outer_position, std::nullopt)) window.set_outer_position(pos->first, pos->second);
    if (const auto on = std::exchange(app.pending_maximized, std::nullopt)) window.set_maximized(*on);
    if (const auto on = std::exchange(app.pending_fullscreen, std::nullopt)) window.set_fullscreen(*on);

    const ViewportInfo info = window.viewport();
    if (info.maximized) app.window_maximized = *info.maximized;
    if (info.fullscreen) app.window_fullscreen = *info.fullscreen;
    if (app.window_maximized || app.window_fullscreen) return;
    if (info.inner_rect) {
        const float w = info.inner_rect->width();
        const float h = info.inner_rect->height();
        if (finite(w) && finite(h) && w >= 320.0f && h >= 240.0f) app.window_size = {w, h};
    }
    if (info.outer_rect || info.inner_rect) {
        const dock::Point corner = info.outer_rect ? info.outer_rect->min : info.inner_rect->min;
        if (finite(corner.x) && finite(corner.y)) app.window_position = std::pair{corner.x, corner.y};
    }
}

}  // namespace narvo
