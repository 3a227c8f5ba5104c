#pragma once

// The normal frame nearest to each error frame of a load, inferred in one
// pass: an error frame names the last normal frame of its bus within 2 ms
// before it, and a normal frame within 2 ms after it replaces that choice.
// The first and last normal frame of every bus are kept too, so that the
// error frames at the edges of two chunks decoded apart can be joined.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "can/frame.hpp"

namespace narvo {

class ErrorFrameIndex {
public:
    struct NormalFrame {
        std::uint64_t timestamp_us = 0;
        std::uint32_t id = 0;
        bool is_extended = false;
    };
    using NormalFrameMap = std::map<std::uint32_t, NormalFrame>;

    ErrorFrameIndex() = default;
    // The index keeps a pointer into its own map: it moves, it is not copied.
    ErrorFrameIndex(ErrorFrameIndex&&) noexcept = default;
    ErrorFrameIndex& operator=(ErrorFrameIndex&&) noexcept = default;
    ErrorFrameIndex(const ErrorFrameIndex&) = delete;
    ErrorFrameIndex& operator=(const ErrorFrameIndex&) = delete;

    void add_frame(const CanFrame& frame);
    [[nodiscard]] std::vector<CanFrame>& error_frames() noexcept { return error_frames_; }
    // The first and the last normal frame of each bus that had one.
    [[nodiscard]] NormalFrameMap first_normal_frames() const;
    [[nodiscard]] NormalFrameMap last_normal_frames() const;

private:
    struct BusState {
        std::optional<NormalFrame> first_normal;
        std::optional<NormalFrame> last_normal;
        std::vector<std::size_t> pending;  // positions of error frames waiting for a following frame
    };
    // Frames of one bus come in runs: the state of the last bus is kept at hand.
    BusState& bus_state(std::uint32_t bus);

    std::vector<CanFrame> error_frames_;
    std::map<std::uint32_t, BusState> buses_;
    std::uint32_t last_bus_ = 0;
    BusState* last_state_ = nullptr;
};

}  // namespace narvo
