#include "ai/key_scrub.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ai/character_reference.hpp"
#include "base/ascii_text.hpp"
#include "base/text_trim.hpp"
#include "base/utf8.hpp"

namespace narvo {
namespace {

// The byte that the two hexadecimal digits at `at` spell, or nothing.
std::optional<unsigned char> hex_byte(std::string_view text, std::size_t at) {
    if (at + 2 > text.size()) return std::nullopt;
    const int high = hex_digit_value(text[at]);
    const int low = hex_digit_value(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<unsigned char>(high * 16 + low);
}

// The 16-bit unit of a JSON "\uXXXX" escape at `at`, or nothing.
std::optional<std::uint32_t> json_unit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    const auto high = hex_byte(text, at + 2);
    const auto low = hex_byte(text, at + 4);
    if (!high || !low) return std::nullopt;
    return std::uint32_t{*high} << 8 | *low;
}

// The character after a backslash that JSON writes for `byte`, or 0.
char json_escape_letter(unsigned char byte) {
    switch (byte) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case '\n': return 'n';
        case '\r': return 'r';
        case '\t': return 't';
        case '\b': return 'b';
        case '\f': return 'f';
        default: return 0;
    }
}

// Where the next string's text begins when the string closed at `quote` is
// followed by blanks, at most one "+", and an opening quote of the same kind.
std::optional<std::size_t> next_string_start(std::string_view text, std::size_t quote) {
    std::size_t at = quote + 1;
    bool joined = false;
    while (at < text.size() && (is_ascii_white_space(text[at]) || (text[at] == '+' && !joined))) {
        joined = joined || text[at] == '+';
        ++at;
    }
    if (at >= text.size() || text[at] != text[quote]) return std::nullopt;
    return at + 1;
}

bool same_byte(char text_byte, char key_byte) { return ascii_lower_char(text_byte) == ascii_lower_char(key_byte); }

// What may part the byte pairs of a hexadecimal dump.
constexpr std::string_view kHexSeparators = " :-_,";

// A place in the matching: so many bytes of the text read, so many of the key matched.
using Step = std::pair<std::size_t, std::size_t>;

// Where each spelling of the key's unit at `k` that begins at text byte `p` ends.
void next_steps(std::string_view text, std::string_view key, Step at, std::vector<Step>& out) {
    const auto [p, k] = at;
    if (p >= text.size()) return;
    const auto byte = static_cast<unsigned char>(key[k]);
    // One byte as typed (ASCII letters in either case) or percent-encoded.
    if (same_byte(text[p], key[k])) out.emplace_back(p + 1, k + 1);
    // Its two hexadecimal digits, after one separator when the byte before was written so too.
    if (hex_byte(text, p) == byte) out.emplace_back(p + 2, k + 1);
    if (k > 0 && p > 0 && hex_digit_value(text[p - 1]) >= 0 && kHexSeparators.find(text[p]) != std::string_view::npos &&
        hex_byte(text, p + 1) == byte) {
        out.emplace_back(p + 3, k + 1);
    }
    if (text[p] == '%' && hex_byte(text, p + 1) == byte) out.emplace_back(p + 3, k + 1);
    if (byte == ' ' && text[p] == '+') out.emplace_back(p + 1, k + 1);
    // A "%XX" of the key, decoded.
    if (byte == '%') {
        if (const auto decoded = hex_byte(key, k + 1); decoded && same_byte(text[p], static_cast<char>(*decoded))) {
            out.emplace_back(p + 1, k + 3);
        }
    }
    // Two adjacent quoted strings that hold the key's two halves: "sk-li" "ve-9f" or 'sk-li' + 've-9f'.
    if (k > 0 && (text[p] == '"' || text[p] == '\'')) {
        if (const auto after = next_string_start(text, p)) out.emplace_back(*after, k);
    }
    // JSON escapes: the short forms, and "\u" of the whole character.
    if (text[p] != '\\' || p + 1 >= text.size()) return;
    if (const char letter = json_escape_letter(byte); letter != 0 && text[p + 1] == letter) out.emplace_back(p + 2, k + 1);
    if ((byte & 0xC0u) == 0x80u) return;  // not the first byte of a character
    std::size_t end = k;
    const char32_t c = utf8_next(key, end);
    const auto unit = json_unit(text, p);
    if (!unit) return;
    if (c < 0x10000) {
        if (*unit == c) out.emplace_back(p + 6, end);
        return;
    }
    const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
    if (*unit == (0xD800 | (v >> 10)) && json_unit(text, p + 6) == (0xDC00 | (v & 0x3FF))) out.emplace_back(p + 12, end);
}

// The end of the longest spelling of the key that begins at `start`, or nothing.
std::optional<std::size_t> key_match_end(std::string_view text, std::string_view key, std::size_t start) {
    // Most places start no spelling at all.
    const char c = text[start];
    if (key.front() != '%' && !same_byte(c, key.front()) && c != '%' && c != '\\' && c != '+' &&
        hex_byte(text, start) != static_cast<unsigned char>(key.front())) {
        return std::nullopt;
    }
    std::vector<Step> pending{{start, 0}};
    std::vector<Step> seen;
    std::optional<std::size_t> end;
    while (!pending.empty()) {
        const Step step = pending.back();
        pending.pop_back();
        if (step.second == key.size()) {
            end = std::max(end.value_or(0), step.first);
            continue;
        }
        std::vector<Step> next;
        next_steps(text, key, step, next);
        for (const Step& s : next) {
            if (std::find(seen.begin(), seen.end(), s) != seen.end()) continue;
            seen.push_back(s);
            pending.push_back(s);
        }
    }
    return end;
}

// A text decoded some times over, each of its bytes with the bytes of the
// original text it came from.
struct Layer {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> origin;
};

// The unit that one decoding step reads at `at` (a "%XX", a character
// reference, a JSON escape), as UTF-8 with the bytes it takes; nothing when
// there is none.
std::optional<std::pair<std::string, std::size_t>> decoded_unit(std::string_view text, std::size_t at) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with('%')) {
        if (const auto byte = hex_byte(rest, 1)) return std::pair{std::string(1, static_cast<char>(*byte)), std::size_t{3}};
        return std::nullopt;
    }
    if (rest.starts_with('&')) return character_reference(rest);
    if (!rest.starts_with('\\') || rest.size() < 2) return std::nullopt;
    if (const auto unit = json_unit(rest, 0)) {
        char32_t c = *unit;
        std::size_t used = 6;
        if (*unit >= 0xDC00 && *unit <= 0xDFFF) return std::nullopt;
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            const auto low = json_unit(rest, 6);
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            c = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
            used = 12;
        }
        std::string character;
        append_utf8(character, c);
        return std::pair{std::move(character), used};
    }
    for (const char byte : std::string_view("\"\\/\n\r\t\b\f")) {
        if (json_escape_letter(static_cast<unsigned char>(byte)) == rest[1]) return std::pair{std::string(1, byte), std::size_t{2}};
    }
    return std::nullopt;
}

