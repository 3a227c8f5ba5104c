/*
 * Reads the job's Source Logs one after another, puts their frames on one shared timeline, tests
 * them against the filters and collects the survivors into batches for the window. Frames that
 * fail the filters are only counted, and the count travels with the next batch. The outbox is
 * created outside the try block, so frames kept before a read error or an exception still go out
 * ahead of the final message. A closed channel ends the job without any final message.
 */
#include "log_stream/buffer_loader.hpp"

#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/saturating.hpp"
#include "log_stream/source_reader.hpp"

namespace narvo {

namespace {

class BatchOutbox {
public:
    explicit BatchOutbox(const LogStreamBufferJob& job) : job_(job) { frames_.reserve(kLogStreamBatchFrames); }

    void skip() { skipped_ = saturating_add(skipped_, 1); }
    // False once the window has let go of the channel.
    bool keep(CanFrame&& frame) {
        frames_.push_back(std::move(frame));
        return frames_.size() < kLogStreamBatchFrames || send();
    }
    // Skips alone are worth a message too: if the last 10 frames are all filtered out, a batch
    // with no frames and skipped = 10 still carries the count across.
    bool flush() { return (frames_.empty() && skipped_ == 0) || send(); }

private:
    bool send() {
        buffer_message::Batch batch{job_.run_id, skipped_, std::exchange(frames_, {})};
        frames_.reserve(kLogStreamBatchFrames);
        skipped_ = 0;
        return job_.sender.send(std::move(batch));
    }
    const LogStreamBufferJob& job_;
    std::vector<CanFrame> frames_;
    std::uint64_t skipped_ = 0;
};

// Reads every Source Log; the text of the first failure, or nothing. `open`
// turns false once the channel is found closed.
std::optional<std::string> fill(const LogStreamBufferJob& job, BatchOutbox& outbox, bool& open) {
    SourceTimeline timeline;
    for (const std::string& path : job.source_paths) {
        const CompiledSourceFilter* source = find_source_filter(job.filters, path);
        timeline.begin_source();
        SourceReadHooks hooks;
        hooks.on_batch = [&](std::vector<CanFrame>& batch) {
            // The timeline sees the whole batch before filtering, so frames about to be dropped
            // take part in the placing as well.
            timeline.place(batch);
            for (CanFrame& frame : batch) {
                if (!log_stream_frame_passes(job.filters, source, frame)) {
                    outbox.skip();
                } else if (!outbox.keep(std::move(frame))) {
                    open = false;
                    return false;
                }
            }
            return true;
        };
        auto read = read_source_log(path, hooks);
        if (!read) return read.error();
        if (!open) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

void load_log_stream_buffer(LogStreamBufferJob job) {
    BatchOutbox outbox(job);
    bool open = true;
    std::optional<std::string> failure;
    try {
        failure = fill(job, outbox, open);
    } catch (const std::exception& error) {
        failure = fmt::format("Log Stream buffer loader stopped: {}", error.what());
    }
    if (!open || !outbox.flush()) return;
    if (failure) {
        (void)job.sender.send(buffer_message::Failed{job.run_id, std::move(*failure)});
    } else {
        (void)job.sender.send(buffer_message::Done{job.run_id});
    }
}

}  // namespace narvo
