// The frame sink on its own thread: batches and reports reach the window in
// the order they were handed over, and a window that stops listening stops
// the reader.

#include "loading/sink_thread.hpp"

#include <gtest/gtest.h>

#include "logfile/import.hpp"

namespace narvo {
namespace {

// Timestamps rise by one microsecond per frame, so frames_from(1'000, 10) covers 1,000 to 1,009. A
// count of 0 gives an empty list.
std::vector<CanFrame> frames_from(std::uint64_t first_us, std::size_t count) {
    std::vector<CanFrame> frames;
    for (std::size_t i = 0; i < count; ++i) {
        frames.push_back(new_can_frame(0x100, std::vector<std::uint8_t>{1, 2, 3}, 1));
        frames.back().timestamp_us = first_us + i;
    }
    return frames;
}

TEST(FrameSinkThread, KeepsTheOrderOfBatchesAndReports) {
    auto [sender, receiver] = bounded_channel<LogLoadMessage>(kLogLoadChannelCapacity);
    const DbcDatabaseMap none;
    LoaderState state(sender, none);
    auto sink = FrameSinkThread::start(state);
    ASSERT_TRUE(sink.has_value()) << sink.error();
    // The buffer handed out is empty but already has room for a full import batch, so a reader can
    // fill it without reallocating.
    std::vector<CanFrame> list = (*sink)->next_buffer();
    EXPECT_TRUE(list.empty());
    EXPECT_GE(list.capacity(), kLogImportBatchFrames);
    list = frames_from(1'000, 10);
    ASSERT_TRUE((*sink)->take(std::move(list)));
    (*sink)->report(LoadWarning{"between"});
    ASSERT_TRUE((*sink)->take(frames_from(2'000, 5)));
    (*sink)->finish();
    // Read only after finish(), when both batches have been counted: 10 + 5 = 15.
    EXPECT_EQ(state.total_frames, 15u);
    EXPECT_FALSE((*sink)->take(frames_from(3'000, 1))) << "a finished sink takes no more batches";

    // Both senders have to go, this one and the copy held by the state. The recv() loop below ends
    // only when no sender is left, so a remaining one would make it wait forever.
    sender = Sender<LogLoadMessage>();
    state.sender = Sender<LogLoadMessage>();
    std::vector<std::string> seen;
    while (auto message = receiver.recv()) {
        if (const auto* snapshot = std::get_if<LoadSnapshot>(&*message)) {
            seen.push_back("snapshot " + std::to_string(snapshot->total_frames));
        } else if (const auto* warning = std::get_if<LoadWarning>(&*message)) {
            seen.push_back(warning->text);
        }
    }
    // Each snapshot carries the running total, not the size of its batch: 10, then 10 + 5 = 15.
    EXPECT_EQ(seen, (std::vector<std::string>{"snapshot 10", "between", "snapshot 15"}));
}

TEST(FrameSinkThread, AWindowThatStopsListeningStopsTheReader) {
    auto [sender, receiver] = bounded_channel<LogLoadMessage>(kLogLoadChannelCapacity);
    const DbcDatabaseMap none;
    LoaderState state(std::move(sender), none);
    auto sink = FrameSinkThread::start(state);
    ASSERT_TRUE(sink.has_value()) << sink.error();
    ASSERT_TRUE((*sink)->take(frames_from(0, 10)));
    receiver.close();
    // The sink sees the closed window at its next snapshot; the reader's hand-overs then fail.
    std::size_t taken = 0;
    while ((*sink)->take(frames_from(100, 10))) ASSERT_LT(++taken, 1'000u);
    // The loop above ends on the first refused batch. Its cap of 1,000 accepted ones turns a sink
    // that never stops into a failure instead of an endless test.
    EXPECT_TRUE((*sink)->stopped());
    (*sink)->finish();
    ASSERT_TRUE(state.error.has_value());
    EXPECT_EQ(*state.error, kLoadCancelledText);
}

}  // namespace
}  // namespace narvo