// `layer` with every unit decoded once; nothing when it holds none.
std::optional<Layer> decode_once(const Layer& layer) {
    Layer out;
    bool changed = false;
    for (std::size_t at = 0; at < layer.text.size();) {
        const auto unit = decoded_unit(layer.text, at);
        const std::size_t used = unit ? unit->second : 1;
        const std::pair<std::size_t, std::size_t> from{layer.origin[at].first, layer.origin[at + used - 1].second};
        const std::string_view bytes = unit ? std::string_view(unit->first) : std::string_view(layer.text).substr(at, 1);
        out.text += bytes;
        out.origin.insert(out.origin.end(), bytes.size(), from);
        changed = changed || unit.has_value();
        at += used;
    }
    if (!changed) return std::nullopt;
    return out;
}

// Base64 text of `bytes` (standard alphabet, "=" padded).
std::string base64(std::string_view bytes) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        std::uint32_t group = 0;
        const std::size_t taken = std::min<std::size_t>(3, bytes.size() - at);
        for (std::size_t i = 0; i < 3; ++i) {
            group = group << 8 | (i < taken ? static_cast<unsigned char>(bytes[at + i]) : 0u);
        }
        for (std::size_t i = 0; i < 4; ++i) out += i <= taken ? kAlphabet[(group >> (18 - 6 * i)) & 0x3F] : '=';
    }
    return out;
}

// Base64 characters shorter than this are too likely in ordinary text to be taken out.
constexpr std::size_t kShortestBase64Run = 8;

// The base64 characters that only the key's bytes decide, for the key and for
// ":" + key ("user:key" credentials), at each of the three byte positions a
// key may take inside longer encoded data, in the standard and the URL-safe
// alphabet.
std::vector<std::string> base64_runs(std::string_view key) {
    std::vector<std::string> runs;
    for (const std::string_view prefix : {std::string_view(), std::string_view(":")}) {
        for (std::size_t lead = 0; lead < 3; ++lead) {
            const std::string data = std::string(lead, '\0') + std::string(prefix) + std::string(key);
            const std::string encoded = base64(data);
            const std::size_t first = (8 * lead + 5) / 6;  // the first character with no bits of the bytes before
            const std::size_t last = 8 * data.size() / 6;  // the characters with no bits of the bytes after
            if (last < first + kShortestBase64Run) continue;
            std::string run = encoded.substr(first, last - first);
            std::string url_safe = run;
            std::ranges::replace(url_safe, '+', '-');
            std::ranges::replace(url_safe, '/', '_');
            for (const std::string& r : {run, url_safe}) {
                if (std::ranges::find(runs, r) == runs.end()) runs.push_back(r);
            }
        }
    }
    return runs;
}

// The fewest of the key's characters, one after the other, that are taken
// for the key: a key cut short ("sk-live-9f2a...", "sk-live-9f2a***"), all
// but its last characters, or its middle.
constexpr std::size_t kShortestKeyRun = 12;

// A character of a text as the run search reads it, with the bytes of the
// text it stands for.
struct FoldedCharacter {
    char32_t c;
    std::size_t from;
    std::size_t to;
};

// Whether the run search passes over `c`: a format character (zero-width,
// soft hyphen, bidirectional marks and controls) or the zero byte beside
// each character of a UTF-16 text read as UTF-8.
bool folded_away(char32_t c) { return c == 0 || is_format_character(c); }

