#pragma once

// The chunk decode worker of a parallel session decode: claims the next chunk
// index, waits while it lies more than the worker count ahead of the merge,
// decodes the chunk file into a `ChunkSummary` and sends it (or the reason it
// failed) to the coordinator. Every claimed chunk gets exactly one outcome,
// also when the worker ends by a fault, so the in-order merge never waits for
// a chunk that will not come.

#include <memory>

#include "loading/chunk_summary.hpp"

namespace narvo {

// Decodes chunk `index` into its summary, keeping its last `tail_frames` frames.
std::expected<ChunkSummary, std::string> decode_chunk_summary(const SessionDecodeShared& shared, std::uint64_t index,
                                                              const Sender<LogLoadMessage>& loader,
                                                              ChunkDecodeContext::GroupBuffers& group_buffers,
                                                              std::size_t tail_frames);

// The thread body; returns when no chunk is left, the stop flag is set, a
// chunk failed or the coordinator is gone.
void run_chunk_decode_worker(std::shared_ptr<SessionDecodeShared> shared, Sender<ChunkOutcome> results,
                             Sender<LogLoadMessage> loader);

}  // namespace narvo
