// The compact rows of stretches summarised apart, joined to one another and
// into whole rows, equal one pass over all frames: long (FD) and short
// payloads, a message whose payload grows long only in a later stretch,
// messages repeated across stretches and new ones, on one thread or several.

#include <gtest/gtest.h>

#include <vector>

#include "measure/compact_summary.hpp"
#include "support/xorshift.hpp"

namespace narvo {
namespace {

std::vector<CanFrame> mixed_traffic(std::size_t count, std::size_t ids, std::uint64_t seed) {
    test::Xorshift64 random{seed};
    std::vector<CanFrame> frames;
    std::uint64_t time = 500;
    std::uint8_t data[64];
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t b = 0; b < 64; ++b) data[b] = static_cast<std::uint8_t>(i * 7 + b);
        // Mostly classic lengths, some FD lengths up to 64.
        const std::size_t length = random.below(4) == 0 ? 9 + random.below(56) : random.below(9);
        CanFrame frame = new_can_frame(static_cast<std::uint32_t>(random.below(ids)), std::span(data, length),
                                       1 + static_cast<BusNumber>(random.below(2)));
        frame.is_extended = random.below(5) == 0;
        frame.is_error = random.below(19) == 0;
        time += random.below(4) * 100;  // equal periods and equal times happen
        frame.timestamp_us = time;
        frames.push_back(frame);
    }
    return frames;
}

TEST(CompactSummary, StretchesJoinedAsCompactRowsEqualOnePass) {
    for (const std::size_t ids : {3u, 900u, 200'000u}) {
        SCOPED_TRACE(testing::Message() << ids << " ids");
        const auto frames = mixed_traffic(400'000, ids, 31 + ids);
        const std::span<const CanFrame> all(frames);
        const auto stretch = [&](std::size_t part) { return all.subspan(part * 100'000, 100'000); };
        std::vector<MessageSummary> whole;
        MessageSummaryIndex whole_index;
        for (const CanFrame& frame : all) accumulate_message_summary(frame, whole, whole_index);

        std::vector<MessageSummary> rows;
        MessageSummaryIndex index;
        for (const CanFrame& frame : stretch(0)) accumulate_message_summary(frame, rows, index);
        std::vector<CompactSummary> later(3);
        for (std::size_t part = 1; part < 4; ++part) {
            for (const CanFrame& frame : stretch(part)) later[part - 1].add(frame);
        }
        // The last two stretches are joined first, as a load joins chunks that came early.
        merge_message_summary(later[1], std::move(later[2]), 8);
        merge_message_summary(rows, index, std::move(later[0]), 1);
        merge_message_summary(rows, index, std::move(later[1]), 8);
        ASSERT_EQ(rows.size(), whole.size());
        EXPECT_TRUE(rows == whole);
        for (std::size_t i = 0; i < rows.size(); i += 13) ASSERT_EQ(index.find(rows[i].key, rows), i);
    }
}

}  // namespace
}  // namespace narvo
