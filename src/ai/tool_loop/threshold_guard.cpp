/*
 * Makes the comparison in a signal.threshold command agree with the words of the request.
 * guard_threshold_comparison searches the lowered request for symbols and phrases, lets longer
 * matches win over the shorter ones they cover, and writes the remaining operator into the command
 * if the matches agree. infer_threshold_command builds a command from the request and the
 * evidence, then passes it through the same guard. needs_discrete_state_validation covers equality
 * tests, which the guard leaves alone. The functions share no state and work only on the texts
 * passed in.
 */
#include "ai/tool_loop/threshold_guard.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ai/tool_loop/planner_candidates.hpp"
#include "ai/tool_loop/request_words.hpp"
#include "base/text_trim.hpp"
#include "base/utf8.hpp"
#include "command/syntax.hpp"

namespace narvo {
namespace {

// The text is searched for in the lowered request, so an entry with a capital letter could not
// match.
struct Phrase {
    std::string_view text;
    std::string_view op;
};

// English, Korean, Japanese, Chinese, German, French, Spanish, Portuguese.
constexpr Phrase kPhrases[] = {
    {"greater than or equal to", ">="}, {"higher than or equal to", ">="}, {"no less than", ">="}, {"at least", ">="},
    {"보다 크거나 같은", ">="}, {"이상", ">="}, {"以上", ">="}, {"大于等于", ">="}, {"大於等於", ">="}, {"不低于", ">="},
    {"不低於", ">="}, {"größer oder gleich", ">="}, {"nicht weniger als", ">="}, {"mindestens", ">="},
    {"supérieur ou égal à", ">="}, {"supérieure ou égale à", ">="}, {"pas moins de", ">="}, {"au moins", ">="},
    {"mayor o igual que", ">="}, {"no menos de", ">="}, {"al menos", ">="}, {"maior ou igual a", ">="},
    {"não menos de", ">="}, {"pelo menos", ">="}, {"no mínimo", ">="},
    {"less than or equal to", "<="}, {"lower than or equal to", "<="}, {"no more than", "<="}, {"at most", "<="},
    {"보다 작거나 같은", "<="}, {"이하", "<="}, {"以下", "<="}, {"小于等于", "<="}, {"小於等於", "<="}, {"不高于", "<="},
    {"不高於", "<="}, {"kleiner oder gleich", "<="}, {"nicht mehr als", "<="}, {"höchstens", "<="},
    {"inférieur ou égal à", "<="}, {"inférieure ou égale à", "<="}, {"pas plus de", "<="}, {"au plus", "<="},
    {"menor o igual que", "<="}, {"no más de", "<="}, {"como máximo", "<="}, {"menor ou igual a", "<="},
    {"não mais de", "<="}, {"no máximo", "<="},
    {"greater than", ">"}, {"more than", ">"}, {"higher than", ">"}, {"exceeds", ">"}, {"exceeded", ">"},
    {"exceeding", ">"}, {"exceed", ">"}, {"above", ">"}, {"over", ">"}, {"보다 큰", ">"}, {"초과", ">"},
    {"より大きい", ">"}, {"超える", ">"}, {"大于", ">"}, {"大於", ">"}, {"高于", ">"}, {"高於", ">"}, {"超过", ">"},
    {"超過", ">"}, {"größer als", ">"}, {"mehr als", ">"}, {"supérieur à", ">"}, {"supérieure à", ">"},
    {"plus de", ">"}, {"mayor que", ">"}, {"más de", ">"}, {"maior que", ">"}, {"mais de", ">"},
    {"lower than", "<"}, {"less than", "<"}, {"below", "<"}, {"under", "<"}, {"보다 작은", "<"}, {"미만", "<"},
    {"より小さい", "<"}, {"未満", "<"}, {"小于", "<"}, {"小於", "<"}, {"低于", "<"}, {"低於", "<"},
    {"kleiner als", "<"}, {"weniger als", "<"}, {"inférieur à", "<"}, {"inférieure à", "<"}, {"moins de", "<"},
    {"menor que", "<"}, {"menos de", "<"}, {"menor que", "<"}, {"menos de", "<"},
};
// Spellings that Spanish and Portuguese share, such as "menos de", are listed twice and counted
// twice. That does no harm, as the second match at the same place is dropped as an overlap. A new
// phrase means a new count here.
static_assert(std::size(kPhrases) == 98);

constexpr std::string_view kSymbols[] = {">=", "<=", ">", "<"};

// A half-open byte range in the lowered request. Lowering can change the byte length of a
// character, so these positions must not be applied to the original request.
struct Match {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string_view op;
};

// One kana, Chinese character or Hangul syllable is enough. Such phrases join their neighbours
// without spaces, which is why kept_phrase does not ask them for word edges.
bool is_east_asian(std::string_view phrase) {
    for (std::size_t pos = 0; pos < phrase.size();) {
        const char32_t c = utf8_next(phrase, pos);
        if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF)) return true;
    }
    return false;
}

