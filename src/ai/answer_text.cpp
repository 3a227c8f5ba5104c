/*
 * Turns command results and model output into the text a user reads. Results text is split by
 * parse_result_blocks, and verified_result_tables renders those blocks under fixed headings. Model
 * text enters through tool_block_refusal, which passes everything but a blocked-command text on to
 * clean_up_answer, where leaked tool output is replaced and repetition is cut. The prompt is
 * handed along only to choose the language of the fixed sentences; no state is kept between calls.
 */
#include "ai/answer_text.hpp"

#include <array>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ai/provider.hpp"
#include "ai/reply.hpp"
#include "ai/tool_loop/final_answer.hpp"
#include "base/text_trim.hpp"

namespace narvo {
namespace {

struct Heading {
    std::string_view command;
    std::string_view english;
    std::string_view korean;
};

// Serves as the allow list as well as the translations: a command without a row here makes
// verified_result_tables return nothing.
constexpr std::array<Heading, 7> kTableHeadings{{
    {"log.ids", "CAN IDs and frame counts by bus", "Bus별 CAN ID와 프레임 수"},
    {"log.frames", "CAN frames", "CAN 프레임"},
    {"log_summary", "Log summary", "로그 요약"},
    {"dbc.signals", "DBC signals", "DBC 시그널"},
    {"signal.stats", "Signal statistics", "시그널 통계"},
    {"signal.latest", "Final signal value", "마지막 시그널 값"},
    {"signal.transitions", "Signal state transitions in the log", "실제 로그의 시그널 상태 전이"},
}};

// A single Hangul syllable anywhere in the prompt is enough to select Korean.
std::string_view in_language(std::string_view prompt, std::string_view english, std::string_view korean) {
    return contains_hangul_syllable(prompt) ? korean : english;
}

// Returns views into `text`, which has to outlive them. There is at least one line, even for empty
// input, and a final line break yields an empty last line. A "\r" is dropped only before a "\n":
// "a\r\nb\r" gives "a" and "b\r".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    for (;;) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) return lines;
        text.remove_prefix(end + 1);
    }
}

// Expects a trimmed line, since the fixed words are compared exactly.
bool is_bookkeeping(std::string_view line) {
    return line.empty() || line == "rows:" || line == "status: ok" || line.starts_with("row_count:") ||
           line.starts_with("matched_signals:") || line.starts_with("inspected_frames:");
}

// Trimmed, without leading blanks, "#", "*" and "-", white space collapsed, ASCII lower case.
std::string normalized_line(std::string_view line) {
    std::string_view t = trim_unicode(line);
    while (!t.empty() && std::string_view(" #*-").find(t.front()) != std::string_view::npos) t.remove_prefix(1);
    std::string out;
    // Joining the words with single spaces lets lines that differ only in spacing, bullets or case
    // share a key: "- **Speed  is HIGH" becomes "speed is high".
    for (std::string_view word : split_unicode_whitespace(t)) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return ascii_lower(out);
}

}  // namespace

std::vector<ResultBlock> parse_result_blocks(std::string_view results) {
    std::vector<ResultBlock> blocks;
    std::optional<ResultBlock> current;
    for (std::string_view raw : lines_of(results)) {
        const std::string_view line = trim_unicode(raw);
        if (line == "[tool_result]") {
            if (current) blocks.push_back(std::move(*current));
            // Moving the block out leaves the optional engaged, so without the reset the following
            // lines would land in the moved-from block and it would be pushed a second time. Lines
            // from here to the next "command: " are discarded.
            current.reset();
        } else if (line.starts_with("command: ")) {
            if (current) blocks.push_back(std::move(*current));
            current = ResultBlock{std::string(line.substr(9)), {}};
        } else if (current && !is_bookkeeping(line)) {
            current->lines.emplace_back(line);
        }
    }
    if (current) blocks.push_back(std::move(*current));
    return blocks;
}

