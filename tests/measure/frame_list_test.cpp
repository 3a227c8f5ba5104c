// The frame list against a plain vector: every operation, with snapshots
// taken along the way that must never change, and frame lists handed over
// whole that must not be copied.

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

TEST(FrameList, HandedOverFramesStayWhereTheyAre) {
    FrameList list;
    auto first = numbered_run(0, 3 * FrameList::kBlockFrames + 100);
    const CanFrame* first_storage = first.data();
    list.append(std::move(first));
    EXPECT_TRUE(first.empty());
    for (std::size_t i : {std::size_t{0}, FrameList::kBlockFrames, 3 * FrameList::kBlockFrames + 99}) {
        EXPECT_EQ(&list[i], first_storage + i);
    }

    // The next list tops up the partly filled last block, then is taken over too.
    const std::size_t top_up = FrameList::kBlockFrames - 100;
    auto second = numbered_run(list.size(), 2 * FrameList::kBlockFrames);
    const CanFrame* second_storage = second.data();
    const std::size_t before = list.size();
    list.append(std::move(second));
    EXPECT_NE(&list[before], second_storage);
    EXPECT_EQ(&list[before + top_up], second_storage + top_up);
    EXPECT_EQ(&list[list.size() - 1], second_storage + 2 * FrameList::kBlockFrames - 1);
    ASSERT_EQ(list.size(), 5 * FrameList::kBlockFrames + 100);
    for (std::size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i].timestamp_us, i);

    // A snapshot shares the handed-over frames and keeps them when the list changes.
    const FrameList snapshot = list;
    list.mutable_at(5).id = 0x7FF;
    list.truncate(10);
    list.push_back(numbered(99));
    EXPECT_EQ(&snapshot[5], first_storage + 5);
    EXPECT_EQ(snapshot[5], numbered(5));
    EXPECT_EQ(snapshot.size(), 5 * FrameList::kBlockFrames + 100);
    EXPECT_EQ(list[5].id, 0x7FFu);
    EXPECT_EQ(list.size(), 11u);
    EXPECT_EQ(list.back(), numbered(99));
}

TEST(FrameList, AppendingAListSharesItsFrames) {
    auto batch = numbered_run(0, 4 * FrameList::kBlockFrames + 10);
    const CanFrame* storage = batch.data();
    FrameList loaded;
    loaded.append(std::move(batch));

    // The newest frames of the batch, shared, join a list that ends on a short block.
    const FrameList recent = loaded.tail(3 * FrameList::kBlockFrames);
    ASSERT_EQ(recent.size(), 3 * FrameList::kBlockFrames);
    EXPECT_EQ(&recent[0], storage + FrameList::kBlockFrames + 10);
    FrameList shown;
    shown.append(std::span<const CanFrame>(numbered_run(100'000, 7)));
    shown.append(recent);
    ASSERT_EQ(shown.size(), 3 * FrameList::kBlockFrames + 7);
    EXPECT_EQ(shown[7], loaded[FrameList::kBlockFrames + 10]);
    // Only the frames that top up the short block are copies; the rest stay in the batch.
    EXPECT_EQ(&shown[FrameList::kBlockFrames], storage + 2 * FrameList::kBlockFrames + 3);
    EXPECT_EQ(&shown.back(), &loaded.back());
    EXPECT_TRUE(shown.shares_storage_with(loaded));

    // Changing the shared frames in one list leaves the other as it was.
    shown.mutable_at(FrameList::kBlockFrames).id = 0x7FF;
    shown.push_back(numbered(7));
    EXPECT_EQ(loaded[2 * FrameList::kBlockFrames + 3], numbered(2 * FrameList::kBlockFrames + 3));
    EXPECT_EQ(loaded.size(), 4 * FrameList::kBlockFrames + 10);
    EXPECT_EQ(loaded.tail(1)[0], numbered(4 * FrameList::kBlockFrames + 9));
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
                    list.mutable_at(at).id = 0x1000 + static_cast<std::uint32_t>(step);
                    expected[at].id = 0x1000 + static_cast<std::uint32_t>(step);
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
