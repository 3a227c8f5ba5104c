/*
 * Checks how the series store grows plotted signals from live frames and loaded points, and which
 * changes of origin make it drop them. Live frames carry microseconds and pass through extend_live
 * with the databases and the wanted keys; the resulting points carry seconds. Loaded points arrive
 * ready made through extend_loaded, where a preview is later replaced by the complete points. The
 * store remembers the origin last given to follow, so the result of a report depends on the one
 * before it. A series has to be created before at can read it, because at throws for an unknown
 * key.
 */
#include "series/store.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "dbc/frame_forms_dbc.hpp"
#include "dbc/sample_dbc.hpp"

namespace narvo {
namespace {

// A and B both start at byte 1, and the value in byte 0 decides which one a frame carries: 1 for
// A, 2 for B. A is signed with factor 0.5 and offset 10, so a wrong sign, factor or offset shows
// in its value.
constexpr std::string_view kStoreDbc = R"(VERSION ""

NS_ :

BS_:

BU_: ECU

BO_ 256 Muxed: 8 ECU
 SG_ Mux M : 0|8@1+ (1,0) [0|255] "" ECU
 SG_ A m1 : 8|8@1- (0.5,10) [0|0] "" ECU
 SG_ B m2 : 8|16@1+ (1,0) [0|0] "" ECU

BO_ 512 Floats: 8 ECU
 SG_ Temp : 0|32@1- (1,0) [0|0] "" ECU

SIG_VALTYPE_ 512 Temp : 1;
)";

// Takes the time in microseconds, so 5'000'000 becomes a point at 5.0 seconds.
CanFrame frame(std::uint32_t id, std::vector<std::uint8_t> data, std::uint64_t t, std::uint32_t bus = 1) {
    CanFrame f = new_can_frame(id, data, bus);
    f.timestamp_us = t;
    return f;
}

// Plots four series and creates each one empty, so that a test can read a series that received
// nothing. The last key is on bus 2, which has no database, and its series must stay empty.
class LiveSeries : public ::testing::Test {
protected:
    void SetUp() override {
        databases[1] = std::make_shared<const DbcDatabase>(test_support::database_from_text(kStoreDbc));
        cache.plot(std::vector<DataSourceId>(plotted.begin(), plotted.end()));
        for (const SignalKey& key : plotted) {
            cache[key];
            wanted.insert(key);
        }
    }
    std::vector<SignalKey> plotted = {{1, 256, "A"}, {1, 256, "B"}, {1, 512, "Temp"}, {2, 256, "A"}};
    DbcDatabaseMap databases;
    SeriesStore cache;
    SignalKeySet wanted;
};

TEST_F(LiveSeries, MultiplexedAndFloatSignalsDecodeThroughTheSharedCodec) {
    float temp = 21.5f;
    std::uint32_t bits = std::bit_cast<std::uint32_t>(temp);
    std::vector<std::uint8_t> float_bytes(8, 0);
    std::memcpy(float_bytes.data(), &bits, 4);
    const std::vector<CanFrame> batch = {
        frame(256, {1, 0xFF, 0, 0, 0, 0, 0, 0}, 5'000'000),     // mux 1: A = -1 * 0.5 + 10
        frame(256, {2, 0x34, 0x12, 0, 0, 0, 0, 0}, 5'100'000),  // mux 2: B = 0x1234
        frame(512, float_bytes, 5'400'000),
        frame(256, {1, 0x02, 0, 0, 0, 0, 0, 0}, 5'200'000, 2),  // bus 2 has no DBC
    };
    // The 42 is the frame count to record, not the size of the batch. It reaches the series on bus
    // 1, while the one on bus 2 keeps 0 because nothing there could be decoded.
    cache.extend_live(batch, databases, wanted, true, 42);

    const auto& a = cache.at(plotted[0]);
    ASSERT_EQ(a.points->size(), 1u);  // the mux-2 frame carries no A
    EXPECT_EQ((*a.points)[0], (GraphPoint{5.0, 9.5}));
    const auto& b = cache.at(plotted[1]);
    ASSERT_EQ(b.points->size(), 1u);
    EXPECT_EQ((*b.points)[0].second, 0x1234);
    const auto& t = cache.at(plotted[2]);
    ASSERT_EQ(t.points->size(), 1u);
    EXPECT_DOUBLE_EQ((*t.points)[0].second, 21.5);
    EXPECT_EQ(t.recorded_frame_count, 42u);
    // The span covers the frames looked at, not only the points found: Temp has a single point at
    // 5.4, yet its span starts at 5.0 with the first frame. That tells a stretch without values
    // from one not yet read.
    EXPECT_EQ(t.covered_spans, (std::vector<std::pair<double, double>>{{5.0, 5.4}}));
    EXPECT_TRUE(cache.at(plotted[3]).points->empty());
    EXPECT_EQ(cache.at(plotted[3]).recorded_frame_count, 0u);
}

TEST_F(LiveSeries, HeldViewsKeepTheirFrameCountAndSnapshotsStayUnchanged) {
    // Holds the shared points from before the batch. The store must put new points where this
    // holder does not see them, or a reader of the snapshot would see it change.
    const auto snapshot = cache.at(plotted[0]).points;
    const std::vector<CanFrame> batch = {frame(256, {1, 4}, 1'000'000)};
    // With false as the fourth argument the points are still added, but the recorded frame count
    // stays 0 instead of becoming 99. The raw byte 4 gives 4 * 0.5 + 10 = 12, which is both ends
    // of the value range.
    cache.extend_live(batch, databases, wanted, false, 99);
    EXPECT_TRUE(snapshot->empty());
    EXPECT_EQ(cache.at(plotted[0]).points->size(), 1u);
    EXPECT_EQ(cache.at(plotted[0]).recorded_frame_count, 0u);
    EXPECT_EQ(cache.at(plotted[0]).generation, 1u);
    EXPECT_EQ(cache.at(plotted[0]).value_range, (std::pair<double, double>{12.0, 12.0}));

    SignalKeySet none;
    // The batch is the same as before, so an unchanged size shows that a key outside the wanted
    // set takes no points.
    cache.extend_live(batch, databases, none, true, 99);
    EXPECT_EQ(cache.at(plotted[0]).points->size(), 1u);
}

// A series takes the frames of its message's own format only, and a value only
// where the extended multiplexing selects the signal.
TEST(LiveSeriesFrameForms, FramesOfTheOtherFormatAndUnselectedSignalsAddNoPoints) {
    const DbcDatabaseMap databases{{1, test_support::frame_forms_database()}};
    std::vector<SignalKey> plotted;
    SeriesStore cache;
    SignalKeySet wanted;
    for (const auto& [name, values] : test_support::frame_forms_series_values()) {
        // ExtWord belongs to message 0x100 and the other signals to 0x200; a key with the wrong id
        // would leave its series empty.
        plotted.push_back({1, name == "ExtWord" ? 0x100U : 0x200U, name});
        cache[plotted.back()];
        wanted.insert(plotted.back());
    }
    cache.plot(std::vector<DataSourceId>(plotted.begin(), plotted.end()));
    std::vector<CanFrame> batch;
    for (const auto& c : test_support::frame_forms_cases()) batch.push_back(test_support::frame_forms_frame(c));
    cache.extend_live(batch, databases, wanted, true, batch.size());
    for (const SignalKey& key : plotted) {
        std::vector<double> values;
        for (const GraphPoint& point : *cache.at(key).points) values.push_back(point.second);
        EXPECT_EQ(values, test_support::frame_forms_series_values().at(key.signal_name)) << key.signal_name;
    }
}

// A load's preview points stand at the end of the series until the points
// of their stretch arrive, which take their place whole: a log's exact
// repeats (two frames of one time and value) stay, and only the complete
// points cover their span.
TEST(LoadedSeries, PreviewPointsGiveWayToTheCompletePointsOfTheirStretch) {
    const SignalKey key{1, 0x100, "Speed"};
    const auto batch = [&](GraphPoints points) {
        SampledSeriesMap map;
        map[key].points = std::move(points);
        return map;
    };
    SeriesStore store;
    store.extend_loaded(batch({{0.0, 1.0}, {1.0, 2.0}}), true, {0.0, 1.0});
    store.extend_loaded(batch({{2.0, 5.0}, {3.0, 6.0}}), false, {2.0, 3.0}, SeriesStore::LoadedPoints::Preview);
    // The pointer is kept across the next extend_loaded call, so the series has to stay in place
    // while its points are replaced.
    const GraphSeries* series = store.find(key);
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(series->preview_points, 2u);
    EXPECT_EQ(series->points->size(), 4u);
    EXPECT_EQ(series->covered_spans, (std::vector<std::pair<double, double>>{{0.0, 1.0}})) << "a preview covers no span";
    // The two preview points at the end go and all four new ones are appended, so 4 - 2 + 4 = 6
    // points remain. Dropping duplicates by time and value instead would lose the second {2.0,
    // 5.0}.
    store.extend_loaded(batch({{2.0, 5.0}, {2.0, 5.0}, {3.0, 6.0}, {4.0, 7.0}}), false, {2.0, 4.0});
    EXPECT_EQ(series->preview_points, 0u);
    EXPECT_EQ(*series->points, (GraphPoints{{0.0, 1.0}, {1.0, 2.0}, {2.0, 5.0}, {2.0, 5.0}, {3.0, 6.0}, {4.0, 7.0}}));
}

TEST(MergeCoveredRange, JoinsOverlappingAndNearSpans) {
    std::vector<std::pair<double, double>> spans = {{1.0, 5.0000005}};
    merge_covered_range(spans, {5.0, 5.4});
    EXPECT_EQ(spans, (std::vector<std::pair<double, double>>{{1.0, 5.4}}));
    spans = {{6.0, 7.0}};
    // A separate earlier span goes in front, so the list stays sorted by time. The next call
    // overlaps both spans and has to fold them into one.
    merge_covered_range(spans, {5.0, 5.4});
    EXPECT_EQ(spans, (std::vector<std::pair<double, double>>{{5.0, 5.4}, {6.0, 7.0}}));
    merge_covered_range(spans, {5.3, 6.5});
    EXPECT_EQ(spans, (std::vector<std::pair<double, double>>{{5.0, 7.0}}));
    // Spans that part by less than a microsecond join; by more they stay two.
    spans = {{1.0, 2.0}};
    merge_covered_range(spans, {2.0000005, 3.0});
    EXPECT_EQ(spans, (std::vector<std::pair<double, double>>{{1.0, 3.0}}));
    merge_covered_range(spans, {3.000002, 4.0});
    EXPECT_EQ(spans, (std::vector<std::pair<double, double>>{{1.0, 3.0}, {3.000002, 4.0}}));
}

// What the window reports, step by step, and what the store keeps after each
// report: the DBC signals' series, the pushed samples, and whether the report
// emptied anything.
TEST(SeriesStoreOrigin, ANewDbcLogOrMeasurementEmptiesItWindowsOfOneSessionDoNot) {
    // Both databases come from the same text but are different objects, and the step with another
    // DBC expects the store to empty: it goes by the object, not by equal content.
    const auto database_a = std::make_shared<const DbcDatabase>(test_support::database_from_text(kStoreDbc));
    const auto database_b = std::make_shared<const DbcDatabase>(test_support::database_from_text(kStoreDbc));
    const DbcDatabaseMap dbc_a{{1, database_a}};
    const DbcDatabaseMap dbc_b{{1, database_b}};
    // Only the addresses of these two matter; they serve as the heads of two different frame
    // lists.
    const int frames_one = 0;
    const int frames_two = 0;
    const std::filesystem::path session = "a.nrvlog";
    const std::filesystem::path other_session = "b.nrvlog";
    struct Step {
        const char* what;
        const DbcDatabaseMap* databases;
        const void* head;
        bool measuring;
        std::optional<std::filesystem::path> disk_session;
        bool emptied;
        bool series_kept;
        bool samples_kept;
    };
    // Each row is judged against the one before, so the order matters. Another frame head empties
    // the store only when no session supplies the series and no measurement runs. Another DBC
    // drops the decoded series but keeps the pushed samples, which need no DBC.
    const Step steps[] = {
        {"the first report", &dbc_a, &frames_one, false, std::nullopt, true, false, false},
        {"nothing changed", &dbc_a, &frames_one, false, std::nullopt, false, true, true},
        {"another DBC", &dbc_b, &frames_one, false, std::nullopt, true, false, true},
        {"other frames on show", &dbc_b, &frames_two, false, std::nullopt, true, false, false},
        {"a session supplies the series", &dbc_b, &frames_one, false, session, true, false, false},
        {"a window of that session on show", &dbc_b, &frames_two, false, session, false, true, true},
        {"another session", &dbc_b, &frames_two, false, other_session, true, false, false},
        {"the session let go", &dbc_b, &frames_two, false, std::nullopt, true, false, false},
        {"a measurement starts", &dbc_b, &frames_two, true, std::nullopt, true, false, false},
        {"the live list trimmed", &dbc_b, &frames_one, true, std::nullopt, false, true, true},
        {"the measurement stops", &dbc_b, &frames_one, false, std::nullopt, false, true, true},
    };
    SeriesStore store;
    const SignalKey key{1, 256, "A"};
    const SourceSample pushed{SystemVariableId{"v"}, SampleValue{1.0}, 5};
    for (const Step& step : steps) {
        // The series and a sample are put back before each report, so what is missing afterwards
        // was removed by that report alone. The sample count is read after the push, as earlier
        // steps may have left samples behind.
        store[key].recorded_frame_count = 7;
        push_source_sample(store.pushed_samples(), pushed);
        const std::size_t samples_before = store.pushed_samples().find(pushed.source)->size();
        const bool emptied = store.follow(SeriesOrigin{*step.databases, step.head, step.measuring, step.disk_session});
        EXPECT_EQ(emptied, step.emptied) << step.what;
        EXPECT_EQ(store.contains(key), step.series_kept) << step.what;
        const SourceSampleQueue* samples = store.pushed_samples().find(pushed.source);
        EXPECT_EQ(samples != nullptr && samples->size() == samples_before, step.samples_kept) << step.what;
    }
}

TEST(SeriesStoreOrigin, OnlyDbcSignalSeriesFollowTheFrameList) {
    SeriesStore store;
    store[SignalKey{1, 256, "A"}].recorded_frame_count = 100;
    store[SignalKey{1, 256, "B"}].recorded_frame_count = 40;
    EXPECT_EQ(store.up_to_date(100), (SignalKeySet{{1, 256, "A"}}));
    // Trimming 60 frames takes 60 off each count and stops at zero: 100 becomes 40, while 40
    // becomes 0 rather than wrapping around. A is then still up to date with a list of 40 frames.
    store.frames_trimmed(60);
    EXPECT_EQ(store.at({1, 256, "A"}).recorded_frame_count, 40u);
    EXPECT_EQ(store.at({1, 256, "B"}).recorded_frame_count, 0u);
    EXPECT_EQ(store.up_to_date(40), (SignalKeySet{{1, 256, "A"}}));
    EXPECT_THROW((void)store.at({1, 256, "C"}), std::out_of_range);
}

}  // namespace
}  // namespace narvo
