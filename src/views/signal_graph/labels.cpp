/*
 * Turns samples and signal names into the texts a graph shows: value descriptions, hover and snap
 * labels, and shortened lane titles. A description is found by scanning a table text line by line
 * for the number that equals the rounded value; the text behind it then goes through the cleaner,
 * which can reject it so that the scan goes on. The snap label builds on that lookup, whereas the
 * hover label only formats numbers. No state is kept between calls.
 */
#include "views/signal_graph/labels.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "base/utf8.hpp"
#include "plot/axis.hpp"

namespace narvo {

namespace {

// std::from_chars accepts no leading plus, so one is dropped here, but not before a second sign:
// "+-5" stays unreadable. The whole text must be consumed, so "5 km" and an empty text both give
// no number.
std::optional<double> read_label_number(std::string_view text) {
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string_view trim_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

bool is_hangul_syllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }

}  // namespace

std::string clean_description_label(std::string_view text) {
    std::string kept;
    bool meaningful = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = utf8_next(text, pos);
        // One replacement character rejects the whole text instead of being dropped like other
        // unwanted characters.
        if (c == kReplacementCharacter) return {};
        if (c >= 0x20 && c <= 0x7E) {
            kept.push_back(static_cast<char>(c));
        } else if (is_hangul_syllable(c)) {
            // utf8_next has moved pos past the syllable, so start to pos spans its original bytes,
            // which are copied without encoding them again.
            kept.append(text.substr(start, pos - start));
        }
    }
    const std::string_view trimmed = trim_ascii(kept);
    for (std::size_t pos = 0; pos < trimmed.size();) {
        const char32_t c = utf8_next(trimmed, pos);
        // The range check has to come before std::isalnum, whose behaviour is undefined for values
        // beyond unsigned char, such as a Hangul code point.
        if ((c < 128 && std::isalnum(static_cast<int>(c))) || is_hangul_syllable(c)) meaningful = true;
    }
    return meaningful ? std::string(trimmed) : std::string{};
}

std::optional<std::string> value_description_for(std::string_view descriptions, double value) {
    const double rounded = std::round(value);
    std::size_t start = 0;
    while (start < descriptions.size()) {
        std::size_t end = descriptions.find('\n', start);
        if (end == std::string_view::npos) end = descriptions.size();
        std::string_view line = descriptions.substr(start, end - start);
        // Advancing before the checks below lets each continue move on to the next line. After the
        // last line start lies past the end, which ends the loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // An equals sign anywhere in the line wins over a colon, so "3 = On: fast" is split after
        // the 3 and keeps "On: fast".
        std::size_t sep = line.find('=');
        if (sep == std::string_view::npos) sep = line.find(':');
        if (sep == std::string_view::npos) continue;
        const auto number = read_label_number(trim_unicode(line.substr(0, sep)));
        // In effect an equality test against a whole number: an entry for 2.5 does not match 2 or
        // 3. Written as a negated less-than, it also skips NaN.
        if (!number || !(std::abs(*number - rounded) < std::numeric_limits<double>::epsilon())) continue;
        std::string cleaned = clean_description_label(trim_quotes(trim_unicode(line.substr(sep + 1))));
        // A match whose text cleans down to nothing does not end the search; a later line for the
        // same number can still supply the description.
        if (!cleaned.empty()) return cleaned;
    }
    return std::nullopt;
}

std::string format_hover_label(const std::map<std::string, std::pair<double, double>>& real_ranges, bool normalized,
                               std::string_view series_name, GraphPoint point) {
    if (series_name.empty()) return {};
    double value = point.second;
    if (normalized) {
        const auto range = real_ranges.find(std::string(series_name));
        // With a real range of 10 to 50, a normalized 0.25 becomes 40 * 0.25 + 10 = 20. A series
        // without a range keeps its normalized value.
        if (range != real_ranges.end()) value = (range->second.second - range->second.first) * value + range->second.first;
    }
    return fmt::format("{}\nTime {}s\nValue {}", series_name, plot::format_fixed(point.first, 6),
                       plot::format_fixed(value, 3));
}

std::string format_snap_label(const PlottedSignal& signal, double time, double value) {
    // Kinds other than Float show the same rounding the description lookup uses: 2.6 reads "3"
    // with the description of 3. A Float reads "2.600" but still gets the description of 3.
    std::string text = signal.value_kind == PlotValueKind::Float ? plot::format_fixed(value, 3)
                                                                  : plot::format_fixed(std::round(value), 0);
    if (const auto description = value_description_for(signal.value_descriptions, value)) {
        text += fmt::format(" ({})", *description);
    }
    const std::string_view unit = trim_unicode(signal.unit);
    if (!unit.empty()) {
        text += ' ';
        text += unit;
    }
    return fmt::format("{}\nTime {}s\nValue {}", signal.hover_text, plot::format_fixed(time, 6), text);
}

std::optional<LaneTitle> lane_title(std::string_view name, float band_height) {
    // The negated comparison turns away a NaN height too, which would otherwise reach the integer
    // cast below.
    if (!(band_height >= 42.0F)) return std::nullopt;
    const float size = band_height >= 58.0F ? 11.0F : 10.0F;
    // A band of 60 points gives size 11 and floor(42 / 6.82) = 6 characters; one of 42 points
    // gives floor(24 / 6.2) = 3, raised to 4. The dots of a cut name come on top of this limit.
    const auto most = static_cast<std::size_t>(std::clamp(std::floor((band_height - 18.0F) / (size * 0.62F)), 4.0F, 18.0F));
    const std::size_t cut = utf8_offset_of_character(name, most);
    if (cut >= name.size()) return LaneTitle{std::string(name), size};
    return LaneTitle{std::string(name.substr(0, cut)) + "...", size};
}

}  // namespace narvo