// The next character of `text` from `at` on that the run search reads, in
// ASCII lower case, those folded away passed over; nothing at the end.
std::optional<FoldedCharacter> next_folded(std::string_view text, std::size_t& at) {
    while (at < text.size()) {
        const std::size_t from = at;
        const char32_t c = utf8_next(text, at);
        if (!folded_away(c)) return FoldedCharacter{c < 0x80 ? static_cast<char32_t>(ascii_lower_char(static_cast<char>(c))) : c, from, at};
    }
    return std::nullopt;
}

// The runs are found by a rolling hash of the last characters read, each hit
// checked against the runs themselves.
constexpr std::uint64_t kRunHashBase = 1'000'003;

std::uint64_t run_hash(std::u32string_view run) {
    std::uint64_t hash = 0;
    for (const char32_t c : run) hash = hash * kRunHashBase + c;
    return hash;
}

// Every run of kShortestKeyRun of the key's characters (the whole key when it
// is shorter), in ASCII lower case.
struct KeyRuns {
    std::size_t length = 0;
    std::unordered_set<std::u32string> runs;
    std::unordered_set<std::uint64_t> hashes;
    std::uint64_t top_power = 1;  // kRunHashBase to the power length - 1
};

KeyRuns key_runs(std::string_view key) {
    std::u32string characters;
    for (std::size_t at = 0; const auto c = next_folded(key, at);) characters += c->c;
    KeyRuns out;
    out.length = std::min(kShortestKeyRun, characters.size());
    if (out.length == 0) return out;
    for (std::size_t i = 1; i < out.length; ++i) out.top_power *= kRunHashBase;
    for (std::size_t at = 0; at + out.length <= characters.size(); ++at) {
        out.runs.insert(characters.substr(at, out.length));
        out.hashes.insert(run_hash(std::u32string_view(characters).substr(at, out.length)));
    }
    return out;
}

// The stretches of the original text that spell the key in `layer`.
void find_key(const Layer& layer, std::string_view key, const std::vector<std::string>& runs, const KeyRuns& character_runs,
              std::vector<std::pair<std::size_t, std::size_t>>& found) {
    const auto add = [&](std::size_t from, std::size_t to) {
        found.emplace_back(layer.origin[from].first, layer.origin[to - 1].second);
    };
    for (std::size_t at = 0; at < layer.text.size();) {
        if (const auto end = key_match_end(layer.text, key, at)) {
            add(at, *end);
            at = *end;
        } else {
            ++at;
        }
    }
    for (const std::string& run : runs) {
        for (std::size_t at = layer.text.find(run); at != std::string::npos; at = layer.text.find(run, at + run.size())) {
            add(at, at + run.size());
        }
    }
    const std::size_t length = character_runs.length;
    if (length == 0) return;
    // The last `length` characters read, oldest at `oldest` once it is full.
    std::vector<FoldedCharacter> last(length);
    std::size_t oldest = 0, held = 0;
    std::uint64_t hash = 0;
    std::u32string run;
    for (std::size_t at = 0; const auto c = next_folded(layer.text, at);) {
        if (held == length) hash -= last[oldest].c * character_runs.top_power;
        hash = hash * kRunHashBase + c->c;
        last[oldest] = *c;
        oldest = (oldest + 1) % length;
        held = std::min(held + 1, length);
        if (held < length || !character_runs.hashes.contains(hash)) continue;
        run.clear();
        for (std::size_t i = 0; i < length; ++i) run += last[(oldest + i) % length].c;
        if (character_runs.runs.contains(run)) add(last[oldest].from, c->to);
    }
}

// A text decoded this often over holds no more key than its last layer.
constexpr int kMostDecodings = 64;

}  // namespace

std::string scrub_key(std::string_view text, std::string_view key) {
    return *scrub_key_unless_stopped(text, key, ScrubWatch{});
}

std::optional<std::string> scrub_key_unless_stopped(std::string_view text, std::string_view key, const ScrubWatch& watch) {
    if (key.empty()) return std::string(text);
    const std::vector<std::string> runs = base64_runs(key);
    const KeyRuns key_character_runs = key_runs(key);
    std::vector<std::pair<std::size_t, std::size_t>> found;
    Layer layer{std::string(text), {}};
    layer.origin.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) layer.origin.emplace_back(at, at + 1);
    for (int decodings = 0;; ++decodings) {
        find_key(layer, key, runs, key_character_runs, found);
        if (decodings == kMostDecodings) break;
        if (watch.stop != nullptr && watch.stop->load()) return std::nullopt;
        if (watch.on_pass) watch.on_pass(layer.text.size());
        auto decoded = decode_once(layer);
        if (!decoded) break;
        layer = std::move(*decoded);
    }
    std::ranges::sort(found);
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (std::size_t i = 0; i < found.size();) {
        auto [from, to] = found[i++];
        while (i < found.size() && found[i].first < to) to = std::max(to, found[i++].second);
        out.append(text.substr(copied, from - copied));
        out += "***";
        copied = to;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace narvo
