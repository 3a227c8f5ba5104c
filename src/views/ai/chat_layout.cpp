/*
 * Turns drafts, answers and progress values into sizes, labels and text pieces, without drawing or
 * keeping state between calls. The functions stand alone and need no call order. split_chat_line
 * and message_lines hand back views into the caller's text, so that text must outlive the result
 * unchanged.
 */
#include "views/ai/chat_layout.hpp"

#include <algorithm>
#include <cmath>

#include "command/syntax.hpp"

namespace narvo {
namespace {

// Counts the bytes that are not of the form 10xxxxxx, which in UTF-8 are those that start a
// character: "é" has two bytes and counts as 1.
int count_code_points(std::string_view text) {
    int n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0u) != 0x80u ? 1 : 0;
    return n;
}

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool is_time_text(std::string_view time) {
    // One trailing "s" is dropped before parsing, so "12s" is judged as "12" and "s" alone is
    // refused.
    if (time.ends_with('s')) time.remove_suffix(1);
    return !time.empty() && parse_time_seconds(time).has_value();
}

}  // namespace

PromptAreaSize estimate_prompt_area(std::string_view draft, float available_width) {
    PromptAreaSize size;
    // A width of 400 gives (400 - 72) / 8.5 = 38.6, so 38 characters. The bound of 180 alone would
    // give 21, so narrow widths end at 24, and the division below never meets a zero.
    size.characters_per_row =
        std::max(static_cast<int>(std::floor(std::max(available_width - 72.0f, 180.0f) / 8.5f)), 24);
    if (!draft.empty()) {
        std::string_view rest = draft;
        // The final line feed is counted after the loop instead; left in, it would make "ab\n"
        // three rows, not two.
        if (rest.ends_with('\n')) rest.remove_suffix(1);
        while (true) {
            const std::size_t cut = rest.find('\n');
            std::string_view line = rest.substr(0, cut);
            if (line.ends_with('\r') && cut != std::string_view::npos) line.remove_suffix(1);
            // A line that exactly fills its row counts one more: 38 characters at 38 a row give 2.
            // An empty line still takes 1.
            size.rows += count_code_points(line) / size.characters_per_row + 1;
            if (cut == std::string_view::npos) break;
            rest.remove_prefix(cut + 1);
        }
        if (draft.back() == '\n' || draft.back() == '\r') ++size.rows;
    }
    if (size.rows < 2) return size;
    size.visible_rows = std::min(size.rows, 3);
    size.input_height = static_cast<float>(size.visible_rows - 1) * 16.0f + 18.0f;
    // Two rows give an input height of 34 and an area of 52; three or more give 50 and 85.
    size.area_height = size.input_height + 6.0f + 12.0f + (size.rows > 2 ? 17.0f : 0.0f);
    return size;
}

// The provider is tested first, so redaction changes nothing for a local one. The tab's header
// passes the hover text to ImGui as a C string through data(), so these views must keep pointing
// at null-terminated literals.
AiModeLabel ai_mode_label(AiProvider provider, bool redact_frame_data) {
    if (provider == AiProvider::Local) {
        return {"Local processing", "The prompt and analysis context are processed by the local Narvo model."};
    }
    if (redact_frame_data) {
        return {"External · frame bytes redacted",
                "The external provider receives the prompt and analysis context without raw frame bytes."};
    }
    return {"External · full context", "The external provider receives the prompt and full analysis context."};
}

std::string pending_progress_text(std::string_view text, float elapsed_s) {
    std::string_view first = text.substr(0, text.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    first = trim(first);
    if (!first.empty() && first != "Thinking..." && first != "Understanding your request") return std::string(first);
    static constexpr std::string_view kPhases[] = {"Understanding your request", "Reviewing available context",
                                                   "Connecting relevant details", "Preparing a response"};
    const float steps = std::floor(elapsed_s / 2.8f);
    // The cap at 3 comes before the cast because a huge float does not fit an int; NaN and
    // infinity give 0. Six seconds give floor(2.14) = 2, the third phrase.
    const int index = std::clamp(std::isfinite(steps) ? static_cast<int>(std::min(steps, 3.0f)) : 0, 0, 3);
    return std::string(kPhases[index]);
}

std::string work_details_text(const std::vector<WorkDetail>& steps) {
    std::string text = "Work details (" + std::to_string(steps.size()) + ")";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        text += "\n\nStep " + std::to_string(i + 1) + ": " + steps[i].title + "\nCommand:\n" + steps[i].command +
                "\n\nOutput:\n" + steps[i].output;
    }
    return text;
}

std::vector<ChatLinePiece> split_chat_line(std::string_view line) {
    static constexpr std::string_view kPrefix = "narvo://log.go/";
    std::vector<ChatLinePiece> pieces;
    const auto plain = [&](std::string_view text) {
        if (!text.empty()) pieces.push_back({text, std::nullopt});
    };
    std::string_view rest = line;
    while (!rest.empty()) {
        const std::size_t open = rest.find('[');
        if (open == std::string_view::npos) break;
        plain(rest.substr(0, open));
        rest.remove_prefix(open);
        const std::size_t middle = rest.find("](");
        // Without "](" or a later ")" no link can follow, so the loop ends and the rest, bracket
        // included, goes out as plain text.
        if (middle == std::string_view::npos) break;
        const std::size_t close = rest.find(')', middle + 2);
        if (close == std::string_view::npos) break;
        const std::string_view label = rest.substr(1, middle - 1);
        const std::string_view target = rest.substr(middle + 2, close - middle - 2);
        if (target.starts_with(kPrefix) && is_time_text(target.substr(kPrefix.size()))) {
            pieces.push_back({label, "@log.go=" + std::string(target.substr(kPrefix.size()))});
        } else {
            plain(rest.substr(0, close + 1));
        }
        rest.remove_prefix(close + 1);
    }
    plain(rest);
    return pieces;
}

bool endpoint_needs_https_warning(AiProvider provider, std::string_view endpoint) {
    if (provider == AiProvider::Local || endpoint.starts_with("https://")) return false;
    for (const std::string_view host : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
        if (endpoint.starts_with(host)) {
            // The host name must end here: "localhost" followed by ":8080" passes, while
            // "localhost.example" is another host and still warns.
            const std::string_view rest = endpoint.substr(host.size());
            if (rest.empty() || rest.front() == ':' || rest.front() == '/') return false;
        }
    }
    return true;
}

std::string chat_link_hover(std::string_view command) { return "Execute " + std::string(command); }

int work_detail_block_rows(std::string_view text) {
    int lines = 1;
    // Skipping the last byte keeps a final line feed from adding a row, and i + 1 avoids the wrap
    // of size() - 1 on empty text.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) lines += text[i] == '\n' ? 1 : 0;
    return std::clamp(lines, 2, 12);
}

// Empty text still gives one empty line, and "a\n" gives "a" and "". Carriage returns stay in the
// lines.
std::vector<std::string_view> message_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (true) {
        const std::size_t cut = text.find('\n');
        lines.push_back(text.substr(0, cut));
        if (cut == std::string_view::npos) return lines;
        text.remove_prefix(cut + 1);
    }
}

std::string install_detail_line(const InstallerProgress& progress) {
    std::string detail;
    if (progress.time_left) detail = "about " + *progress.time_left + " remaining";
    if (progress.speed) detail += (detail.empty() ? "" : " · ") + *progress.speed + "B/s";
    return detail;
}

}  // namespace narvo
