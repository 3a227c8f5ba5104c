// The frame list against a plain vector: every operation, with snapshots
// taken along the way that must never change, and frame lists handed over
// whole that are packed once and then shared, never copied again.

#include "measure/frame_list.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace narvo {
namespace {

CanFrame numbered(std::uint64_t n) {
    // Every fourth frame has a CAN FD payload held outside the frame.
    const std::vector<std::uint8_t> data(n % 4 == 0 ? 12 : 3, static_cast<std::uint8_t>(n));
    CanFrame frame = new_can_frame(0x100 + static_cast<std::uint32_t>(n % 50), data, 1);
    frame.timestamp_us = n;
    return frame;
}

std::vector<CanFrame> numbered_run(std::uint64_t first, std::size_t count) {
    std::vector<CanFrame> frames;
    frames.reserve(count);
    for (std::size_t i = 0; i < count; ++i) frames.push_back(numbered(first + i));
    return frames;
}

std::vector<CanFrame> contents(const FrameList& list) { return list.copy_range(0, list.size()); }

// Where frame `index` of the list is held.
const char* held_at(const FrameList& list, std::size_t index) {
    return static_cast<const char*>(list.tail(list.size() - index).head_address());
}

TEST(FrameList, HandedOverFramesArePackedInOneRow) {
    FrameList list;
    auto first = numbered_run(0, 3 * FrameList::kBlockFrames + 100);
    list.append(std::move(first));
    EXPECT_TRUE(first.empty());
    const char* first_row = held_at(list, 0);
    const std::size_t record = static_cast<std::size_t>(held_at(list, 1) - first_row);
    for (std::size_t i : {std::size_t{0}, FrameList::kBlockFrames, 3 * FrameList::kBlockFrames + 99}) {
        EXPECT_EQ(held_at(list, i), first_row + i * record);
    }

    // The next list tops up the partly filled last block, then is taken over too.
    const std::size_t top_up = FrameList::kBlockFrames - 100;
    const std::size_t before = list.size();
    list.append(numbered_run(list.size(), 2 * FrameList::kBlockFrames));
    const char* second_row = held_at(list, before + top_up);
    EXPECT_EQ(held_at(list, before), held_at(list, before - 1) + record) << "the top-up joins the last block";
    EXPECT_NE(held_at(list, before + top_up - 1) + record, second_row) << "the rest is held apart from the top-up";
    EXPECT_EQ(held_at(list, list.size() - 1), second_row + (2 * FrameList::kBlockFrames - top_up - 1) * record);
    ASSERT_EQ(list.size(), 5 * FrameList::kBlockFrames + 100);
    for (std::size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i], numbered(i));

    // A snapshot shares the handed-over frames and keeps them when the list changes.
    const FrameList snapshot = list;
    CanFrame changed = list[5];
    changed.id = 0x7FF;
    list.replace(5, changed);
    list.truncate(10);
    list.push_back(numbered(99));
    EXPECT_EQ(held_at(snapshot, 5), first_row + 5 * record);
    EXPECT_EQ(snapshot[5], numbered(5));
    EXPECT_EQ(snapshot.size(), 5 * FrameList::kBlockFrames + 100);
    EXPECT_EQ(list[5].id, 0x7FFu);
    EXPECT_EQ(list.size(), 11u);
    EXPECT_EQ(list.back(), numbered(99));
}

