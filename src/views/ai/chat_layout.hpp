#pragma once

// The window-free rules of the AI Assistant tab: the prompt area's size from
// the draft, the mode label, the progress text of a pending answer, the
// "Copy all" text of work details, the rows of a work detail's block, and the
// pieces of one answer line with a link's hover text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/state.hpp"
#include "ai/turn_records.hpp"
#include "project/settings.hpp"

namespace narvo {

// The prompt area's size for a draft at a width.
struct PromptAreaSize {
    int characters_per_row = 24;
    int rows = 0;           // estimated rows of the draft
    int visible_rows = 1;   // 1 to 3
    float input_height = 18.0f;
    float area_height = 32.0f;
    friend bool operator==(const PromptAreaSize&, const PromptAreaSize&) = default;
};
PromptAreaSize estimate_prompt_area(std::string_view draft, float available_width);

// The mode label and its hover text.
struct AiModeLabel {
    std::string_view label;
    std::string_view hover;
};
AiModeLabel ai_mode_label(AiProvider provider, bool redact_frame_data);

// What a pending entry shows: its first line, trimmed, or, when that is empty
// or a generic waiting text, the phase text of the elapsed seconds.
std::string pending_progress_text(std::string_view text, float elapsed_s);

// The clipboard text of "Copy all".
std::string work_details_text(const std::vector<WorkDetail>& steps);

// One piece of an answer line: plain text, or a time link with its label and
// the command a click runs ("@log.go=" and the time as written).
struct ChatLinePiece {
    std::string_view text;
    std::optional<std::string> command;
};
std::vector<ChatLinePiece> split_chat_line(std::string_view line);
// A time link's hover text: "Execute {command}".
std::string chat_link_hover(std::string_view command);

// The rows a work detail's copyable block shows: one a line (a final line
// feed starts none), at least 2 and at most 12.
int work_detail_block_rows(std::string_view text);

// True when a hosted provider's endpoint would send the key over plain
// http:// to another computer (the Endpoint row then warns).
bool endpoint_needs_https_warning(AiProvider provider, std::string_view endpoint);

// The install progress's detail line: "about {} remaining" and "{}B/s",
// those present, joined by " · ".
std::string install_detail_line(const InstallerProgress& progress);

// The lines of a message: cut at every line feed, empty pieces included.
std::vector<std::string_view> message_lines(std::string_view text);

}  // namespace narvo
