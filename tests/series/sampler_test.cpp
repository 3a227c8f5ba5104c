// One set of frames through every road that turns frames into signal values:
// the live growth of the series store, the graph's decode of the frame list,
// a disk range load of the recorded frames, the signal statistics and the
// signal popup. The frames are of both formats of one identifier, of
// SG_MUL_VAL_-selected signals, of a float signal with infinite and NaN
// values, and of a bus without DBC; every road must find what the frames
// carry, no more, and show it under its own rule: the graph's series leave
// infinite values out, the statistics count them, the popup lists the frame's
// signals. The expected values come from the frames' description, not from
// the sampler.

#include "series/sampler.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "dbc/frame_forms_dbc.hpp"
#include "dbc/sample_dbc.hpp"
#include "loading/graph_range_loader.hpp"
#include "series/statistics.hpp"
#include "series/store.hpp"
#include "session/test_support.hpp"
#include "session/writer.hpp"
#include "views/log_monitor/signal_detail.hpp"
#include "views/signal_graph/model.hpp"

namespace narvo {
namespace {

constexpr std::string_view kFloatDbc = R"(VERSION ""

NS_ :

BS_:

BU_: A

BO_ 768 Float: 8 A
 SG_ Level : 0|32@1- (1,0) [0|0] "" A

SIG_VALTYPE_ 768 Level : 1;
)";

// One signal value that a frame carries.
struct Carried {
    std::uint32_t bus = 0;
    std::uint32_t id = 0;
    std::string signal;
    double value = 0;
};

struct Traffic {
    std::vector<CanFrame> frames;
    std::vector<std::vector<Carried>> carried;  // per frame
    DbcDatabaseMap databases;
};

Traffic traffic() {
    Traffic t;
    t.databases = {{1, test_support::frame_forms_database()},
                   {2, std::make_shared<const DbcDatabase>(test_support::database_from_text(kFloatDbc))}};
    std::uint64_t time_us = 0;
    for (const auto& c : test_support::frame_forms_cases()) {
        t.frames.push_back(test_support::frame_forms_frame(c, 1, time_us += 1'000));
        t.carried.emplace_back();
        for (const auto& [name, value] : c.signals) t.carried.back().push_back({1, c.id, name, value});
    }
    for (const float level : {1.5F, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), -2.0F}) {
        std::uint8_t bytes[4];
        std::memcpy(bytes, &level, 4);
        CanFrame frame = new_can_frame(0x300, std::vector<std::uint8_t>{bytes[0], bytes[1], bytes[2], bytes[3], 0, 0, 0, 0}, 2);
        frame.timestamp_us = time_us += 1'000;
        t.frames.push_back(frame);
        t.carried.push_back({{2, 0x300, "Level", level}});
    }
    // A bus without a DBC carries nothing, whatever its identifiers.
    CanFrame stray = test_support::frame_forms_frame(test_support::frame_forms_cases()[0], 3, time_us += 1'000);
    t.frames.push_back(stray);
    t.carried.emplace_back();
    return t;
}

// The plotted signals: every signal the frames carry, by bus and 29-bit
// identifier. StdByte's identifier names the extended message: it has no series.
std::vector<SignalKey> plotted_keys(const Traffic& t) {
    std::vector<SignalKey> keys;
    for (const auto& frame : t.carried) {
        for (const Carried& c : frame) {
            const SignalKey key{c.bus, c.id, c.signal};
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
        }
    }
    return keys;
}

std::string point_line(const SignalKey& key, double seconds, double value) {
    return fmt::format("bus {} 0x{:X} {} at {}: {}", key.bus, key.message_id, key.signal_name, seconds, value);
}

using Lines = std::vector<std::string>;

Lines sorted(Lines lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// What the graph's series must hold: every carried value but infinite ones and StdByte's.
Lines expected_series(const Traffic& t) {
    Lines lines;
    for (std::size_t i = 0; i < t.frames.size(); ++i) {
        for (const Carried& c : t.carried[i]) {
            if (c.signal == "StdByte" || std::isinf(c.value)) continue;
            lines.push_back(point_line({c.bus, c.id, c.signal},
                                       static_cast<double>(t.frames[i].timestamp_us) / 1e6, c.value));
        }
    }
    return sorted(lines);
}

Lines store_lines(const SeriesStore& store, std::span<const SignalKey> keys) {
    Lines lines;
    for (const SignalKey& key : keys) {
        if (const GraphSeries* series = store.find(key)) {
            for (const auto& [seconds, value] : *series->points) lines.push_back(point_line(key, seconds, value));
        }
    }
    return sorted(lines);
}

Lines live_road(const Traffic& t) {
    const std::vector<SignalKey> keys = plotted_keys(t);
    SeriesStore store;
    store.plot(std::vector<DataSourceId>(keys.begin(), keys.end()));
    for (const SignalKey& key : keys) store[key];
    store.extend_live(t.frames, t.databases, SignalKeySet(keys.begin(), keys.end()), true, t.frames.size());
    return store_lines(store, keys);
}

Lines frame_list_road(const Traffic& t) {
    const std::vector<SignalKey> keys = plotted_keys(t);
    FrameList frames;
    frames.append(t.frames);
    SeriesStore store;
    SignalColorMap colors;
    EXPECT_FALSE(decode_graph_series(store, colors, keys, t.databases, frames, true).pending);
    EXPECT_FALSE(store.contains({1, 0x100, "StdByte"}));
    return store_lines(store, keys);
}

Lines disk_range_road(const Traffic& t) {
    const std::vector<SignalKey> keys = plotted_keys(t);
    test::ScratchFolder dir;
    const std::filesystem::path session = dir.path() / "recorded.nrvlog";
    auto writer = LogSessionWriter::start(session, LogStorageSettings{}, 0);
    EXPECT_TRUE(writer.has_value());
    EXPECT_TRUE(writer->send_frames(t.frames).has_value());
    const auto manifest = writer->finish();
    EXPECT_TRUE(manifest.has_value());

    auto [sender, receiver] = unbounded_channel<GraphRangeMessage>();
    GraphRangeRequest request;
    request.sender = std::move(sender);
    request.session_folder = session;
    request.manifest_version = manifest->version;
    request.chunks = manifest->chunks;
    request.origin_us = manifest->timeline_origin_us.value_or(0);
    request.end_us = 1'000'000;
    request.sampler = SignalSampler(keys, t.databases);
    run_disk_graph_loader(std::move(request));
    std::vector<GraphRangeMessage> messages;
    receiver.try_recv_all(messages);
    Lines lines;
    for (const GraphRangeMessage& message : messages) {
        const auto* batch = std::get_if<GraphRangeBatch>(&message);
        EXPECT_NE(batch, nullptr) << "no failure";
        if (batch == nullptr) continue;
        for (const auto& [key, series] : batch->series) {
            for (const auto& [seconds, value] : series.points) lines.push_back(point_line(key, seconds, value));
        }
    }
    return sorted(lines);
}

// The popup of every frame lists what the frame carries, values as the popup writes them.
Lines popup_road(const Traffic& t) {
    Lines lines;
    for (const CanFrame& frame : t.frames) {
        const auto database = t.databases.find(frame.bus);
        const SignalDetail detail =
            signal_detail_of(frame, database == t.databases.end() ? nullptr : database->second.get(), {});
        for (const SignalDetailRow& row : detail.rows) {
            lines.push_back(fmt::format("bus {} 0x{:X} {} at {}: {}", frame.bus, frame.id, row.name,
                                        static_cast<double>(frame.timestamp_us) / 1e6, row.value));
        }
    }
    return sorted(lines);
}

Lines expected_popup(const Traffic& t) {
    Lines lines;
    for (std::size_t i = 0; i < t.frames.size(); ++i) {
        for (const Carried& c : t.carried[i]) {
            const DbcDatabase& database = *t.databases.at(c.bus);
            const Message* message = frame_message(database, t.frames[i]);
            const auto signal = std::find_if(message->signals.begin(), message->signals.end(),
                                             [&](const Signal& s) { return s.name == c.signal; });
            lines.push_back(fmt::format("bus {} 0x{:X} {} at {}: {}", c.bus, c.id, c.signal,
                                        static_cast<double>(t.frames[i].timestamp_us) / 1e6,
                                        signal_value_text(database, c.id, *signal, c.value)));
        }
    }
    return sorted(lines);
}

std::string range_line(const SignalStatsKey& key, const SignalRange& range) {
    return fmt::format("bus {} 0x{:X} {}: {} .. {}, last {}", key.bus, key.id, key.signal, range.min, range.max, range.last);
}

Lines statistics_road(const Traffic& t) {
    Lines lines;
    for (const auto& [key, range] : compute_signal_stats(t.frames, t.databases)) lines.push_back(range_line(key, range));
    return sorted(lines);
}

// Every carried value counts; a NaN never moves a bound that a number set.
Lines expected_statistics(const Traffic& t) {
    SignalStatsMap ranges;
    for (const auto& frame : t.carried) {
        for (const Carried& c : frame) {
            auto [entry, first] = ranges.try_emplace({c.bus, c.id, c.signal},
                                                     SignalRange{c.value, c.value, c.value});
            if (first) continue;
            if (c.value < entry->second.min) entry->second.min = c.value;
            if (c.value > entry->second.max) entry->second.max = c.value;
            entry->second.last = c.value;
        }
    }
    Lines lines;
    for (const auto& [key, range] : ranges) lines.push_back(range_line(key, range));
    return sorted(lines);
}

TEST(SignalSampler, EveryRoadFindsWhatTheFramesCarry) {
    const Traffic t = traffic();
    struct Road {
        const char* name;
        std::function<Lines(const Traffic&)> run;
        Lines expected;
    };
    const Road roads[] = {
        {"live growth", live_road, expected_series(t)},
        {"frame list decode", frame_list_road, expected_series(t)},
        {"disk range load", disk_range_road, expected_series(t)},
        {"signal popup", popup_road, expected_popup(t)},
        {"signal statistics", statistics_road, expected_statistics(t)},
    };
    for (const Road& road : roads) EXPECT_EQ(road.run(t), road.expected) << road.name;
    // The table is not empty by accident: NaN reaches the series, infinity the statistics.
    EXPECT_EQ(std::count_if(roads[0].expected.begin(), roads[0].expected.end(),
                            [](const std::string& line) { return line.ends_with(": nan"); }),
              1);
    EXPECT_TRUE(std::any_of(roads[4].expected.begin(), roads[4].expected.end(),
                            [](const std::string& line) { return line.find("inf") != std::string::npos; }));
}

TEST(SignalSampler, OnlyFiniteValuesWidenARangeAndANanBoundGivesWay) {
    struct Case {
        std::optional<ValueRange> before;
        double value;
        std::optional<ValueRange> after;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {std::nullopt, 3.0, ValueRange{3.0, 3.0}},
        {std::nullopt, nan, std::nullopt},
        {std::nullopt, -inf, std::nullopt},
        {ValueRange{1.0, 2.0}, 5.0, ValueRange{1.0, 5.0}},
        {ValueRange{1.0, 2.0}, inf, ValueRange{1.0, 2.0}},
        {ValueRange{nan, 2.0}, 0.5, ValueRange{0.5, 2.0}},
        {ValueRange{nan, nan}, 7.0, ValueRange{7.0, 7.0}},
        {ValueRange{-inf, 2.0}, 0.5, ValueRange{-inf, 2.0}},
    };
    for (const Case& c : cases) {
        std::optional<ValueRange> range = c.before;
        widen_value_range(range, c.value);
        const auto text = [](const std::optional<ValueRange>& r) {
            return r ? fmt::format("{} .. {}", r->first, r->second) : std::string("none");
        };
        EXPECT_EQ(text(range), text(c.after)) << text(c.before) << " widened by " << c.value;
    }
}

}  // namespace
}  // namespace narvo
