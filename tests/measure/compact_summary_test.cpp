// The compact rows of stretches summarised apart, joined to one another and
// widened into whole rows, equal one pass over all frames: long (FD) and short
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

// Every stretch summarised apart in compact rows, as a load's chunks are:
// the later stretches joined to one another while the first is missing
// (joins in either order), then to the first, then widened, equal one pass
// over all frames, row for row and position for position; the running copy
// widened half way equals one pass over the frames so far.
TEST(CompactSummary, StretchesJoinedAsCompactRowsEqualOnePass) {
    for (const std::size_t ids : {3u, 900u, 200'000u}) {
        SCOPED_TRACE(testing::Message() << ids << " ids");
        const auto frames = mixed_traffic(400'000, ids, 31 + ids);
        const std::span<const CanFrame> all(frames);
        const auto stretch = [&](std::size_t part) { return all.subspan(part * 100'000, 100'000); };
        const auto one_pass = [](std::span<const CanFrame> some) {
            std::vector<MessageSummary> rows;
            MessageSummaryIndex index;
            for (const CanFrame& frame : some) accumulate_message_summary(frame, rows, index);
            return rows;
        };
        std::vector<CompactSummary> parts(4);
        for (std::size_t part = 0; part < 4; ++part) {
            for (const CanFrame& frame : stretch(part)) parts[part].add(frame);
        }
        // The last two stretches are joined first, as a load joins chunks that came early.
        merge_message_summary(parts[2], std::move(parts[3]), 8);
        CompactSummary rows;
        merge_message_summary(rows, std::move(parts[0]), 8);
        merge_message_summary(rows, std::move(parts[1]), 1);
        EXPECT_TRUE(rows.widened(3) == one_pass(all.first(200'000)));
        merge_message_summary(rows, std::move(parts[2]), 8);

        const std::vector<MessageSummary> whole = one_pass(all);
        const std::vector<MessageSummary> widened = rows.widened(5);
        ASSERT_EQ(widened.size(), whole.size());
        EXPECT_TRUE(widened == whole);
        for (std::size_t i = 0; i < widened.size(); i += 13) ASSERT_EQ(rows.index().find(widened[i].key, widened), i);
    }
}

}  // namespace
}  // namespace narvo
