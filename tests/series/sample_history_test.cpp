// Samples pushed by sources: a bounded queue per source that drops its oldest
// samples, counts every push, and keeps each kind of number as it came.

#include "series/sample_history.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace narvo {
namespace {

// Both ids contain the text "rpm" but are of different kinds, so a lookup that compared names
// alone would mix their queues.
const DataSourceId kXcp = XcpVariableId{"ecu", "rpm"};
const DataSourceId kSystem = SystemVariableId{"rpm"};

TEST(SourceSampleHistory, TheOldestGoOnceTheBoundIsReachedAndEveryPushIsCounted) {
    // A bound that is no multiple of the storage chunks, filled several times over.
    SourceSampleHistory history(5'000);
    constexpr std::uint64_t kPushes = 23'456;
    for (std::uint64_t i = 0; i < kPushes; ++i) {
        // Value and timestamp both derive from the push number i, so any surviving sample shows
        // which push it came from.
        push_source_sample(history, SourceSample{kXcp, SampleValue{i}, 1'000 + i});
        if (i % 3 == 0) push_source_sample(history, SourceSample{kSystem, SampleValue{static_cast<double>(i)}, i});
    }
    const SourceSampleQueue* xcp = history.find(kXcp);
    ASSERT_NE(xcp, nullptr);
    EXPECT_EQ(xcp->size(), 5'000u);
    EXPECT_EQ(xcp->total_count(), kPushes);
    // Numbers count from the first push, evicted ones included: 23,456 - 5,000 = 18,456 is the
    // oldest sample still held.
    EXPECT_EQ(xcp->first_number(), kPushes - 5'000);
    // Steps of 499 end at index 4,990, so the newest sample, at 4,999, needs its own check after
    // the loop.
    for (std::size_t i = 0; i < xcp->size(); i += 499) {
        const std::uint64_t number = xcp->first_number() + i;
        EXPECT_EQ((*xcp)[i], (StoredSample{SampleValue{number}, 1'000 + number})) << i;
    }
    EXPECT_EQ((*xcp)[4'999], (StoredSample{SampleValue{kPushes - 1}, 1'000 + kPushes - 1}));
    // The other source's pushes never evicted these, nor these its.
    const SourceSampleQueue* system = history.find(kSystem);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->size(), 5'000u);
    // Pushes happen at i = 0, 3, ..., 23,454, which is the count divided by three, rounded up:
    // 23,458 / 3 gives 7,819. That is above 5,000, so this queue has evicted too.
    EXPECT_EQ(system->total_count(), (kPushes + 2) / 3);
    EXPECT_EQ(history.find(XcpVariableId{"ecu", "other"}), nullptr);
}

TEST(SourceSampleHistory, TheMillionAndFirstPushDropsTheFirstSample) {
    SourceSampleHistory history;
    EXPECT_EQ(history.bound(), 1'000'000u);
    // The inclusive end makes 1,000,001 pushes, one over the bound, so sample 0 goes and i = 1
    // (value 0.5, time 1) becomes the front.
    for (std::uint64_t i = 0; i <= 1'000'000; ++i) push_source_sample(history, SourceSample{kSystem, SampleValue{0.5 * static_cast<double>(i)}, i});
    const SourceSampleQueue& queue = *history.find(kSystem);
    EXPECT_EQ(queue.size(), 1'000'000u);
    EXPECT_EQ(queue.total_count(), 1'000'001u);
    EXPECT_EQ(queue[0], (StoredSample{SampleValue{0.5}, 1}));
}

TEST(SourceSampleHistory, EveryKindOfNumberComesBackAsPushed) {
    SourceSampleHistory history;
    const SampleValue values[] = {SampleValue{std::numeric_limits<std::uint64_t>::max()},
                                  SampleValue{std::numeric_limits<std::int64_t>::min()}, SampleValue{std::int64_t{-1}},
                                  SampleValue{-0.0}, SampleValue{std::numeric_limits<double>::infinity()}};
    for (const SampleValue& value : values) push_source_sample(history, SourceSample{kXcp, value, 9});
    const SourceSampleQueue& queue = *history.find(kXcp);
    for (std::size_t i = 0; i < std::size(values); ++i) {
        // The index tells which alternative is held, so an integer turned into a double would show
        // here.
        EXPECT_EQ(queue[i].value.index(), values[i].index()) << i;
        EXPECT_EQ(queue[i], (StoredSample{values[i], 9})) << i;
    }
    // -0.0 == 0.0 holds, so the equality check above cannot notice a lost sign.
    EXPECT_TRUE(std::signbit(std::get<double>(queue[3].value)));

    // Clearing removes the sources themselves, not just their samples: the lookup gives null
    // rather than an empty queue.
    history.clear();
    EXPECT_EQ(history.find(kXcp), nullptr);
    EXPECT_EQ(history.source_count(), 0u);
}

}  // namespace
}  // namespace narvo
