#pragma once

// How deep a script's code may nest, how many rounds a `for` may take, and
// what the interpreter's and the runtime's work costs in steps of a run's
// budget (script/budget.hpp).

#include <cstddef>
#include <cstdint>

namespace narvo {

inline constexpr int kMaxScriptNesting = 64;
inline constexpr std::uint64_t kScriptForIterationLimit = 256;
// The work around the statements, in steps of the same length: reading one
// line of a block or function into statements (at its first run; charged to
// the update rather than the block, which runs its statements on its own
// budget), walking to a block an event runs (the execution lock, the time
// since the script's start), offering an event to a script (finding its
// blocks of the event's key), decoding one signal of a frame (its value and
// its two names, besides their characters) and marking an event (its log
// line, its action and their Console copies).
inline constexpr std::uint64_t kScriptStepsPerCompiledLine = 32;
inline constexpr std::uint64_t kScriptStepsPerBlockRun = 16;
inline constexpr std::uint64_t kScriptStepsPerEvent = 1;
inline constexpr std::uint64_t kScriptStepsPerDecodedSignal = 16;
inline constexpr std::uint64_t kScriptStepsPerMarkedEvent = 64;
inline constexpr std::uint64_t kScriptNameCopiesPerEntry = 4;
// Built-ins are charged by the bytes they touch: a byte of a checksum or CRC
// range (read from the frame and folded in bit by bit), a data byte of
// send_message (evaluated, formatted into the action, parsed into its frame).
inline constexpr std::uint64_t kScriptStepsPerCheckedByte = 8;
inline constexpr std::uint64_t kScriptStepsPerSentByte = 32;
// A new local past the first kLinearLocals is a hashed entry: stored twice
// and allocated, it costs this many steps more than its statement.
inline constexpr std::uint64_t kScriptStepsPerHashedLocal = 4;

// Reading an expression or condition text into its tree (once per text and
// thread, before its first evaluation) builds a node for each few characters:
// a step for each kScriptCharactersPerReadStep, charged before the reading.
inline constexpr std::uint64_t kScriptCharactersPerReadStep = 4;
inline constexpr std::uint64_t script_reading_steps(std::size_t characters) {
    return characters / kScriptCharactersPerReadStep;
}

}  // namespace narvo
