#pragma once

// The normal frame nearest to each error frame of a load, inferred in one
// pass: an error frame names the last normal frame of its bus within 2 ms
// before it, and a normal frame within 2 ms after it replaces that choice.

#include <cstdint>
#include <map>
#include <vector>

#include "can/frame.hpp"

namespace narvo {

class ErrorFrameIndex {
public:
    void add_frame(const CanFrame& frame);
    [[nodiscard]] std::vector<CanFrame>& error_frames() noexcept { return error_frames_; }

private:
    struct NormalFrame {
        std::uint64_t timestamp_us = 0;
        std::uint32_t id = 0;
        bool is_extended = false;
    };
    std::vector<CanFrame> error_frames_;
    std::map<std::uint32_t, std::vector<std::size_t>> pending_;  // bus -> positions waiting for a following frame
    std::map<std::uint32_t, NormalFrame> last_normal_;
};

}  // namespace narvo