std::optional<std::string> verified_result_tables(const std::vector<ResultBlock>& blocks, std::string_view prompt) {
    if (blocks.empty()) return std::nullopt;
    std::vector<std::string> sections;
    for (const ResultBlock& block : blocks) {
        const auto heading = std::ranges::find(kTableHeadings, block.command, &Heading::command);
        // One command without a heading voids the whole answer, so the user does not get a partial
        // set of tables.
        if (heading == kTableHeadings.end()) return std::nullopt;
        std::vector<std::string> items;
        for (const std::string& line : block.lines) {
            // Lines that already are list items keep their bullet; others gain one, so "id=5"
            // becomes "- id=5".
            items.push_back(line.starts_with("- ") && line.size() > 1 ? line : "- " + line);
        }
        // A command that returned no rows still gets its heading, with an explicit line saying so.
        if (items.empty()) items.emplace_back(in_language(prompt, "- No matching results", "- 조회 결과 없음"));
        sections.push_back(fmt::format("**{}**\n{}", in_language(prompt, heading->english, heading->korean),
                                       fmt::join(items, "\n")));
    }
    return fmt::format("{}\n\n{}",
                       in_language(prompt, "Here are the verified log/DBC query results.", "검증된 로그/DBC 조회 결과입니다."),
                       fmt::join(sections, "\n\n"));
}

std::string clean_up_answer(std::string_view answer, std::string_view prompt) {
    const std::string text = strip_final_marker(answer);
    // One marker anywhere discards the entire answer, not just the line it stands on.
    for (std::string_view marker : {"[tool_result]", "[tool_error]", "[retrieved_context]"}) {
        if (text.find(marker) != std::string::npos) {
            return std::string(in_language(
                prompt,
                "The tool data was retrieved, but the local AI did not complete a user-facing explanation. You can copy "
                "the internal result from Work details. Please retry with a slightly more specific question.",
                "도구 데이터는 확인했지만 로컬 AI가 최종 설명을 완성하지 못했습니다. 내부 결과는 Work details에서 "
                "복사해 확인할 수 있습니다. 질문을 조금 더 구체적으로 다시 시도해 주세요."));
        }
    }
    std::unordered_map<std::string, int> seen;
    std::vector<std::string_view> kept;
    for (std::string_view line : lines_of(text)) {
        const std::string key = normalized_line(line);
        // Short lines may recur freely, as brief list entries or separators do. The 24 characters
        // are measured on the normalized key, so indentation and bullets do not count.
        if (count_characters(key) < 24) {
            kept.push_back(line);
            continue;
        }
        // Occurrences are counted over the whole answer and need not be adjacent. Two are kept;
        // the third ends the answer there, dropping it and all that follows.
        const int count = ++seen[key];
        if (count <= 2) {
            kept.push_back(line);
            continue;
        }
        while (!kept.empty() && is_blank(kept.back())) kept.pop_back();
        // Trailing blank lines were removed just before, so exactly one separates the notice from
        // the kept text.
        kept.emplace_back("");
        kept.push_back(in_language(prompt, "Repeated AI output was detected, so the remaining text was omitted.",
                                   "AI 응답에서 반복 문장이 감지되어 이후 내용은 생략했습니다."));
        return fmt::format("{}", fmt::join(kept, "\n"));
    }
    // Without a cut the text goes back as it was, not rebuilt from `kept`, which would have turned
    // "\r\n" into "\n".
    return text;
}

std::string tool_block_refusal(std::string_view text, std::string_view prompt) {
    // This has to be tested here, because clean_up_answer does not look for "[tool_blocked]".
    if (text.starts_with("[tool_blocked]")) {
        return std::string(in_language(
            prompt,
            "Narvo stopped the request because the AI attempted a control command that cannot run automatically. "
            "State-changing commands must be reviewed and run directly by the user.",
            "AI가 자동 실행할 수 없는 제어 명령을 요청해 안전을 위해 중단했습니다. 상태를 변경하는 명령은 사용자가 "
            "직접 검토한 뒤 실행해야 합니다."));
    }
    return clean_up_answer(text, prompt);
}

}  // namespace narvo