bool is_alphanumeric(char32_t c) {
    if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
    return is_unicode_alphabetic(c) || is_unicode_numeric(c);
}

// The search goes on after the end of each hit, so hits of one phrase do not overlap. The phrase
// must not be empty, or the search would stay at the same place forever.
std::vector<std::size_t> occurrences(std::string_view text, std::string_view phrase) {
    std::vector<std::size_t> found;
    for (std::size_t at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + phrase.size())) {
        found.push_back(at);
    }
    return found;
}

bool kept_phrase(std::string_view text, const Phrase& phrase, std::size_t at) {
    const std::size_t end = at + phrase.text.size();
    // Before one of these three syllables (하, 한, 해) the word means "abnormal", as in "이상한 값", and
    // not "or more".
    if (phrase.text == "이상" && end < text.size()) {
        std::size_t pos = end;
        const char32_t next = utf8_next(text, pos);
        if (next == 0xD558 || next == 0xD55C || next == 0xD574) return false;
    }
    if (is_east_asian(phrase.text)) return true;
    // Other phrases must stand as whole words: "over" counts in "over 80" but not in "overheat" or
    // "moreover".
    if (at > 0 && is_alphanumeric(char_before(text, at))) return false;
    if (end < text.size()) {
        std::size_t pos = end;
        if (is_alphanumeric(utf8_next(text, pos))) return false;
    }
    return true;
}

bool is_active_state(std::string_view row) {
    const std::string lowered = unicode_lower(row);
    if (lowered.find("|1|") != std::string::npos || lowered.find("pressed") != std::string::npos ||
        lowered.find("active") != std::string::npos) {
        return true;
    }
    // "on" is accepted only as a whole word after the second bar, so letters inside the signal
    // name, as in "Position|0|", do not count.
    const std::size_t label = lowered.find('|', lowered.find('|') + 1);
    const std::vector<std::string> words = ascii_words(std::string_view(lowered).substr(label + 1));
    return std::find(words.begin(), words.end(), "on") != words.end();
}

}  // namespace

// Holds only for exactly one parsed command, with one of the four ordering operators and a finite
// value. A missing op compares unequal to each of them and is refused as well.
bool is_ordering_threshold_command(std::string_view commands) {
    const std::vector<ParsedCommand> parsed = parse_command_lines(commands);
    if (parsed.size() != 1 || parsed.front().name != "signal.threshold") return false;
    const auto op = parsed.front().text("op");
    if (op != ">=" && op != "<=" && op != ">" && op != "<") return false;
    const auto value = parsed.front().value_f64();
    return value && std::isfinite(*value);
}

// Lines that are not threshold commands come back as they are. Others are rebuilt from their
// pieces, so runs of whitespace become one space. found is only ever set, never cleared, which
// lets a caller carry it across several lines.
std::string rewrite_threshold_operator(std::string_view line, std::string_view op, bool& found) {
    const auto parsed = parse_command_line(line);
    if (!parsed || parsed->name != "signal.threshold") return std::string(line);
    std::string out;
    for (std::string_view piece : split_unicode_whitespace(line)) {
        if (!out.empty()) out += ' ';
        if (piece.starts_with("op=")) {
            out += "op=" + std::string(op);
            found = true;
        } else {
            out += piece;
        }
    }
    return out;
}

