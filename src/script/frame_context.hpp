#pragma once

// The context variables of one event: the frame's fields under the prefix
// "__narvo_frame_", its payload bytes, the physical values of the signals of
// the message its bus's DBC defines for the frame's 29-bit identifier (plain
// and "Message.Signal" names), and the milliseconds since the script started.
// The message is looked up whatever the frame's format; its signals have
// values as the signal sampler reads them: none when the frame has not the
// message's format, and a multiplexed signal only when its multiplexor selects
// it.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "can/frame.hpp"
#include "dbc/database.hpp"

namespace narvo {

inline constexpr std::string_view kFramePrefix = "__narvo_frame_";

struct ScriptFrameFields {
    std::uint32_t bus = 0;
    std::uint32_t id = 0;
    std::uint8_t dlc = 0;
    double timestamp_us = 0.0;
    bool is_rx = false;
    bool is_fd = false;
    bool is_brs = false;
    bool is_extended = false;
    bool is_error = false;
    std::array<std::uint8_t, 64> bytes{};
};

// Up to this many signal names are walked rather than indexed: sorting them
// for each frame would cost more than the lookups it saves.
inline constexpr std::size_t kLinearSignalNames = 16;

class ScriptContextVariables {
public:
    std::optional<ScriptFrameFields> frame;
    std::optional<double> elapsed_ms;
    // Decoded signals, in DBC order: the plain name, then "Message.Signal".
    std::vector<std::pair<std::string, double>> signals;

    // A variable by its full name (signals, then "__narvo_frame_" names), a
    // later signal of the same name first: a wide message's signals through
    // the index of their names, in comparisons logarithmic in their number,
    // a few by walking them.
    [[nodiscard]] std::optional<double> find(std::string_view name) const;
    // Indexes the signals by name when they are more than kLinearSignalNames;
    // find reads only the signals indexed.
    void index_signals();
    // Every name with its value, in insertion order (signals, frame fields, bytes, elapsed).
    [[nodiscard]] std::vector<std::pair<std::string, double>> entries() const;

private:
    // The places of the signals, by name, then later place first.
    std::vector<std::uint32_t> by_name_;
};

ScriptContextVariables build_script_frame_context(const CanFrame& frame, const DbcDatabaseMap& dbcs);

// "__narvo_frame_" + name; missing: "frame context '{}' is unavailable for this event".
std::expected<double, std::string> read_frame_context_value(const ScriptContextVariables& context, std::string_view name);

}  // namespace narvo
