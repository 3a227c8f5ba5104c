#pragma once

// The loader's frame sink on a thread of its own, so that reading and
// storing overlap: the reader parses the next batch while the sink counts,
// reports and keeps the one before it. The sink keeps each batch packed, so
// the room it was read into goes back to the reader (with a cache session,
// once the session's writer is done with it); once a full batch has shown
// that the file holds more than one, the sink thread lays out fresh lists,
// their pages already in memory, only where that room falls short, so the
// reader seldom fills memory it has to fault in.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "loading/frame_sink.hpp"

namespace narvo {

class FrameSinkThread {
public:
    // Starts the sink on `state`, which belongs to the sink thread until
    // `finish`: the caller does not touch it in between.
    static std::expected<std::unique_ptr<FrameSinkThread>, std::string> start(LoaderState& state);
    FrameSinkThread(const FrameSinkThread&) = delete;
    FrameSinkThread& operator=(const FrameSinkThread&) = delete;
    ~FrameSinkThread();

    // Hands the next batch to the sink, with the reading percentage its
    // snapshot shows when given. False once the sink takes no more batches
    // (the window stopped listening): the batch is dropped and the reader
    // should stop.
    bool take(std::vector<CanFrame>&& batch, std::optional<std::uint64_t> reading_percent = std::nullopt);
    // Sends a message to the window after the batches handed over before it.
    void report(LogLoadMessage message);
    // Whether the sink takes no more batches.
    [[nodiscard]] bool stopped() const noexcept { return stopped_.load(std::memory_order_relaxed); }
    // An empty list with room for `kLogImportBatchFrames` frames for the
    // reader's next batch: one the sink thread made ready (its pages in
    // memory) when there is one, else a new one.
    std::vector<CanFrame> next_buffer();
    // Waits until the sink has taken every batch handed over; the state is
    // the caller's again. Later batches are refused.
    void finish();

private:
    struct ReadBatch {
        std::vector<CanFrame> frames;
        std::optional<std::uint64_t> reading_percent;
    };
    using Item = std::variant<ReadBatch, LogLoadMessage>;

    explicit FrameSinkThread(LoaderState& state) : state_(state) {}
    void run(Receiver<Item> items, Sender<std::vector<CanFrame>> spares);

    LoaderState& state_;
    Sender<Item> items_;
    std::optional<Receiver<std::vector<CanFrame>>> spares_;
    std::atomic<bool> stopped_{false};
    // Lists the reader asked for; the sink thread keeps a few more ready than that.
    std::atomic<std::uint64_t> buffers_asked_{0};
    std::thread thread_;
};

}  // namespace narvo
