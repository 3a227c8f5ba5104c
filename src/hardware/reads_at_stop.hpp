#pragma once

#include <cstddef>

namespace narvo {

// At a stop, a receiver reads the messages its driver queued before the stop
// and hands their frames on, in no more than this many reads, so that a bus
// that never pauses cannot hold the stop back. It is above the receive queue
// of every driver this program opens.
inline constexpr std::size_t kReadsAtStop = 65'536;

}  // namespace narvo