TEST(FrameList, AppendingAListSharesItsFrames) {
    FrameList loaded;
    loaded.append(numbered_run(0, 4 * FrameList::kBlockFrames + 10));

    // The newest frames of the batch, shared, join a list that ends on a short block.
    const FrameList recent = loaded.tail(3 * FrameList::kBlockFrames);
    ASSERT_EQ(recent.size(), 3 * FrameList::kBlockFrames);
    EXPECT_EQ(held_at(recent, 0), held_at(loaded, FrameList::kBlockFrames + 10));
    FrameList shown;
    shown.append(std::span<const CanFrame>(numbered_run(100'000, 7)));
    shown.append(recent);
    ASSERT_EQ(shown.size(), 3 * FrameList::kBlockFrames + 7);
    EXPECT_EQ(shown[7], loaded[FrameList::kBlockFrames + 10]);
    // Only the frames that top up the short block are copies; the rest stay in the batch.
    EXPECT_NE(held_at(shown, 7), held_at(loaded, FrameList::kBlockFrames + 10));
    EXPECT_EQ(held_at(shown, FrameList::kBlockFrames), held_at(loaded, 2 * FrameList::kBlockFrames + 3));
    EXPECT_EQ(held_at(shown, shown.size() - 1), held_at(loaded, loaded.size() - 1));
    EXPECT_TRUE(shown.shares_storage_with(loaded));

    // Changing the shared frames in one list leaves the other as it was.
    CanFrame changed = shown[FrameList::kBlockFrames];
    changed.id = 0x7FF;
    shown.replace(FrameList::kBlockFrames, changed);
    shown.push_back(numbered(7));
    EXPECT_EQ(loaded[2 * FrameList::kBlockFrames + 3], numbered(2 * FrameList::kBlockFrames + 3));
    EXPECT_EQ(loaded.size(), 4 * FrameList::kBlockFrames + 10);
    EXPECT_EQ(loaded.tail(1)[0], numbered(4 * FrameList::kBlockFrames + 9));
}

// A batch packed into the memory of a dropped one: reused only where nothing
// else still shows the dropped frames, and the new frames are all there.
TEST(FrameList, ABatchReusesTheMemoryOfADroppedOneNobodyShows) {
    const std::size_t count = 2 * FrameList::kBlockFrames + 5;
    const auto second = numbered_run(50'000, count);
    const auto third = numbered_run(90'000, count);

    FrameList spent;
    spent.append(std::span<const CanFrame>(numbered_run(0, count)));
    const char* spent_memory = held_at(spent, 0);
    FrameList reusing;
    reusing.append_reusing(second, std::move(spent));
    EXPECT_TRUE(spent.empty());
    EXPECT_EQ(held_at(reusing, 0), spent_memory);
    EXPECT_EQ(contents(reusing), second);

    // A snapshot still shows part of the batch: it keeps its frames.
    const FrameList shown = reusing.tail(10);
    FrameList next;
    next.append_reusing(third, std::move(reusing));
    EXPECT_EQ(contents(next), third);
    EXPECT_NE(held_at(next, 0), spent_memory);
    EXPECT_EQ(contents(shown), std::vector<CanFrame>(second.end() - 10, second.end()));
}

// Runs copied onto a list that ends anywhere in a block: the frames keep
// their order, a run of a block's worth or more past the top-up is packed in
// one row, and snapshots taken before and after never change.
TEST(FrameList, CopiedRunsKeepOrderAcrossBlocks) {
    constexpr std::size_t kBlock = FrameList::kBlockFrames;
    struct Case {
        std::size_t before;
        std::size_t run;
    };
    for (const Case& c : {Case{0, kBlock - 1}, Case{0, kBlock}, Case{0, 3 * kBlock + 5}, Case{100, kBlock - 100},
                          Case{100, 2 * kBlock - 101}, Case{100, 2 * kBlock - 100}, Case{kBlock, 2 * kBlock + 1},
                          Case{kBlock + 1, 5 * kBlock}}) {
        SCOPED_TRACE(::testing::Message() << c.before << " then " << c.run);
        FrameList list;
        list.append(std::span<const CanFrame>(numbered_run(0, c.before)));
        const FrameList before = list;
        const auto run = numbered_run(c.before, c.run);
        list.append(std::span<const CanFrame>(run));
        const FrameList after = list;
        ASSERT_EQ(list.size(), c.before + c.run);
        for (std::size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i], numbered(i)) << i;

        const std::size_t top_up = std::min(c.run, (kBlock - c.before % kBlock) % kBlock);
        if (c.run - top_up >= kBlock) {
            const char* row = held_at(list, c.before + top_up);
            const std::size_t record = static_cast<std::size_t>(held_at(list, c.before + top_up + 1) - row);
            EXPECT_EQ(held_at(list, list.size() - 1), row + (c.run - top_up - 1) * record);
        }

        // Changing, cutting and growing the list leaves both snapshots as they were.
        CanFrame changed = list[list.size() - 1];
        changed.id = 0x7FF;
        list.replace(list.size() - 1, changed);
        list.drop_front(kBlock + 3);
        list.truncate(list.size() / 2);
        list.append(std::span<const CanFrame>(numbered_run(50'000, kBlock + 2)));
        EXPECT_EQ(contents(before), numbered_run(0, c.before));
        EXPECT_EQ(contents(after), numbered_run(0, c.before + c.run));
    }
}

// Random operations on the list and on a vector beside it; every snapshot
// taken on the way is checked against the vector's state of its time.
TEST(FrameList, RandomOperationsMatchAPlainVector) {
    std::mt19937 random(16);
    FrameList list;
    std::vector<CanFrame> expected;
    std::vector<std::pair<FrameList, std::vector<CanFrame>>> snapshots;
    std::uint64_t next = 0;
    const auto pick = [&](std::size_t below) { return std::uniform_int_distribution<std::size_t>(0, below)(random); };
    for (int step = 0; step < 250; ++step) {
        switch (pick(8)) {
            case 0:
                list.push_back(numbered(next));
                expected.push_back(numbered(next++));
                break;
            case 1: {
                auto run = numbered_run(next, pick(2 * FrameList::kBlockFrames));
                next += run.size();
                expected.insert(expected.end(), run.begin(), run.end());
                list.append(std::move(run));
                break;
            }
            case 2: {
                const auto run = numbered_run(next, pick(FrameList::kBlockFrames + 7));
                next += run.size();
                expected.insert(expected.end(), run.begin(), run.end());
                list.append(std::span<const CanFrame>(run));
                break;
            }
            case 3: {
                const std::size_t count = pick(expected.size() / 3 + 1);
                list.drop_front(count);
                expected.erase(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(std::min(count, expected.size())));
                break;
            }
            case 4: {
                const std::size_t keep = expected.size() - pick(std::min<std::size_t>(expected.size(), 5000));
                list.truncate(keep);
                expected.resize(keep);
                break;
            }
            case 5:
                if (!expected.empty()) {
                    const std::size_t at = pick(expected.size() - 1);
                    // Alternately a classic and a CAN FD payload in place of the frame's own.
                    CanFrame changed = numbered(static_cast<std::uint64_t>(step) * 2);
                    changed.id = 0x1000 + static_cast<std::uint32_t>(step);
                    changed.timestamp_us = expected[at].timestamp_us;
                    list.replace(at, changed);
                    expected[at] = changed;
                }
                break;
            case 6:
                snapshots.emplace_back(list, expected);
                break;
            case 7: {
                // Another list, handed over in two vectors and cut, shared onto the end.
                FrameList other;
                auto run = numbered_run(next, pick(2 * FrameList::kBlockFrames));
                other.append(std::move(run));
                other.append(numbered_run(next + other.size(), pick(FrameList::kBlockFrames)));
                const std::size_t dropped = pick(other.size());
                other.drop_front(dropped);
                const FrameList shared = other.tail(other.size() - pick(other.size()));
                const auto added = contents(shared);
                next += dropped + other.size();
                list.append(shared);
                expected.insert(expected.end(), added.begin(), added.end());
                break;
            }
            default:
                if (pick(20) == 0) {
                    list.clear();
                    expected.clear();
                }
                break;
        }
        ASSERT_EQ(list.size(), expected.size()) << "step " << step;
    }
    EXPECT_EQ(contents(list), expected);
    ASSERT_FALSE(snapshots.empty());
    for (const auto& [snapshot, then] : snapshots) EXPECT_EQ(contents(snapshot), then);
}

}  // namespace
}  // namespace narvo
