/*
 * Reads the tool-result rows in an evidence text and gathers the names a later request may refer
 * to. Each collector splits the text into lines, skips those that do not have the shape it
 * expects, and returns a sorted list without duplicates. Two of them share signal_list_items to
 * take apart "signals=[...]" lists. Nothing is kept between calls, and malformed rows are dropped
 * without an error.
 */
#include "ai/tool_loop/planner_candidates.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "base/text_trim.hpp"
#include "command/number_read.hpp"
#include "command/number_text.hpp"
#include "command/syntax.hpp"

namespace narvo {
namespace {

// std::unique removes only neighbouring duplicates, so the sort has to come first.
void sort_unique(std::vector<std::string>& list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

std::optional<std::int64_t> read_i64(std::string_view text) {
    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Rejects a lone sign and a second one, so "+-5" is no number.
    if (text.empty() || text.starts_with('+') || text.starts_with('-')) return std::nullopt;
    const auto magnitude = read_u64_digits(text, 10);
    if (!magnitude) return std::nullopt;
    if (negative) {
        // The negative side reaches one further than the positive: 2^63 is accepted here, while
        // the check below stops at 2^63 - 1.
        if (*magnitude > std::uint64_t{1} << 63) return std::nullopt;
        // The subtraction is unsigned and wraps, so even the lowest value is formed without signed
        // overflow: for "-5", 0 - 5 gives 2^64 - 5, which converts to -5.
        return static_cast<std::int64_t>(0 - *magnitude);
    }
    if (*magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
}

std::string_view without_trailing_colons(std::string_view word) {
    while (word.ends_with(':')) word.remove_suffix(1);
    return word;
}

// The comma-separated items of a "signals=[...]" list, when the text after
// its first "signals=[" ends with "]".
std::optional<std::vector<std::string_view>> signal_list_items(std::string_view line) {
    const std::size_t at = line.find("signals=[");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + 9);
    if (!rest.ends_with(']')) return std::nullopt;
    rest.remove_suffix(1);
    std::vector<std::string_view> items;
    // Commas separate items, while the states inside one item's braces are separated by
    // semicolons, so "Speed [km/h], Gear {0=Park;1=Drive}" gives two items. An empty list gives
    // one empty item, which the callers have to skip.
    while (true) {
        const std::size_t comma = rest.find(',');
        items.push_back(trim_unicode(rest.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return items;
}

}  // namespace

MessageCandidates collect_message_candidates(std::string_view evidence) {
    MessageCandidates candidates;
    for (std::string_view line : split_text_lines(evidence)) {
        const std::vector<std::string_view> words = split_unicode_whitespace(trim_unicode(line));
        // Accepts rows such as "- Bus 1 0x1A0 EngineData: ...": a dash, the word Bus, a number, a
        // hexadecimal identifier and a name.
        if (words.size() < 5 || words[0] != "-" || words[1] != "Bus") continue;
        const auto bus = read_i64(words[2]);
        const std::string_view id = words[3];
        // The cast matters because isxdigit is undefined for negative char values, which bytes
        // above 127 can be.
        if (!bus || !id.starts_with("0x") || !std::all_of(id.begin() + 2, id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
            continue;
        }
        if (std::find(candidates.buses.begin(), candidates.buses.end(), *bus) == candidates.buses.end()) {
            candidates.buses.push_back(*bus);
        }
        if (std::find(candidates.ids.begin(), candidates.ids.end(), id) == candidates.ids.end()) candidates.ids.emplace_back(id);
        const std::string_view message = without_trailing_colons(words[4]);
        if (!message.empty() && std::find(candidates.messages.begin(), candidates.messages.end(), message) == candidates.messages.end()) {
            candidates.messages.emplace_back(message);
        }
    }
    std::sort(candidates.buses.begin(), candidates.buses.end());
    std::sort(candidates.ids.begin(), candidates.ids.end());
    std::sort(candidates.messages.begin(), candidates.messages.end());
    return candidates;
}

std::vector<std::string> collect_signal_candidates(std::string_view evidence) {
    std::vector<std::string> names;
    for (std::string_view raw : split_text_lines(evidence)) {
        const std::string_view line = trim_unicode(raw);
        if (const auto items = signal_list_items(line)) {
            for (std::string_view item : *items) {
                // Cuts off the unit or the state table: "Speed [km/h]" gives "Speed" and "Gear
                // {0=Park}" gives "Gear".
                std::size_t cut = item.find(" [");
                if (cut == std::string_view::npos) cut = item.find(" {");
                const std::string_view name = item.substr(0, cut);
                if (!name.empty()) names.emplace_back(name);
            }
        } else if (line.starts_with("- Bus ")) {
            const std::vector<std::string_view> words = split_unicode_whitespace(line);
            if (words.size() < 5) continue;
            const std::string_view word = without_trailing_colons(words[4]);
            // A word with "=" is taken for a key=value field and not for a name.
            if (!word.empty() && word.find('=') == std::string_view::npos) names.emplace_back(word);
        } else if (line.starts_with("signal: ")) {
            std::string_view rest = line.substr(8);
            // Keeps what follows the last dot, so "signal: EngineData.Speed" gives "Speed".
            const std::size_t dot = rest.rfind('.');
            if (dot != std::string_view::npos) rest = rest.substr(dot + 1);
            if (!rest.empty()) names.emplace_back(rest);
        }
    }
    sort_unique(names);
    return names;
}

std::vector<std::string> collect_state_candidates(std::string_view evidence) {
    std::vector<std::string> states;
    for (std::string_view line : split_text_lines(evidence)) {
        const auto items = signal_list_items(line);
        if (!items) continue;
        for (std::string_view item : *items) {
            const std::size_t open = item.find(" {");
            if (open == std::string_view::npos) continue;
            std::string_view table = item.substr(open + 2);
            if (!table.ends_with('}')) continue;
            table.remove_suffix(1);
            std::string_view name = item.substr(0, open);
            name = trim_unicode(name.substr(0, name.find(" [")));
            // "|" separates the parts of a row, so a name containing it would make the row
            // ambiguous; labels are held to the same rule below.
            if (name.empty() || name.find('|') != std::string_view::npos) continue;
            while (true) {
                const std::size_t semicolon = table.find(';');
                const std::string_view entry = table.substr(0, semicolon);
                // The first "=" splits the entry, so a label may itself contain "=". For the item
                // "Gear [-] {0=Park;1=Drive}" the loop adds the rows "Gear|0|Park" and
                // "Gear|1|Drive".
                const std::size_t equals = entry.find('=');
                if (equals != std::string_view::npos) {
                    const auto value = read_f64(trim_unicode(entry.substr(0, equals)));
                    const std::string_view label = trim_unicode(entry.substr(equals + 1));
                    if (value && std::isfinite(*value) && !label.empty() && label.find('|') == std::string_view::npos) {
                        states.push_back(std::string(name) + "|" + format_compact_number(*value) + "|" + std::string(label));
                    }
                }
                if (semicolon == std::string_view::npos) break;
                table.remove_prefix(semicolon + 1);
            }
        }
    }
    sort_unique(states);
    // Added after sorting so that it stays in front. It lets plan_schema offer "no state" as a
    // valid choice.
    states.insert(states.begin(), std::string());
    return states;
}

}  // namespace narvo