ThresholdGuardResult guard_threshold_comparison(std::string_view request, std::string_view commands) {
    ThresholdGuardResult unchanged{std::string(commands), ThresholdGuardStatus::Unchanged, false, ""};
    if (!is_ordering_threshold_command(commands)) return unchanged;
    const std::string lowered = unicode_lower(request);
    std::vector<Match> matches;
    for (std::string_view symbol : kSymbols) {
        for (std::size_t at : occurrences(lowered, symbol)) matches.push_back({at, at + symbol.size(), symbol});
    }
    for (const Phrase& phrase : kPhrases) {
        for (std::size_t at : occurrences(lowered, phrase.text)) {
            if (kept_phrase(lowered, phrase, at)) matches.push_back({at, at + phrase.text.size(), phrase.op});
        }
    }
    // Longest first, by bytes, then leftmost. In "no more than 80" the match for "no more than"
    // (bytes 0 to 12) is taken before "more than" (3 to 12), which then overlaps and is dropped,
    // so the result is "<=" and not ">". In the same way ">=" beats the ">" inside it.
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        if (a.end - a.start != b.end - b.start) return a.end - a.start > b.end - b.start;
        return a.start < b.start;
    });
    std::vector<Match> kept;
    for (const Match& match : matches) {
        const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const Match& other) {
            return match.start < other.end && other.start < match.end;
        });
        if (!overlaps) kept.push_back(match);
    }
    if (kept.empty()) return unchanged;
    const std::string_view op = kept.front().op;
    // "above 10 and below 20" leaves both ">" and "<". One command cannot hold both, so it is
    // returned untouched and marked ambiguous.
    if (std::any_of(kept.begin(), kept.end(), [&](const Match& match) { return match.op != op; })) {
        return {std::string(commands), ThresholdGuardStatus::Ambiguous, false, ""};
    }
    bool found = false;
    std::string rewritten;
    const std::vector<std::string_view> lines = split_text_lines(commands);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) rewritten += '\n';
        rewritten += rewrite_threshold_operator(lines[i], op, found);
    }
    // The new text is parsed again before it is handed out. If no op was replaced or the result no
    // longer reads as an ordering command, the caller keeps the original.
    if (!found || !is_ordering_threshold_command(rewritten)) return unchanged;
    return {rewritten, ThresholdGuardStatus::Applied, rewritten != commands, std::string(op)};
}

std::optional<std::string> infer_threshold_command(std::string_view request, std::string_view evidence) {
    const std::vector<std::string> names = collect_signal_candidates(evidence);
    if (names.empty()) return std::nullopt;
    const std::string lowered = unicode_lower(request);
    const auto mentions = [&](std::string_view text) { return lowered.find(text) != std::string::npos; };
    const std::string* selected = nullptr;
    // The first candidate that fits wins, so the order of the names matters. A name fits when the
    // request contains it, or when a known part of it goes with an everyday word: "motor" selects
    // a name containing "motortemp".
    for (const std::string& name : names) {
        const std::string name_lower = unicode_lower(name);
        if (mentions(name_lower) ||
            (name_lower.find("motortemp") != std::string::npos && (mentions("모터") || mentions("motor"))) ||
            (name_lower.find("brakepressed") != std::string::npos && (mentions("브레이크") || mentions("brake"))) ||
            (name_lower.find("busvoltage") != std::string::npos && (mentions("전압") || mentions("voltage")))) {
            selected = &name;
            break;
        }
    }
    if (!selected) return std::nullopt;
    // An active state row for the signal decides before any number in the request is looked at.
    // The added bar keeps the name "Brake" from matching a row of "BrakeLight".
    for (const std::string& row : collect_state_candidates(evidence)) {
        if (row.starts_with(*selected + "|") && is_active_state(row)) return "@signal.threshold q=" + *selected + " op== value=1";
    }
    const std::optional<std::string> number = first_free_number(request);
    // ">=" is only the starting point. For "motor above 80" and the signal MotorTemp the guard
    // turns "op=>= value=80" into "op=> value=80"; without a stated comparison, or with
    // conflicting ones, ">=" stays.
    const std::string command = number ? "@signal.threshold q=" + *selected + " op=>= value=" + *number
                                       : "@signal.threshold q=" + *selected + " op== value=1";
    return guard_threshold_comparison(request, command).commands;
}

// True only for a single equality test whose signal has a state row in the evidence. A command
// without q gives false.
bool needs_discrete_state_validation(std::string_view commands, std::string_view evidence) {
    const std::vector<ParsedCommand> parsed = parse_command_lines(commands);
    if (parsed.size() != 1 || parsed.front().name != "signal.threshold" || parsed.front().text("op") != "==") return false;
    const auto q = parsed.front().text("q");
    if (!q) return false;
    const std::vector<std::string> states = collect_state_candidates(evidence);
    return std::any_of(states.begin(), states.end(), [&](const std::string& row) { return row.starts_with(*q + "|"); });
}

}  // namespace narvo
