#pragma once

// One DAQ event channel of the ECU as GET_DAQ_EVENT_INFO describes it, the
// label the window shows for it, and how long its data may be missing.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace narvo {

struct XcpDaqEventInfo {
    std::string name;  // EVENT_CHANNEL_NAME; empty when the slave gives none
    std::uint16_t channel = 0;
    std::uint8_t properties = 0;
    std::uint8_t max_daq_list = 0;
    std::uint8_t time_cycle = 0;
    std::uint8_t time_unit = 0;
    std::uint8_t priority = 0;

    friend bool operator==(const XcpDaqEventInfo&, const XcpDaqEventInfo&) = default;
};

// The trimmed name (or "Event {channel}"), followed by " ({cycle})" such as
// "Fast (10 ms)" unless the name already says its cycle ("Task 10MS").
std::string format_daq_event_label(const XcpDaqEventInfo& event);

// The shortest silence of DAQ data that counts: the worker reports it, and a
// value older than this is stale, however fast its event.
inline constexpr std::chrono::seconds kDaqSilenceReport{2};

// The event's cycle; none for a sporadic event (TIME_CYCLE 0) or an unknown unit.
std::optional<std::chrono::nanoseconds> daq_event_cycle(const XcpDaqEventInfo& event);
// How long the event may send nothing before its values are stale: three
// cycles, never less than kDaqSilenceReport; none for an event without a cycle.
std::optional<std::chrono::nanoseconds> daq_event_stale_after(const XcpDaqEventInfo& event);
// The same for the values of an event channel among the discovered events; a
// channel not among them is stale after kDaqSilenceReport.
std::optional<std::chrono::nanoseconds> channel_stale_after(std::uint16_t channel, std::span<const XcpDaqEventInfo> events);
// A span in seconds as the texts give it: "2", "15", "2.25".
std::string format_silence_seconds(std::chrono::nanoseconds span);

// Whether running DAQ lists have gone silent: no DTO for the span their
// events allow. Without a span (every list on an event without a cycle, whose
// gaps say nothing) no silence is ever reported.
class DaqSilenceWatch {
public:
    using Clock = std::chrono::steady_clock;

    void start(std::optional<std::chrono::nanoseconds> span, Clock::time_point now);
    void data_came(Clock::time_point now) { last_data_ = now; }
    // How the warning changes at `now`: true raised, false withdrawn (data came
    // again), none when it stays as it was.
    std::optional<bool> check(Clock::time_point now);
    // "No DAQ data from the XCP slave for 2 s.", with the span.
    [[nodiscard]] std::string warning() const;

private:
    std::optional<std::chrono::nanoseconds> span_;
    Clock::time_point last_data_{};
    bool reported_ = false;  // the warning stands: no DTO came since
};

}  // namespace narvo
