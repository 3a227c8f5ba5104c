// The per-message summary over more than 2,000,000 frames is made by a worker
// thread; afterwards it is extended in place, and a failed worker shows its
// error until the retry.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "views/log_monitor/summary.hpp"

namespace narvo {
namespace {

// A long list of four messages in turn, one frame every 10 µs, without
// holding millions of frames.
class LongSource final : public LogFrameSource {
public:
    explicit LongSource(std::size_t length) : length_(length) {
        for (std::uint32_t i = 0; i < 4; ++i) pattern_.push_back(new_can_frame(0x100 + i, std::vector<std::uint8_t>{1}, 1));
    }
    [[nodiscard]] std::size_t size() const override { return length_; }
    [[nodiscard]] CanFrame at(std::size_t index) const override {
        CanFrame frame = pattern_[index % 4];
        frame.timestamp_us = index * 10;
        return frame;
    }
    [[nodiscard]] std::shared_ptr<const LogFrameSource> snapshot() const override {
        auto copy = std::make_shared<LongSource>(length_);
        copy->generation = generation;
        copy->trimmed_total = trimmed_total;
        return copy;
    }
    std::size_t length_;

private:
    std::vector<CanFrame> pattern_;
};

void wait_for_job(MessageSummaryState& summary, const LogFrameSource& source) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (summary.job && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        update_message_summary(summary, source, nullptr, 0, true);
    }
    ASSERT_FALSE(summary.job.has_value());
}

std::uint64_t count_of(const MessageSummaryState& summary, std::uint32_t id) {
    for (const MessageSummary& row : summary.rows) {
        if (row.key.id == id) return row.count;
    }
    return 0;
}

TEST(SummaryWorker, OverTwoMillionFramesAWorkerSummarisesThenTheRowsGrowInPlace) {
    LongSource inline_source(kInlineSummaryFrames);
    MessageSummaryState inline_summary;
    update_message_summary(inline_summary, inline_source, nullptr, 0, true);
    EXPECT_FALSE(inline_summary.job) << "2,000,000 frames are summarised within the GUI frame";
    EXPECT_EQ(count_of(inline_summary, 0x100), 500'000u);

    LongSource source(kInlineSummaryFrames + 1);
    MessageSummaryState summary;
    update_message_summary(summary, source, nullptr, 0, true);
    ASSERT_TRUE(summary.job) << "2,000,001 frames go to the worker";
    EXPECT_TRUE(summary.rows.empty());

    // The list grows while the worker runs: its rows arrive and take in the new frames too.
    source.length_ += 3;
    wait_for_job(summary, source);
    EXPECT_FALSE(summary.error);
    EXPECT_EQ(summary.frame_count, source.size());
    EXPECT_EQ(count_of(summary, 0x100), 500'001u);
    EXPECT_EQ(count_of(summary, 0x101), 500'001u);
    EXPECT_EQ(count_of(summary, 0x102), 500'001u);
    EXPECT_EQ(count_of(summary, 0x103), 500'001u);
    ASSERT_EQ(summary.rows.size(), 4u);
    EXPECT_EQ(summary.rows[0].min_period_us, 40u);

    source.length_ += 4;
    update_message_summary(summary, source, nullptr, 0, true);
    EXPECT_FALSE(summary.job) << "new frames are added in place";
    EXPECT_EQ(count_of(summary, 0x103), 500'002u);

    // A new list: its summary starts again on a worker; the old job's rows are never taken.
    source.generation = 7;
    update_message_summary(summary, source, nullptr, 0, true);
    EXPECT_TRUE(summary.job);
    source.generation = 8;
    update_message_summary(summary, source, nullptr, 0, true);
    wait_for_job(summary, source);
    EXPECT_EQ(count_of(summary, 0x100), 500'002u);
}

TEST(SummaryWorker, AWorkerThatEndsWithoutRowsShowsTheErrorUntilTheRetry) {
    LongSource source(kInlineSummaryFrames + 10);
    MessageSummaryState summary;
    {
        // A worker that ended without sending: its sending end is gone.
        auto [reply, receiver] = unbounded_channel<SummaryResult>();
        summary.job = SummaryJob{std::move(receiver), 0, true, source.size(), source.generation, source.trimmed_total};
    }
    update_message_summary(summary, source, nullptr, 0, true);
    ASSERT_TRUE(summary.error);
    EXPECT_EQ(*summary.error, "Summary calculation failed.");
    EXPECT_FALSE(summary.job) << "no worker starts while the error is set";
    update_message_summary(summary, source, nullptr, 0, true);
    EXPECT_FALSE(summary.job);

    summary.retry();
    update_message_summary(summary, source, nullptr, 0, true);
    EXPECT_TRUE(summary.job);
    wait_for_job(summary, source);
    EXPECT_FALSE(summary.error);
    EXPECT_EQ(summary.rows.size(), 4u);
}

}  // namespace
}  // namespace narvo
