// The per-message summary core: its index finds every row however many there
// are, and the rows of two stretches summarised apart and merged (on one
// thread or several) equal one pass over both (periods across the seam,
// first-of-equal extremes, the later payload, new messages in order).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "measure/message_summary.hpp"
#include "support/allocation_counter.hpp"
#include "support/xorshift.hpp"

namespace narvo {
namespace {

std::vector<CanFrame> traffic(std::size_t count, std::size_t ids, std::uint64_t seed) {
    test::Xorshift64 random{seed};
    std::vector<CanFrame> frames;
    std::uint64_t time = 1'000;
    for (std::size_t i = 0; i < count; ++i) {
        std::array<std::uint8_t, 64> data{};
        for (std::size_t at = 0; at < data.size(); ++at) data[at] = static_cast<std::uint8_t>(i + at * 7);
        // Mostly classic payloads, every ninth frame a longer one (a message's length may change).
        const std::size_t length = i % 9 == 4 ? 9 + random.below(56) : 1 + i % 3;
        CanFrame frame = new_can_frame(static_cast<std::uint32_t>(random.below(ids)), std::span(data).first(length),
                                       1 + static_cast<BusNumber>(random.below(2)));
        frame.is_extended = random.below(5) == 0;
        frame.is_error = random.below(17) == 0;
        time += random.below(4) * 250;  // equal periods and equal times happen
        frame.timestamp_us = time;
        frames.push_back(frame);
    }
    return frames;
}

std::vector<MessageSummary> one_pass(std::span<const CanFrame> frames) {
    std::vector<MessageSummary> rows;
    MessageSummaryIndex index;
    for (const CanFrame& frame : frames) accumulate_message_summary(frame, rows, index);
    return rows;
}

// A payload of up to eight bytes is held in the row, a longer one apart:
// whichever way it is assigned, copied or moved, it reads back as given.
TEST(MessageSummary, PayloadsOfEveryLengthReadBackThroughCopiesAndMoves) {
    std::array<std::uint8_t, 70> bytes{};
    for (std::size_t at = 0; at < bytes.size(); ++at) bytes[at] = static_cast<std::uint8_t>(0xA0 + at);
    const auto given = [&](std::size_t length) { return std::span<const std::uint8_t>(bytes).first(length); };
    SummaryPayload payload;
    // Each length after each other: short to long, long to short, long to long.
    for (const std::size_t length : {0u, 8u, 9u, 64u, 3u, 12u, 70u, 8u, 0u, 33u}) {
        SCOPED_TRACE(::testing::Message() << length << " bytes");
        const auto expected = given(std::min<std::size_t>(length, 64));
        payload.assign(given(length));
        ASSERT_TRUE(std::ranges::equal(payload.bytes(), expected));
        SummaryPayload copy = payload;
        SummaryPayload assigned;
        assigned.assign(given(20));
        assigned = payload;
        // A copy is its own: changing the original leaves it as it was.
        payload.assign(given(40).last(length == 0 ? 0 : 1));
        EXPECT_TRUE(std::ranges::equal(copy.bytes(), expected));
        EXPECT_TRUE(std::ranges::equal(assigned.bytes(), expected));
        SummaryPayload moved = std::move(copy);
        EXPECT_TRUE(std::ranges::equal(moved.bytes(), expected));
        SummaryPayload moved_onto;
        moved_onto.assign(given(64));
        moved_onto = std::move(moved);
        EXPECT_TRUE(std::ranges::equal(moved_onto.bytes(), expected));
        EXPECT_EQ(moved_onto, assigned);
        // Assigning a payload its own bytes keeps them.
        moved_onto.assign(moved_onto.bytes());
        EXPECT_TRUE(std::ranges::equal(moved_onto.bytes(), expected));
        moved_onto = moved_onto;
        EXPECT_TRUE(std::ranges::equal(moved_onto.bytes(), expected));
        // ... and so does assigning it its own first bytes.
        const std::size_t first = std::min<std::size_t>(expected.size(), 3);
        moved_onto.assign(moved_onto.bytes().first(first));
        EXPECT_TRUE(std::ranges::equal(moved_onto.bytes(), expected.first(first)));
        payload.assign(given(length));
    }
    // A message whose lengths vary keeps its one block.
    SummaryPayload varying;
    varying.assign(given(12));
    const std::size_t allocations = test::allocations_on_this_thread();
    for (const std::size_t length : {3u, 64u, 0u, 9u, 8u}) varying.assign(given(length));
    EXPECT_EQ(test::allocations_on_this_thread(), allocations);
    EXPECT_TRUE(std::ranges::equal(varying.bytes(), given(8)));
}

// A message's periods are none before its second frame; the longest
// period there can be is kept, one microsecond short, rather than read as none.
TEST(MessageSummary, PeriodsAreNoneUntilTheSecondFrameAndTheLongestIsKept) {
    std::vector<MessageSummary> rows;
    MessageSummaryIndex index;
    CanFrame frame = new_can_frame(0x10, {}, 1);
    frame.timestamp_us = 0;
    accumulate_message_summary(frame, rows, index);
    EXPECT_FALSE(rows[0].min_period_us.has_value());
    EXPECT_FALSE(rows[0].max_period_us);
    frame.timestamp_us = UINT64_MAX;
    accumulate_message_summary(frame, rows, index);
    ASSERT_TRUE(rows[0].min_period_us.has_value());
    EXPECT_EQ(*rows[0].min_period_us, UINT64_MAX - 1);
    EXPECT_EQ(rows[0].max_period_us, UINT64_MAX - 1);
    EXPECT_EQ(rows[0].max_period_at_us, UINT64_MAX);
    EXPECT_EQ(std::optional<std::uint64_t>(rows[0].min_period_us), UINT64_MAX - 1);
}

TEST(MessageSummary, TheIndexFindsEveryRowThroughGrowthAndReordering) {
    const auto frames = traffic(300'000, 60'000, 7);
    std::vector<MessageSummary> rows;
    MessageSummaryIndex index;
    for (const CanFrame& frame : frames) accumulate_message_summary(frame, rows, index);
    ASSERT_GT(rows.size(), 50'000u);
    std::uint64_t counted = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(index.find(rows[i].key, rows), i);
        counted += rows[i].count;
    }
    EXPECT_EQ(counted, frames.size());
    std::reverse(rows.begin(), rows.end());
    index.rebuild(rows);
    for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(index.find(rows[i].key, rows), i);
    MessageSummaryKey absent = rows.front().key;
    absent.id = 0x1FFF'FFFF;
    EXPECT_EQ(index.find(absent, rows), std::nullopt);
    index.clear();
    EXPECT_EQ(index.find(rows.front().key, rows), std::nullopt);
}

// The counts per (bus, identifier), error frames not counted, in the order
// first met, whether built in fresh arrays or in those of a used table.
TEST(MessageSummary, CountsOfTheRowsAreThoseOfTheFramesInAnyRoom) {
    const auto frames = traffic(20'000, 3'000, 11);
    const auto rows = one_pass(frames);
    MessageCounts expected;
    for (const CanFrame& frame : frames) {
        std::uint64_t& count = expected[{frame.bus, frame.id & 0x1FFF'FFFFu}];
        if (!frame.is_error) ++count;
    }
    MessageCounts used_room;
    for (std::uint32_t i = 0; i < 5'000; ++i) used_room[{9, i}] = i;
    std::array<MessageCounts, 2> rooms{MessageCounts{}, used_room};
    for (MessageCounts& room : rooms) {
        const MessageCounts counts = message_counts_of(rows, std::move(room));
        EXPECT_EQ(counts, expected);
        EXPECT_TRUE(std::ranges::equal(counts, expected));
    }
}

TEST(MessageSummary, StretchesMergedEqualOnePass) {
    for (const std::size_t ids : {3u, 40u}) {
        const auto frames = traffic(2'000, ids, 11 + ids);
        const auto whole = one_pass(frames);
        for (const std::size_t seam : {0u, 1u, 5u, 999u, 1'999u, 2'000u}) {
            SCOPED_TRACE(::testing::Message() << ids << " ids, seam " << seam);
            const std::span<const CanFrame> all(frames);
            std::vector<MessageSummary> rows = one_pass(all.first(seam));
            MessageSummaryIndex index;
            index.rebuild(rows);
            merge_message_summary(rows, index, one_pass(all.subspan(seam)));
            EXPECT_EQ(rows, whole);
            // The merged rows stay findable and keep growing frame by frame.
            const std::size_t first = *index.find(MessageSummaryKey::of(frames.front()), rows);
            accumulate_message_summary(frames.front(), rows, index);
            EXPECT_EQ(rows[first].count, whole[first].count + 1);
        }
    }
}

TEST(MessageSummary, AMergeOnSeveralThreadsEqualsOnePass) {
    // Enough messages for the later rows to be joined in stretches; the
    // later frames also bring messages the earlier ones lacked.
    const auto frames = traffic(300'000, 250'000, 5);
    const std::span<const CanFrame> all(frames);
    const auto whole = one_pass(all);
    const auto earlier_rows = one_pass(all.first(100'000));
    const auto later_rows = one_pass(all.subspan(100'000));
    ASSERT_GT(later_rows.size(), 2 * 65'536u);
    for (const std::size_t threads : {1u, 2u, 8u}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        std::vector<MessageSummary> rows = earlier_rows;
        MessageSummaryIndex index;
        index.rebuild(rows);
        merge_message_summary(rows, index, std::vector<MessageSummary>(later_rows), threads);
        ASSERT_EQ(rows.size(), whole.size());
        EXPECT_TRUE(rows == whole);
        for (std::size_t i = 0; i < rows.size(); i += 997) ASSERT_EQ(index.find(rows[i].key, rows), i);
    }
}

TEST(MessageSummary, LaterStretchesJoinedFirstEqualOnePass) {
    // A load joins the rows of chunks that came early before the chunk ahead
    // of them comes; an empty summary takes the joined rows and their index over.
    for (const std::size_t ids : {4u, 700u, 120'000u}) {
        SCOPED_TRACE(::testing::Message() << ids << " ids");
        const auto frames = traffic(300'000, ids, 17 + ids);
        const std::span<const CanFrame> all(frames);
        const auto whole = one_pass(all);
        const auto stretch = [&](std::size_t part) { return all.subspan(part * 100'000, 100'000); };
        const auto summarised = [&](std::size_t part, MessageSummaryIndex& index) {
            std::vector<MessageSummary> rows;
            for (const CanFrame& frame : stretch(part)) accumulate_message_summary(frame, rows, index);
            return rows;
        };
        MessageSummaryIndex middle_index;
        MessageSummaryIndex last_index;
        std::vector<MessageSummary> later = summarised(1, middle_index);
        merge_message_summary(later, middle_index, summarised(2, last_index), std::move(last_index), 8);
        MessageSummaryIndex first_index;
        std::vector<MessageSummary> first = summarised(0, first_index);
        std::vector<MessageSummary> rows;
        MessageSummaryIndex index;
        merge_message_summary(rows, index, std::move(first), std::move(first_index), 8);
        merge_message_summary(rows, index, std::move(later), std::move(middle_index), 8);
        ASSERT_EQ(rows.size(), whole.size());
        EXPECT_TRUE(rows == whole);
        for (std::size_t i = 0; i < rows.size(); i += 7) ASSERT_EQ(index.find(rows[i].key, rows), i);
    }
}

}  // namespace
}  // namespace narvo
