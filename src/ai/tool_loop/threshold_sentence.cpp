/*
 * Turns the text of a signal.threshold result into a finished answer without another model call.
 * describe_threshold_evidence reads the result line by line, collects the figures and rows of the
 * current threshold block, and fills a Korean or English sentence with them. Hangul in the request
 * selects the language, and for Korean the link labels in the rows are translated too.
 */
#include "ai/tool_loop/threshold_sentence.hpp"

#include <fmt/format.h>

#include "ai/tool_loop/final_answer.hpp"
#include "base/text_trim.hpp"
#include "command/number_read.hpp"
#include "command/syntax.hpp"

namespace narvo {

std::optional<std::string> describe_threshold_evidence(std::string_view request, std::string_view results) {
    bool in_block = false;
    bool in_rows = false;
    bool ok = false;
    std::optional<std::string> signal, unit, condition, total;
    std::optional<std::uint64_t> count;
    std::vector<std::string> rows;
    for (std::string_view raw : split_text_lines(results)) {
        const std::string_view line = trim_unicode(raw);
        // A new result starts with no status of its own, so an earlier "status: ok" cannot vouch
        // for it. The sentence is therefore written only if the last result is a successful
        // threshold block.
        if (line == "[tool_result]") {
            in_block = false;
            in_rows = false;
            ok = false;
            continue;
        }
        if (line.starts_with("command: ")) {
            in_block = line == "command: signal.threshold";
            if (in_block) {  // the answer reads the rows and figures of one block, the last
                rows.clear();
                signal = unit = condition = total = std::nullopt;
                count = std::nullopt;
            }
            continue;
        }
        if (!in_block) continue;
        if (line == "status: ok") {
            ok = true;
        } else if (line.starts_with("signal: ")) {
            signal = std::string(line.substr(8));
        } else if (line.starts_with("unit: ")) {
            // Lines are trimmed first, so an empty unit arrives as "unit:" without the space, does
            // not match, and leaves unit unset.
            unit = std::string(line.substr(6));
        } else if (line.starts_with("condition: ")) {
            condition = std::string(line.substr(11));
        } else if (line.starts_with("interval_count: ")) {
            count = read_u64_digits(line.substr(16), 10);
        } else if (line.starts_with("total_duration_s: ")) {
            total = std::string(line.substr(18));
        } else if (line == "rows:") {
            in_rows = true;
        } else if (in_rows && line.starts_with("- ")) {
            rows.emplace_back(line);
        }
    }
    // The unit is optional; without any of the others the sentence would have a gap, so the caller
    // gets nothing.
    if (!ok || !signal || !condition || !count || !total) return std::nullopt;
    const std::string suffix = unit && !is_blank(*unit) ? format_unit_suffix(*unit) : std::string();
    const bool korean = contains_hangul_syllable(request);
    if (*count == 0) {
        if (korean) return fmt::format("`{}`에서 조건(`{}{}`)을 만족하는 구간은 없습니다.", *signal, *condition, suffix);
        return fmt::format("No intervals in `{}` satisfy the condition `{}{}`.", *signal, *condition, suffix);
    }
    if (korean) rows = localize_link_labels(std::move(rows));
    std::string joined;
    for (const std::string& row : rows) joined += (joined.empty() ? "" : "\n") + row;
    if (korean) {
        return fmt::format("`{}`에서 조건(`{}{}`)을 만족하는 구간은 총 {}개이며, 합계 {}초입니다.\n\n{}", *signal, *condition,
                           suffix, *count, *total, joined);
    }
    return fmt::format("`{}` satisfies `{}{}` in {} interval(s), totaling {} seconds.\n\n{}", *signal, *condition, suffix,
                       *count, *total, joined);
}

std::vector<std::string> localize_link_labels(std::vector<std::string> rows) {
    for (std::string& row : rows) {
        // The search resumes 8 bytes on because the new label is 8 bytes long: the bracket, two
        // syllables of 3 bytes each, and a space.
        for (std::size_t at = row.find("[Go to "); at != std::string::npos; at = row.find("[Go to ", at + 8)) {
            row.replace(at, 7, "[이동 ");
        }
    }
    return rows;
}

// The leading space separates the value from its unit, so "> 80" and "V" read "> 80 V".
std::string format_unit_suffix(std::string_view unit) { return " " + std::string(unit); }

}  // namespace narvo
