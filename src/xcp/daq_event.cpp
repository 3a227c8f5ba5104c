#include "xcp/daq_event.hpp"

#include <array>

#include <fmt/format.h>

#include "base/text_trim.hpp"

namespace narvo {

namespace {

struct CycleUnit {
    std::uint64_t multiplier;
    std::string_view word;
};

// The XCP time-cycle units 0..12: 1 ns, 10 ns, 100 ns, 1 us ... 1 s, 1 ps, 10 ps, 100 ps.
constexpr std::array<CycleUnit, 13> kCycleUnits = {{{1, "ns"},
                                                    {10, "ns"},
                                                    {100, "ns"},
                                                    {1, "us"},
                                                    {10, "us"},
                                                    {100, "us"},
                                                    {1, "ms"},
                                                    {10, "ms"},
                                                    {100, "ms"},
                                                    {1, "s"},
                                                    {1, "ps"},
                                                    {10, "ps"},
                                                    {100, "ps"}}};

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
    const std::size_t unit = event.time_unit & 0x0Fu;
    if (event.time_cycle == 0 || unit >= kCycleUnits.size()) return label;
    const std::string cycle =
        fmt::format("{} {}", std::uint64_t{event.time_cycle} * kCycleUnits[unit].multiplier, kCycleUnits[unit].word);
    if (without_spaces_lowered(label).find(without_spaces_lowered(cycle)) != std::string::npos) return label;
    return fmt::format("{} ({})", label, cycle);
}

}  // namespace narvo
