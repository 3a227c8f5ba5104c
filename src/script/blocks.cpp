/*
 * Splits script source into its event blocks and functions and reads their header lines. Both
 * collectors run the same line walk: outside a block each line is offered to a header parser, and
 * once one accepts it, lines are gathered until the braces balance. The parsed header waits in a
 * variable shared by the collector's two callbacks until the block is finished. Parsers answer
 * nullopt for text they do not accept, so a malformed header opens no block and raises no error
 * here. collect_timer_periods builds on the collected events.
 */
#include "script/blocks.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "base/text_trim.hpp"
#include "script/text.hpp"

namespace narvo {

namespace {

std::vector<std::string_view> words_of(std::string_view text) { return split_unicode_whitespace(text); }

// Accepts one optional sign and decimal digits filling the whole text; empty text, a second sign,
// trailing characters and values outside 32 bits give nullopt.
std::optional<std::int32_t> read_signed32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::optional<std::uint64_t> read_period(std::string_view text) {
    text = trim_script_text(text);
    // "ms" has to be tested before "s": "100ms" also ends in "s", and the seconds branch would be
    // left with "100m".
    if (text.ends_with("ms")) return read_unsigned<std::uint64_t>(trim_script_text(text.substr(0, text.size() - 2)), 10);
    if (text.ends_with("s")) {
        const auto seconds = read_unsigned<std::uint64_t>(trim_script_text(text.substr(0, text.size() - 1)), 10);
        // Checked before multiplying, since an unsigned product would wrap silently into a wrong
        // period. "2s" gives 2000.
        if (!seconds || *seconds > std::numeric_limits<std::uint64_t>::max() / 1000) return std::nullopt;
        return *seconds * 1000;
    }
    // A number without a unit counts as milliseconds.
    return read_unsigned<std::uint64_t>(text, 10);
}

// The shared walk of both collectors: `open` reads a header line; each
// finished block is handed to `finish` with its lines and the source line
// (from 1) of the first of them.
template <typename Open, typename Finish>
void walk_blocks(std::string_view source, Open open, Finish finish) {
    bool is_open = false;
    long depth = 0;
    std::vector<std::string> lines;
    std::size_t first_line = 1;
    std::size_t number = 0;
    for (const std::string_view line : split_script_lines(source)) {
        // Counts every line, inside blocks and out, so that first_line refers to the whole source.
        ++number;
        if (!is_open) {
            const std::string_view header = trim_script_text(line);
            if (open(header)) {
                is_open = true;
                // A header without a brace counts as depth 1 too, so the body begins on the next
                // line either way.
                depth = std::max(1L, script_brace_count(header));
                lines.clear();
                first_line = number + 1;
            }
            continue;
        }
        const std::size_t closing = find_closing_brace(line, depth);
        if (closing != std::string_view::npos) {
            // Code in front of the closing brace belongs to the body: "x = 1; }" still contributes
            // "x = 1;". A closing brace alone adds no line.
            const std::string_view before = trim_script_text(line.substr(0, closing));
            if (!before.empty() && !is_brace_only_line(before)) lines.emplace_back(before);
            finish(std::move(lines), first_line);
            // The vector was moved from, so it gets a fresh value before the next block uses it.
            lines = {};
            is_open = false;
            continue;
        }
        // Kept untrimmed and even when blank, because dropping a line would shift the source
        // numbers of those after it. A block still open at the end of the source is not handed to
        // finish.
        lines.emplace_back(line);
    }
}

}  // namespace

std::optional<std::uint32_t> parse_script_bus_number(std::string_view text) {
    const auto value = read_signed32(text);
    if (!value || *value < 1) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// The words may come in any order, so "bus 2 rx 0x123" and "0x123 rx bus 2" give the same
// selector. Direction and bus are optional, the target is required, and a repeated part refuses
// the whole text.
std::optional<ScriptMessageSelector> parse_script_message_selector(std::string_view text) {
    ScriptMessageSelector selector;
    bool has_direction = false;
    bool has_bus = false;
    bool has_target = false;
    const auto words = words_of(text);
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Keywords match in any letter case; the target is stored from the original word and keeps
        // its case.
        const std::string lower = ascii_lower(words[i]);
        if (lower == "rx" || lower == "tx") {
            if (has_direction) return std::nullopt;
            has_direction = true;
            selector.direction = lower == "rx" ? ScriptDirection::Rx : ScriptDirection::Tx;
        } else if (lower == "bus") {
            if (has_bus || i + 1 >= words.size()) return std::nullopt;
            // The increment consumes the number with its keyword; otherwise the loop would take it
            // for the target.
            const auto bus = parse_script_bus_number(words[++i]);
            if (!bus) return std::nullopt;
            has_bus = true;
            selector.bus = *bus;
        } else {
            if (has_target) return std::nullopt;
            has_target = true;
            selector.target = std::string(words[i]);
        }
    }
    if (!has_target) return std::nullopt;
    return selector;
}

std::optional<std::uint32_t> parse_script_id(std::string_view text) {
    text = trim_script_text(text);
    std::string_view digits = text;
    if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
    // Hexadecimal wins even without a prefix, so "100" is 0x100, or 256. Decimal is tried when
    // that reading fails.
    if (const auto hex = read_unsigned<std::uint32_t>(digits, 16)) return hex;
    return read_unsigned<std::uint32_t>(text, 10);
}

std::optional<ScriptEventKind> parse_script_event_header(std::string_view text) {
    text = strip_trailing_braces(text);
    ScriptEventKind kind;
    // Returned untouched: the start event is what a default ScriptEventKind stands for, so its
    // default type must stay that.
    if (text == "on start") return kind;
    if (text == "on stop") {
        kind.type = ScriptEventType::Stop;
        return kind;
    }
    // Matched without a trailing space so that the bare form is found too. What follows must be
    // empty or exactly "bus" and a number.
    if (text.starts_with("on error")) {
        kind.type = ScriptEventType::Error;
        const std::string_view rest = trim_script_text(text.substr(8));
        if (rest.empty()) return kind;
        const auto words = words_of(rest);
        if (words.size() != 2 || ascii_lower(words[0]) != "bus") return std::nullopt;
        const auto bus = parse_script_bus_number(words[1]);
        if (!bus) return std::nullopt;
        kind.bus = *bus;
        return kind;
    }
    if (text.starts_with("on message ")) {
        const auto selector = parse_script_message_selector(text.substr(11));
        if (!selector) return std::nullopt;
        // A message event needs a numeric identifier; a target that does not read as one refuses
        // the header.
        const auto id = parse_script_id(selector->target);
        if (!id) return std::nullopt;
        kind.type = ScriptEventType::Message;
        kind.id = *id;
        kind.bus = selector->bus;
        kind.direction = selector->direction;
        return kind;
    }
    if (text.starts_with("on signal ")) {
        auto selector = parse_script_message_selector(text.substr(10));
        if (!selector) return std::nullopt;
        kind.type = ScriptEventType::Signal;
        // The name is stored as written; whether such a signal exists is not checked here.
        kind.name = std::move(selector->target);
        kind.bus = selector->bus;
        kind.direction = selector->direction;
        return kind;
    }
    if (text.starts_with("on timer ")) {
        const auto period = read_period(text.substr(9));
        // A zero period is refused, so timer events from here have a period of at least 1 ms.
        if (!period || *period == 0) return std::nullopt;
        kind.type = ScriptEventType::Timer;
        kind.period_ms = *period;
        return kind;
    }
    return std::nullopt;
}

std::optional<ScriptFnHeader> parse_script_fn_header(std::string_view text) {
    text = strip_trailing_braces(text);
    if (!text.starts_with("fn ")) return std::nullopt;
    const std::string_view rest = trim_script_text(text.substr(3));
    const std::size_t open = rest.find('(');
    const std::size_t close = rest.rfind(')');
    // The last parenthesis must end the header, so "fn f(a) x" is refused.
    if (open == std::string_view::npos || close == std::string_view::npos || close != rest.size() - 1 || close < open) {
        return std::nullopt;
    }
    ScriptFnHeader header;
    header.name = std::string(trim_script_text(rest.substr(0, open)));
    if (header.name.empty()) return std::nullopt;
    for (const std::string_view parameter : split_script_arguments(rest.substr(open + 1, close - open - 1))) {
        // Empty pieces are skipped, which lets "fn f()" have no parameters.
        if (!parameter.empty()) header.parameters.emplace_back(parameter);
    }
    return header;
}

std::vector<ScriptEventBlock> collect_script_event_blocks(std::string_view source) {
    std::vector<ScriptEventBlock> blocks;
    ScriptEventKind current;
    walk_blocks(
        source,
        [&](std::string_view header) {
            auto kind = parse_script_event_header(header);
            if (!kind) return false;
            current = std::move(*kind);
            return true;
        },
        [&](std::vector<std::string> lines, std::size_t first_line) {
            // Copies the header held since the block opened. One variable is enough because blocks
            // are walked one after another and a header inside an open block is treated as body
            // text.
            blocks.push_back(ScriptEventBlock{current, std::move(lines), first_line, {}});
        });
    return blocks;
}

ScriptFunctionTable collect_script_functions(std::string_view source) {
    ScriptFunctionTable table;
    ScriptFnHeader current;
    walk_blocks(
        source,
        [&](std::string_view header) {
            auto parsed = parse_script_fn_header(header);
            if (!parsed) return false;
            current = std::move(*parsed);
            return true;
        },
        [&](std::vector<std::string> lines, std::size_t first_line) {
            // A later function of the same name replaces the earlier one.
            table.insert_or_assign(current.name, ScriptFunction{current.parameters, std::move(lines), first_line, {}});
        });
    return table;
}

std::vector<std::uint64_t> collect_timer_periods(std::string_view source) {
    std::vector<std::uint64_t> periods;
    for (const auto& block : collect_script_event_blocks(source)) {
        if (block.kind.type == ScriptEventType::Timer) periods.push_back(block.kind.period_ms);
    }
    // Sorting brings equal periods together for std::unique: timers of 1s, 100ms and 100ms give
    // 100 and 1000.
    std::sort(periods.begin(), periods.end());
    periods.erase(std::unique(periods.begin(), periods.end()), periods.end());
    return periods;
}

}  // namespace narvo
