#include "loading/chunk_worker.hpp"

#include <thread>

#include <fmt/format.h>

#include "session/chunk_reader.hpp"

namespace narvo {

namespace {

// Sends the outcome of a claimed chunk; when the worker leaves without one
// (an exception), the destructor sends an error in its place.
class ChunkOutcomeGuard {
public:
    ChunkOutcomeGuard(SessionDecodeShared& shared, const Sender<ChunkOutcome>& results, std::uint64_t chunk_index)
        : shared_(shared), results_(results), chunk_index_(chunk_index) {}
    ChunkOutcomeGuard(const ChunkOutcomeGuard&) = delete;
    ChunkOutcomeGuard& operator=(const ChunkOutcomeGuard&) = delete;
    ~ChunkOutcomeGuard() {
        if (sent_) return;
        try {
            fail(fmt::format("Decoding chunk {} ended without a result.", chunk_index_ + 1));
        } catch (...) {
            shared_.stop.store(true);
        }
    }

    // An error stops the whole decode: the flag is set before the send.
    void fail(std::string text) {
        sent_ = true;
        shared_.stop.store(true);
        (void)results_.send(ChunkOutcome{chunk_index_, std::unexpected(std::move(text))});
    }
    // False when the coordinator is gone.
    bool succeed(ChunkSummary summary) {
        sent_ = true;
        return results_.send(ChunkOutcome{chunk_index_, std::move(summary)});
    }

private:
    SessionDecodeShared& shared_;
    const Sender<ChunkOutcome>& results_;
    std::uint64_t chunk_index_;
    bool sent_ = false;
};

// Reads the whole chunk into the context; a claimed chunk is always read to
// its end or its first error, whatever the stop flag says.
std::expected<void, std::string> decode_chunk(const SessionDecodeShared& shared, std::uint64_t index,
                                              ChunkDecodeContext& context) {
    auto reader = ChunkFrameReader::open(shared.chunk_files[index], shared.manifest_version, kChunkReadBuffer);
    if (!reader) return std::unexpected(reader.error());
    while (true) {
        std::vector<CanFrame> group = context.group_buffer();
        auto more = reader->read_next(group);
        if (!more) return std::unexpected(more.error());
        context.summarize_group(std::move(group));
        if (!*more) return {};
    }
}

void decode_claimed_chunks(SessionDecodeShared& shared, const Sender<ChunkOutcome>& results,
                           const Sender<LogLoadMessage>& loader) {
    // The frame buffers serve every chunk this worker decodes.
    ChunkDecodeContext::GroupBuffers group_buffers;
    while (!shared.stop.load()) {
        const std::uint64_t index = shared.next_chunk.fetch_add(1);
        if (index >= shared.chunk_files.size()) return;
        // Stay within worker-count chunks of the merge: memory stays bounded.
        while (index >= shared.merged_count.load(std::memory_order_acquire) + shared.worker_count) {
            if (shared.stop.load()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ChunkOutcomeGuard outcome(shared, results, index);
        auto summary = decode_chunk_summary(shared, index, loader, group_buffers, chunk_tail_frames(shared, index));
        if (!summary) {
            outcome.fail(std::move(summary.error()));
            return;
        }
        if (!outcome.succeed(std::move(*summary))) return;
    }
}

}  // namespace

std::expected<ChunkSummary, std::string> decode_chunk_summary(const SessionDecodeShared& shared, std::uint64_t index,
                                                              const Sender<LogLoadMessage>& loader,
                                                              ChunkDecodeContext::GroupBuffers& group_buffers,
                                                              std::size_t tail_frames) {
    ChunkDecodeContext context(shared, index, loader, group_buffers, tail_frames);
    if (auto decoded = decode_chunk(shared, index, context); !decoded) return std::unexpected(decoded.error());
    return context.finish();
}

void run_chunk_decode_worker(std::shared_ptr<SessionDecodeShared> shared, Sender<ChunkOutcome> results,
                             Sender<LogLoadMessage> loader) {
    try {
        decode_claimed_chunks(*shared, results, loader);
    } catch (...) {
        // The claimed chunk's guard has sent its error; the thread ends quietly.
    }
}

}  // namespace narvo
