#include "measure/live_series.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "dbc/frame_forms_dbc.hpp"
#include "dbc/sample_dbc.hpp"

namespace narvo {
namespace {

constexpr std::string_view kDbc = R"(VERSION ""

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

CanFrame frame(std::uint32_t id, std::vector<std::uint8_t> data, std::uint64_t t, std::uint32_t bus = 1) {
    CanFrame f = new_can_frame(id, data, bus);
    f.timestamp_us = t;
    return f;
}

class LiveSeries : public ::testing::Test {
protected:
    void SetUp() override {
        databases[1] = std::make_shared<const DbcDatabase>(test_support::database_from_text(kDbc));
        for (const SignalKey& key : plotted) {
            cache[key];
            wanted.insert(key);
        }
    }
    std::vector<SignalKey> plotted = {{1, 256, "A"}, {1, 256, "B"}, {1, 512, "Temp"}, {2, 256, "A"}};
    DbcDatabaseMap databases;
    GraphSeriesCache cache;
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
    extend_live_graph_series(cache, plotted, databases, batch, wanted, true, 42);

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
    EXPECT_EQ(t.covered_spans, (std::vector<std::pair<double, double>>{{5.0, 5.4}}));
    EXPECT_TRUE(cache.at(plotted[3]).points->empty());
    EXPECT_EQ(cache.at(plotted[3]).recorded_frame_count, 0u);
}

TEST_F(LiveSeries, HeldViewsKeepTheirFrameCountAndSnapshotsStayUnchanged) {
    const auto snapshot = cache.at(plotted[0]).points;
    const std::vector<CanFrame> batch = {frame(256, {1, 4}, 1'000'000)};
    extend_live_graph_series(cache, plotted, databases, batch, wanted, false, 99);
    EXPECT_TRUE(snapshot->empty());
    EXPECT_EQ(cache.at(plotted[0]).points->size(), 1u);
    EXPECT_EQ(cache.at(plotted[0]).recorded_frame_count, 0u);
    EXPECT_EQ(cache.at(plotted[0]).generation, 1u);
    EXPECT_EQ(cache.at(plotted[0]).value_range, (std::pair<double, double>{12.0, 12.0}));

    SignalKeySet none;
    extend_live_graph_series(cache, plotted, databases, batch, none, true, 99);
    EXPECT_EQ(cache.at(plotted[0]).points->size(), 1u);
}

// A series takes the frames of its message's own format only, and a value only
// where the extended multiplexing selects the signal.
TEST(LiveSeriesFrameForms, FramesOfTheOtherFormatAndUnselectedSignalsAddNoPoints) {
    const DbcDatabaseMap databases{{1, test_support::frame_forms_database()}};
    std::vector<SignalKey> plotted;
    GraphSeriesCache cache;
    SignalKeySet wanted;
    for (const auto& [name, values] : test_support::frame_forms_series_values()) {
        plotted.push_back({1, name == "ExtWord" ? 0x100U : 0x200U, name});
        cache[plotted.back()];
        wanted.insert(plotted.back());
    }
    std::vector<CanFrame> batch;
    for (const auto& c : test_support::frame_forms_cases()) batch.push_back(test_support::frame_forms_frame(c));
    extend_live_graph_series(cache, plotted, databases, batch, wanted, true, batch.size());
    for (const SignalKey& key : plotted) {
        std::vector<double> values;
        for (const GraphPoint& point : *cache.at(key).points) values.push_back(point.second);
        EXPECT_EQ(values, test_support::frame_forms_series_values().at(key.signal_name)) << key.signal_name;
    }
}

TEST(MergeCoveredRange, JoinsOverlappingAndNearSpans) {
    std::vector<std::pair<double, double>> spans = {{1.0, 5.0000005}};
    merge_covered_range(spans, {5.0, 5.4});
    EXPECT_EQ(spans, (std::vector<std::pair<double, double>>{{1.0, 5.4}}));
    spans = {{6.0, 7.0}};
    merge_covered_range(spans, {5.0, 5.4});
    EXPECT_EQ(spans, (std::vector<std::pair<double, double>>{{5.0, 5.4}, {6.0, 7.0}}));
    merge_covered_range(spans, {5.3, 6.5});
    EXPECT_EQ(spans, (std::vector<std::pair<double, double>>{{5.0, 7.0}}));
}

}  // namespace
}  // namespace narvo
