#pragma once

// The buffer loader of an armed Log Stream tab: reads the Source Logs again
// on its own thread, places their frames on the run's timeline, keeps the
// frames the filters let through and hands them to the window in batches of
// at most 4096 over a channel of capacity 4, so it reads no faster than the
// window takes. It stops at its next batch once the window has let go.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "can/frame.hpp"
#include "log_stream/filters.hpp"

namespace narvo {

inline constexpr std::size_t kLogStreamBatchFrames = 4096;
inline constexpr std::size_t kLogStreamBufferChannelCapacity = 4;

namespace buffer_message {
// Frames kept since the previous message, and how many were skipped.
struct Batch {
    std::uint64_t run_id = 0;
    std::uint64_t skipped = 0;
    std::vector<CanFrame> frames;
};
struct Done {
    std::uint64_t run_id = 0;
};
struct Failed {
    std::uint64_t run_id = 0;
    std::string text;
};
}  // namespace buffer_message

using LogStreamBufferMessage = std::variant<buffer_message::Batch, buffer_message::Done, buffer_message::Failed>;

struct LogStreamBufferJob {
    std::vector<std::string> source_paths;
    LogStreamFilters filters;
    std::uint64_t run_id = 0;
    Sender<LogStreamBufferMessage> sender;
};

// The loader thread's body. Ends with Done, or with Failed at the first Source
// Log that cannot be read (after every frame kept before it).
void load_log_stream_buffer(LogStreamBufferJob job);

}  // namespace narvo
