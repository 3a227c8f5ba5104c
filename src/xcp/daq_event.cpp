/*
 * Turns the cycle and unit bytes of a DAQ event into a label and a duration, and from that
 * duration decides how long missing data is tolerated. Label and duration read the same unit
 * table, so they agree on which events have a cycle. The silence watch takes its span in start, is
 * fed by data_came and is polled through check, which answers only when the state flips. An absent
 * span means that silence cannot be judged.
 */
#include "xcp/daq_event.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/text_trim.hpp"

namespace narvo {

namespace {

// Multiplier and word are kept apart so that a label shows one number: a cycle of 2 in unit 7 is 2
// * 10, "20 ms".
struct CycleUnit {
    std::uint64_t multiplier;
    std::string_view word;
    std::uint64_t picoseconds;  // of one unit of the word
};

// The XCP time-cycle units 0..12: 1 ns, 10 ns, 100 ns, 1 us ... 1 s, 1 ps, 10 ps, 100 ps.
constexpr std::uint64_t kNs = 1'000;
constexpr std::uint64_t kUs = 1'000'000;
constexpr std::uint64_t kMs = 1'000'000'000;
constexpr std::uint64_t kS = 1'000'000'000'000;
// The position in the table is the unit code, so the order of the rows must not change.
constexpr std::array<CycleUnit, 13> kCycleUnits = {{{1, "ns", kNs},
                                                    {10, "ns", kNs},
                                                    {100, "ns", kNs},
                                                    {1, "us", kUs},
                                                    {10, "us", kUs},
                                                    {100, "us", kUs},
                                                    {1, "ms", kMs},
                                                    {10, "ms", kMs},
                                                    {100, "ms", kMs},
                                                    {1, "s", kS},
                                                    {1, "ps", 1},
                                                    {10, "ps", 1},
                                                    {100, "ps", 1}}};

// Drops only the space character; tabs and other white space stay.
std::string without_spaces_lowered(std::string_view text) {
    std::string out;
    for (const char c : ascii_lower(text)) {
        if (c != ' ') out.push_back(c);
    }
    return out;
}

}  // namespace

std::string format_daq_event_label(const XcpDaqEventInfo& event) {
    std::string label(trim_unicode(event.name));
    if (label.empty()) label = fmt::format("Event {}", event.channel);
    // Only the low four bits are looked up. Codes 13 to 15 have no row, so the size check must
    // come before the indexing.
    const std::size_t unit = event.time_unit & 0x0Fu;
    if (event.time_cycle == 0 || unit >= kCycleUnits.size()) return label;
    const std::string cycle =
        fmt::format("{} {}", std::uint64_t{event.time_cycle} * kCycleUnits[unit].multiplier, kCycleUnits[unit].word);
    if (without_spaces_lowered(label).find(without_spaces_lowered(cycle)) != std::string::npos) return label;
    return fmt::format("{} ({})", label, cycle);
}

std::optional<std::chrono::nanoseconds> daq_event_cycle(const XcpDaqEventInfo& event) {
    const std::size_t unit = event.time_unit & 0x0Fu;
    if (event.time_cycle == 0 || unit >= kCycleUnits.size()) return std::nullopt;
    const std::uint64_t picoseconds = std::uint64_t{event.time_cycle} * kCycleUnits[unit].multiplier * kCycleUnits[unit].picoseconds;
    // Whole nanoseconds, rounded down: 5 * 100 ps gives a cycle of 0 ns, which is still a cycle
    // and not none.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(picoseconds / 1000));
}

std::optional<std::chrono::nanoseconds> daq_event_stale_after(const XcpDaqEventInfo& event) {
    const auto cycle = daq_event_cycle(event);
    if (!cycle) return std::nullopt;
    // A 10 ms event gives 30 ms and is raised to 2 s; a 1 s event gives 3 s.
    return std::max<std::chrono::nanoseconds>(*cycle * 3, kDaqSilenceReport);
}

std::optional<std::chrono::nanoseconds> channel_stale_after(std::uint16_t channel, std::span<const XcpDaqEventInfo> events) {
    const auto found = std::ranges::find_if(events, [&](const XcpDaqEventInfo& e) { return e.channel == channel; });
    if (found == events.end()) return kDaqSilenceReport;
    return daq_event_stale_after(*found);
}

std::string format_silence_seconds(std::chrono::nanoseconds span) {
    return fmt::format("{:g}", std::chrono::duration<double>(span).count());
}

// Counting from `now` gives the first DTO the full span to arrive, and clearing the flag keeps an
// earlier run's warning from being withdrawn in this one.
void DaqSilenceWatch::start(std::optional<std::chrono::nanoseconds> span, Clock::time_point now) {
    span_ = span;
    last_data_ = now;
    reported_ = false;
}

std::optional<bool> DaqSilenceWatch::check(Clock::time_point now) {
    if (!span_) return std::nullopt;
    const bool silent = now - last_data_ >= *span_;
    // With a 2 s span, a check at 2 s returns true, one at 3 s returns none, and the first after
    // new data returns false.
    if (silent == reported_) return std::nullopt;
    reported_ = silent;
    return silent;
}

std::string DaqSilenceWatch::warning() const {
    return fmt::format("No DAQ data from the XCP slave for {} s.", format_silence_seconds(span_.value_or(kDaqSilenceReport)));
}

}  // namespace narvo
