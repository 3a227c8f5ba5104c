/*
 * Turns a request in English or Korean into one command line by fixed rules. It parses the
 * planner's text, collects signal and message names from the evidence, works out which of them the
 * request means, then tests groups of phrases in a fixed order, where the first group that fits
 * decides the command. When the planner's text does not parse or no rule fits, that text goes back
 * unchanged. The functions after the unnamed namespace read bus numbers and time windows and
 * compare names. No state is kept between calls.
 */
#include "ai/tool_loop/request_inference.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "ai/tool_loop/planner_candidates.hpp"
#include "ai/tool_loop/request_words.hpp"
#include "base/text_trim.hpp"
#include "command/number_read.hpp"
#include "command/number_text.hpp"
#include "command/syntax.hpp"

namespace narvo {
namespace {

// The key is compared with whole signal names, ignoring case, so an entry has an effect only when
// the evidence holds a signal of that name.
struct Alias {
    std::string_view phrase;
    std::string_view key;
};

// Searched from the front, and the first phrase found in the request decides, so the order matters
// when a request holds two of them.
constexpr Alias kAliases[] = {
    {"모터 온도", "motortemp"}, {"모터 전류", "motorcurrent"}, {"차량 속도", "vehiclespeed"}, {"bus 전압", "busvoltage"},
    {"버스 전압", "busvoltage"}, {"브레이크", "brakepressed"}, {"문이", "doorstate"}, {"경고", "warninglevel"},
};

bool equal_ignoring_case(std::string_view a, std::string_view b) { return a.size() == b.size() && ascii_lower(a) == ascii_lower(b); }

// Finds substrings, not whole words: "frame" also matches "frames". The English words are given in
// lower case, so they need the lowered text of the request.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

struct Request {
    // A view of the caller's text, which must outlive this object.
    std::string_view text;
    std::string lowered;              // ASCII letters lowered
    std::vector<std::string> words;   // as written
};

std::optional<std::string> named_signal(const Request& request, const std::vector<std::string>& signals) {
    const std::string* best = nullptr;
    for (const std::string& name : signals) {
        // Containment is enough, so a name followed directly by a Korean particle is found too. Of
        // two names with equal length the earlier one in the list stays.
        if (request.lowered.find(ascii_lower(name)) == std::string::npos) continue;
        if (!best || name.size() > best->size()) best = &name;  // the longest contained name: EngineSpeed over Engine
    }
    return best ? std::optional<std::string>(*best) : std::nullopt;
}

// Whether the two texts are at most two edits apart (a length difference
// above two needs more edits).
bool within_two_edits(std::string_view a, std::string_view b) {
    // The sizes are unsigned, so the smaller is taken from the larger; the other way round would
    // wrap to a huge number.
    const std::size_t difference = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    return difference <= 2 && edit_distance(a, b) <= 2;
}

// Goes through the words in request order and returns at the first one with a name at most two
// edits away, even if a later word would fit its name better. "EngineSpede" is two edits from
// EngineSpeed and finds it.
std::optional<std::string> near_spelling(const Request& request, const std::vector<std::string>& signals) {
    std::set<std::string, std::less<>> tried;
    for (const std::string& word : request.words) {
        const std::string lowered = ascii_lower(word);
        if (!tried.insert(lowered).second) continue;  // a repeated word finds nothing new
        std::optional<std::uint64_t> best;
        const std::string* name_found = nullptr;
        for (const std::string& name : signals) {
            const std::size_t longer = std::max(name.size(), word.size());
            // The distance is at least the difference in length, so a skipped name could not have
            // passed the limit of two below. This saves the work and changes no result.
            if (longer - std::min(name.size(), word.size()) > 2) continue;
            const std::uint64_t distance = edit_distance(lowered, ascii_lower(name));
            if (!best || distance < *best) {
                best = distance;
                name_found = &name;
            }
        }
        if (best && *best <= 2) return *name_found;
    }
    return std::nullopt;
}

// Picks the name that shares the most words with the request. For "motor current", MotorCurrent
// scores 2 and MotorTemp 1, so the first wins. For "motor" alone both score 1, and a tie at the
// top gives nothing instead of a guess.
std::optional<std::string> overlapping_signal(const Request& request, const std::vector<std::string>& signals) {
    std::vector<std::string> lowered_words;
    for (const std::string& word : request.words) lowered_words.push_back(ascii_lower(word));
    auto pairs = signal_word_overlap(signals, lowered_words);
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (pairs.empty() || (pairs.size() >= 2 && pairs[0].first == pairs[1].first)) return std::nullopt;
    return pairs.front().second;
}

std::optional<std::string> aliased_signal(const Request& request, const std::vector<std::string>& signals) {
    for (const Alias& alias : kAliases) {
        if (request.text.find(alias.phrase) == std::string_view::npos) continue;
        for (const std::string& name : signals) {
            if (equal_ignoring_case(name, alias.key)) return name;
        }
        // The first phrase found is final: when its signal is absent from the evidence, the later
        // aliases are not tried.
        return std::nullopt;
    }
    return std::nullopt;
}

// Tries the sources from the most direct to the least: the written name, a near spelling, shared
// words, a Korean alias, and last the planner's own choice. A looser match put earlier could
// override a name the user wrote exactly.
std::optional<std::string> resolve_signal(const Request& request, const std::vector<std::string>& signals,
                                          const ParsedCommand& planner) {
    if (auto name = named_signal(request, signals)) return name;
    if (auto name = near_spelling(request, signals)) return name;
    if (auto name = overlapping_signal(request, signals)) return name;
    if (auto name = aliased_signal(request, signals)) return name;
    if (const auto q = planner.text("q")) {
        for (const std::string& name : signals) {
            // The planner's signal counts only if the evidence has it. It is returned in the
            // planner's spelling, while the steps above return the spelling of the evidence.
            if (equal_ignoring_case(name, *q)) return *q;
        }
    }
    return std::nullopt;
}

// A leading letter plus an underscore, a digit or a capital after the first letter: "EngineSpeed",
// "rpm2" and "ABS" pass, "Speed" and "engine" do not. So a plain word that opens a sentence is not
// taken for a name.
bool is_identifier_like(std::string_view word) {
    if (word.empty() || !std::isalpha(static_cast<unsigned char>(word.front()))) return false;
    return word.find('_') != std::string_view::npos ||
           std::any_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
           std::any_of(word.begin() + 1, word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The first identifier-like word of the request that names nothing in the evidence.
std::optional<std::string> unknown_name(const Request& request, const std::vector<std::string>& signals,
                                        const std::vector<std::string>& messages) {
    // Words already matched to a name, so that a repeat skips the scans. They are kept as written,
    // so another capitalisation is checked again.
    std::set<std::string, std::less<>> cleared;
    for (const std::string& word : request.words) {
        if (!is_identifier_like(word) || cleared.contains(word)) continue;
        const std::string lowered = ascii_lower(word);
        // These look like names when capitalised, as in "ID" or "CAN", but are ordinary words of a
        // request. The next test does the same for bus numbers such as "Bus2".
        if (lowered == "id" || lowered == "pt" || lowered == "bus" || lowered == "can") continue;
        if (lowered.size() > 3 && lowered.starts_with("bus") &&
            std::all_of(lowered.begin() + 3, lowered.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const auto same = [&](const std::string& name) { return equal_ignoring_case(name, word); };
        if (std::any_of(signals.begin(), signals.end(), same) || std::any_of(messages.begin(), messages.end(), same)) {
            cleared.insert(word);
            continue;
        }
        // A slightly misspelled signal counts as known, under the same limit of two edits as in
        // near_spelling. Message names get no such tolerance.
        if (std::any_of(signals.begin(), signals.end(),
                        [&](const std::string& name) { return within_two_edits(lowered, ascii_lower(name)); })) {
            cleared.insert(word);
            continue;
        }
        return word;
    }
    return std::nullopt;
}

std::uint64_t frame_count_asked(const Request& request) {
    // The added blanks let a number word match at either end of the request, while the blanks in
    // the table keep "one" from matching inside "none". The table order decides, not the position
    // in the text.
    const std::string padded = " " + request.lowered + " ";
    constexpr std::pair<std::string_view, std::uint64_t> kNumbers[] = {
        {" one ", 1}, {" two ", 2}, {" three ", 3}, {" four ", 4}, {" five ", 5}, {" ten ", 10}};
    for (const auto& [word, count] : kNumbers) {
        if (padded.find(word) != std::string::npos) return count;
    }
    const std::size_t counter = request.text.find("개");
    if (counter != std::string_view::npos) {
        // Steps back from the counter word over blanks and then over digits, so "20개" and "20 개"
        // both give 20.
        std::string_view before = request.text.substr(0, counter);
        while (!before.empty() && is_ascii_white_space(before.back())) before.remove_suffix(1);
        std::size_t start = before.size();
        while (start > 0 && before[start - 1] >= '0' && before[start - 1] <= '9') --start;
        if (auto count = read_u64_digits(before.substr(start), 10)) return *count;
    }
    return 5;
}

// Adds each option only when the request holds it, except the limit, which is always set. "last
// three frames of bus 1 id 0x1a0" becomes "@log.frames bus=1 id=0x1A0 limit=3 order=last".
std::string frame_command(const Request& request) {
    std::string command = "@log.frames";
    if (auto bus = bus_number_in_text(request.text)) command += fmt::format(" bus={}", *bus);
    // The lowered text is searched so that "0X" is found too. Only the first such number is looked
    // at, and the id is left out when its digits cannot be read.
    const std::size_t hex = request.lowered.find("0x");
    if (hex != std::string::npos) {
        std::size_t end = hex + 2;
        while (end < request.lowered.size() && std::isxdigit(static_cast<unsigned char>(request.lowered[end]))) ++end;
        if (auto id = read_u32_digits(std::string_view(request.lowered).substr(hex + 2, end - hex - 2), 16)) {
            command += fmt::format(" id=0x{:X}", *id);
        }
    }
    command += fmt::format(" limit={}", frame_count_asked(request));
    if (contains_any(request.lowered, {"final", "last"}) || request.text.find("마지막") != std::string_view::npos) {
        command += " order=last";
    }
    return command;
}

// Builds the command that looks for the times a signal has a value. The value comes from a state
// the request names, else from the planner. With a row "DoorState|1|Open" and "how long was
// DoorState open", the value is 1. Returns nothing without a value, and the caller then keeps the
// planner's text.
std::optional<std::string> threshold_command(const Request& request, const std::string& signal, std::string_view evidence,
                                             const ParsedCommand& planner) {
    std::optional<double> value;
    bool from_state = false;
    for (const std::string& row : collect_state_candidates(evidence)) {
        const std::size_t first = row.find('|');
        // Without this check a missing first bar would make first + 1 wrap to zero and start the
        // search again from the front.
        const std::size_t second = first == std::string::npos ? std::string::npos : row.find('|', first + 1);
        if (second == std::string::npos) continue;
        const std::string_view name = std::string_view(row).substr(0, first);
        const std::string_view label = std::string_view(row).substr(second + 1);
        // An empty label must be skipped, because an empty string is found in every text and would
        // select its row for any request.
        if (!equal_ignoring_case(name, signal) || label.empty()) continue;
        const std::string lowered_label = ascii_lower(label);
        // The label may appear literally, or for three known labels through a Korean word or stem.
        // The first row that fits ends the loop.
        const bool named = request.lowered.find(lowered_label) != std::string::npos ||
                           (lowered_label == "pressed" && contains_any(request.text, {"밟", "눌림"})) ||
                           (lowered_label == "warning" && request.text.find("경고") != std::string_view::npos) ||
                           (lowered_label == "open" && request.text.find("열") != std::string_view::npos);
        if (!named) continue;
        value = read_f64(std::string_view(row).substr(first + 1, second - first - 1));
        from_state = true;
        break;
    }
    // The flag, not the value, decides here. If the request named a state whose number cannot be
    // read, the planner's value is not put in its place and nothing is returned.
    if (!from_state) value = planner.value_f64();
    if (!value) return std::nullopt;
    std::string command = fmt::format("@signal.threshold q={} op={} value={}", signal, planner.text("op").value_or("=="),
                                      format_compact_number(*value));
    if (auto bus = bus_number_in_text(request.text)) command += fmt::format(" bus={}", *bus);
    if (auto window = parse_time_window(request.text)) {
        // The window is in microseconds and the command takes seconds: 2500000 becomes 2.5.
        command += fmt::format(" start={}s end={}s", format_compact_number(static_cast<double>(window->first) / 1e6),
                               format_compact_number(static_cast<double>(window->second) / 1e6));
    }
    return command;
}

}  // namespace

std::string infer_commands_from_request(std::string_view request_text, std::string_view evidence,
                                        std::string_view planner_text) {
    const std::optional<ParsedCommand> planner = parse_command_line(planner_text);
    if (!planner) return std::string(planner_text);
    const Request request{request_text, ascii_lower(request_text), ascii_words(request_text)};
    const std::vector<std::string> signals = collect_signal_candidates(evidence);
    const std::vector<std::string> messages = collect_message_candidates(evidence).messages;
    const std::optional<std::string> signal = resolve_signal(request, signals, *planner);
    std::optional<std::string> message;
    // Takes the first contained name in evidence order, not the longest as for signals.
    for (const std::string& name : messages) {
        if (request.lowered.find(ascii_lower(name)) != std::string::npos) {
            message = name;
            break;
        }
    }
    if (!request.words.empty()) {
        // Comes before all the phrase rules, even when a signal was resolved: a request that
        // mentions a name absent from the evidence first needs a search for it. With no OilTemp
        // known, "maximum OilTemp" gives "@dbc.signals q=OilTemp limit=20".
        if (auto word = unknown_name(request, signals, messages)) return fmt::format("@dbc.signals q={} limit=20", *word);
    }
    const std::string& l = request.lowered;
    const bool frames = contains_any(l, {"frame", "프레임"});
    const bool message_analysis = message && contains_any(l, {"analy", "분석"}) && contains_any(l, {"log", "recorded", "로그", "기록"});
    const bool definitions = contains_any(l, {"signal", "시그널", "신호"}) && (contains_any(l, {"unit", "단위"}) || message);
    const bool summary = contains_any(l, {"summar", "요약"}) && contains_any(l, {"bus", "message", "메시지"});
    const bool changes = contains_any(l, {"changed", "before and after", "바뀐 시점", "변경 전후"});
    // "range" alone asks for the extremes, but together with "interval" it is about time, so it is
    // left to the duration rule.
    const bool statistics = contains_any(l, {"minimum", "maximum", "highest", "lowest", "최소값", "최대값"}) ||
                            (l.find("range") != std::string::npos && l.find("interval") == std::string::npos);
    const bool latest = contains_any(l, {"final", "latest", "last value", "마지막 값", "마지막 기록값", "최종 값"});
    const bool duration = contains_any(l, {"interval", "how long", "duration", "구간", "시간대", "유지 시간"});

    // The order settles requests that set several flags: "final frame" also sets latest, yet must
    // list frames. The rules down to the summary need no signal; those after the signal check
    // build their command around it.
    if (frames) return frame_command(request);
    if (message_analysis) return fmt::format("@signal.transitions msg={} limit=100", *message);
    if (definitions) return message ? fmt::format("@dbc.signals msg={} limit=100", *message) : "@dbc.signals limit=100";
    if (summary) return "@log.ids limit=500";
    if (!signal) return std::string(planner_text);
    if (changes) return "@signal.transitions q=" + *signal;
    if (statistics) return "@signal.stats q=" + *signal;
    // A request for both the latest value and a duration goes on to the threshold command, which
    // can carry a time window.
    if (latest && !duration) {
        std::string command = "@signal.latest q=" + *signal;
        if (auto bus = bus_number_in_text(request_text)) command += fmt::format(" bus={}", *bus);
        if (message) command += " msg=" + *message;
        return command;
    }
    if (duration) return threshold_command(request, *signal, evidence, *planner).value_or(std::string(planner_text));
    return std::string(planner_text);
}

std::optional<std::int32_t> bus_number_in_text(std::string_view text) {
    const std::string lowered = ascii_lower(text);
    const std::size_t at = lowered.find("bus");
    if (at == std::string::npos) return std::nullopt;
    // The view points into the local lowered copy, so the number has to be read before returning.
    // "bus 2" and "bus2" give 2, while "busvoltage" has no digit next and gives nothing.
    const std::string_view rest = trim_unicode_start(std::string_view(lowered).substr(at + 3));
    std::size_t end = 0;
    while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
    if (end == 0) return std::nullopt;
    return read_i32(rest.substr(0, end));
}

// Both ends must be readable, otherwise there is no window at all. "between 1.5 and 3" gives
// 1500000 and 3000000.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_time_window(std::string_view text) {
    const std::optional<TimeWindowRuns> runs = time_window_runs(text);
    if (!runs) return std::nullopt;
    const auto start = read_f64(runs->start);
    const auto end = read_f64(runs->end);
    if (!start || !end || runs->start.starts_with('+') || runs->end.starts_with('+')) return std::nullopt;
    return std::pair{saturating_u64(*start * 1e6), saturating_u64(*end * 1e6)};
}

// Keeps one row of the usual table instead of all of it. After round i, row[j] is the distance
// between the first i bytes of a and the first j bytes of b. As bytes are compared, replacing one
// Korean syllable can cost up to three edits.
std::uint64_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::uint64_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::uint64_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::uint64_t above = row[j];
            // At this point row[j] still belongs to the previous round and row[j - 1] to the
            // current one. The old row[j] is saved first, since the next column needs it as its
            // diagonal.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0U : 1U)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Splits each name at its capitals and counts the parts that the request words share. The result
// follows the order of the names and is not sorted by score.
std::vector<std::pair<std::uint64_t, std::string>> signal_word_overlap(const std::vector<std::string>& names,
                                                                       const std::vector<std::string>& lowered_words) {
    const auto is_upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    const auto is_lower = [](char c) { return c >= 'a' && c <= 'z'; };
    std::vector<std::pair<std::uint64_t, std::string>> scored;
    for (const std::string& name : names) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (std::size_t j = 1; j < name.size(); ++j) {
            // A capital starts a part after a small letter or before one. The second case splits
            // "ABSActive" into "abs" and "active" without cutting the run of capitals into single
            // letters.
            const bool boundary = is_upper(name[j]) && (is_lower(name[j - 1]) || (j + 1 < name.size() && is_lower(name[j + 1])));
            if (!boundary) continue;
            parts.push_back(ascii_lower(std::string_view(name).substr(start, j - start)));
            start = j;
        }
        parts.push_back(ascii_lower(std::string_view(name).substr(start)));
        std::uint64_t score = 0;
        for (const std::string& part : parts) {
            // Parts and words of up to three letters are ignored, as they would match too much by
            // prefix. Longer ones match if either begins with the other, so the part "temp" fits
            // the word "temperature".
            if (part.size() <= 3) continue;
            const bool shared = std::any_of(lowered_words.begin(), lowered_words.end(), [&](const std::string& word) {
                return word.size() > 3 && (word.starts_with(part) || part.starts_with(word));
            });
            // A part counts once, however many words match it.
            if (shared) ++score;
        }
        if (score > 0) scored.emplace_back(score, name);
    }
    return scored;
}

}  // namespace narvo
