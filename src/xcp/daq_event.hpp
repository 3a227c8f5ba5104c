#pragma once

// One DAQ event channel of the ECU as GET_DAQ_EVENT_INFO describes it, and
// the label the window shows for it.

#include <cstdint>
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

}  // namespace narvo
