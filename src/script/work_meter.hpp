#pragma once

// The work the interpreter and the runtime do on bytes, counted by kind, which
// the tests hold against the steps charged for it: a charge that misses some
// work shows as bytes counted without their steps. Each call adds its count
// once, outside its loops, so the meter costs a call one add.

#include <cstdint>

namespace narvo {

struct ScriptWorkMeter {
    std::uint64_t scanned = 0;     // text read through: action texts parsed, frame ranges folded
    std::uint64_t copied = 0;      // names and lines copied into entries and keys
    std::uint64_t compared = 0;    // names looked up: system variables, signals, messages
    std::uint64_t formatted = 0;   // text made: canonical actions, logged numbers
    std::uint64_t sent = 0;        // data bytes of frames handed to the senders
    std::uint64_t frame_bytes = 0; // payload bytes of the frames actions built
    std::uint64_t read = 0;        // expression and condition text read into trees

    std::uint64_t bytes() const { return scanned + copied + compared + formatted + sent; }
};

// This thread's meter.
inline thread_local constinit ScriptWorkMeter script_work_meter{};

}  // namespace narvo
