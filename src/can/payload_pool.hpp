#pragma once

// Storage for CAN FD payloads longer than 8 bytes. Every such payload takes
// one 64-byte block; blocks are handed out from, and given back to, a free
// list of the calling thread, refilled from and spilled to a shared list a
// few hundred blocks at a time. A frame copied on one thread and dropped on
// another (the live road's window and log writer threads) so costs no heap
// call. Blocks are kept for reuse, never returned to the system.

#include <cstddef>
#include <cstdint>

namespace narvo {

inline constexpr std::size_t kPayloadBlockBytes = 64;

// A block of kPayloadBlockBytes bytes; its contents are unspecified.
std::uint8_t* acquire_payload_block();
// Gives back a block from acquire_payload_block, on any thread; null is ignored.
void release_payload_block(std::uint8_t* block) noexcept;

}  // namespace narvo
