#pragma once

#include <string>

#include "can/frame.hpp"

namespace narvo {

// The one-line text of a frame in every command-line listing (the bus as the
// signed number the command line takes), e.g.
// "1.500000s Ch 1 RX 0x1A2 [01 02 FF]" or "0.000000s Ch 1 TX 0x0 [] ERR".
std::string format_frame_line(const CanFrame& frame);

}  // namespace narvo
