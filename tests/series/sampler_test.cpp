// One set of frames through every reader that turns frames into signal values:
// the live growth of the series store, the graph's decode of the frame list,
// a disk range load of the recorded frames, the signal statistics (the
// window's and the command line's), the signal popup, the scripts' frame
// context, the "@" signal commands and the App Builder's signal bindings. The
// frames are of both formats of one identifier, of SG_MUL_VAL_-selected
// signals, of CAN FD payloads (a short one too), of a float signal with
// infinite and NaN values, and of a bus without DBC; every reader must find
// what the frames carry, no more, and show it under its own rule: the graph's
// series leave infinite values out, the statistics count them, the popup, the
// scripts and the bindings show the frame's signals, the "@" commands skip
// values that are not finite. The expected values come from the frames'
// description, not from the sampler.

#include "series/sampler.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "app_builder/values.hpp"
#include "cli/stats_report.hpp"
#include "command/executor.hpp"
#include "dbc/frame_forms_dbc.hpp"
#include "dbc/sample_dbc.hpp"
#include "loading/graph_range_loader.hpp"
#include "script/frame_context.hpp"
#include "series/statistics.hpp"
#include "series/store.hpp"
#include "session/writer.hpp"
#include "support/scratch_folder.hpp"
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

BO_ 769 Wide: 64 A
 SG_ Tail : 400|16@1+ (1,0) [0|0] "" A
 SG_ Far : 487|16@0+ (1,0) [0|0] "" A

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
    // CAN FD: signals beyond byte 8; in a 12-byte payload their bits read 0.
    std::vector<std::uint8_t> wide(64, 0);
    wide[50] = 0x34;
    wide[51] = 0x12;
    wide[60] = 0xAB;
    wide[61] = 0xCD;
    for (const std::size_t length : {std::size_t{64}, std::size_t{12}}) {
        CanFrame frame = new_can_frame(0x301, std::span(wide).first(length), 2);
        frame.is_fd = true;
        frame.timestamp_us = time_us += 1'000;
        t.frames.push_back(frame);
        t.carried.push_back({{2, 0x301, "Tail", length == 64 ? 0x1234 : 0.0}, {2, 0x301, "Far", length == 64 ? 0xABCD : 0.0}});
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

Lines cli_statistics_road(const Traffic& t) {
    CliSession session;
    session.frames.append(t.frames);
    for (const auto& [bus, database] : t.databases) session.buses.set_database(bus, database);
    Lines lines;
    for (const auto& [key, range] : session_signal_stats(session, std::nullopt)) lines.push_back(range_line(key, range));
    return sorted(lines);
}

std::string value_line(std::uint32_t bus, std::uint32_t id, std::string_view signal, std::uint64_t time_us, double value) {
    return fmt::format("bus {} 0x{:X} {} at {}: {}", bus, id, signal, static_cast<double>(time_us) / 1e6, value);
}

// Every carried value with its frame's time, but those `leave_out` names.
Lines expected_frame_values(const Traffic& t, const std::function<bool(const Carried&)>& leave_out) {
    Lines lines;
    for (std::size_t i = 0; i < t.frames.size(); ++i) {
        for (const Carried& c : t.carried[i]) {
            if (!leave_out(c)) lines.push_back(value_line(c.bus, c.id, c.signal, t.frames[i].timestamp_us, c.value));
        }
    }
    return sorted(lines);
}

// A script looks its message up by the 29-bit identifier, which finds Ext for
// 0x100; the standard frame has not Ext's format, so StdByte has no value there.
Lines expected_script_values(const Traffic& t) {
    return expected_frame_values(t, [](const Carried& c) { return c.signal == "StdByte"; });
}

Lines script_road(const Traffic& t) {
    Lines lines;
    for (const CanFrame& frame : t.frames) {
        const ScriptContextVariables context = build_script_frame_context(frame, t.databases);
        for (const auto& [name, value] : context.signals) {
            if (name.find('.') == std::string::npos) {
                lines.push_back(value_line(frame.bus, frame.id, name, frame.timestamp_us, value));
            }
        }
    }
    return sorted(lines);
}

// A binding names its message by identifier too: StdByte is no signal of Ext.
// Each frame is read by every binding of its bus and identifier, as the logic
// started by that frame reads it.
Lines binding_road(const Traffic& t) {
    const std::vector<SignalKey> keys = plotted_keys(t);
    Lines lines;
    for (const CanFrame& frame : t.frames) {
        for (const SignalKey& key : keys) {
            if (key.bus != frame.bus || key.message_id != frame.id) continue;
            const GuiWidgetBinding binding{static_cast<std::int32_t>(key.bus), key.message_id, key.signal_name, std::nullopt};
            if (const auto value = decode_gui_binding_from_frame(frame, t.databases, binding)) {
                lines.push_back(value_line(key.bus, key.message_id, key.signal_name, frame.timestamp_us, *value));
            }
        }
    }
    return sorted(lines);
}

// The command context over the traffic's frames and DBCs.
struct CommandRun {
    SignalStatsMap stats;
    SeenMessageSet seen;
    CommandContext context;

    explicit CommandRun(const Traffic& t)
        : context{[&] {
                      FrameList list;
                      list.append(t.frames);
                      return list;
                  }(),
                  t.databases, stats, {}, seen, FrameFigures{}, false} {}
};

// The "@" commands match frames to messages by identifier and format; they skip values that are not finite.
bool not_finite(const Carried& c) { return !std::isfinite(c.value); }

// signal.latest: the last finite value of every signal.
Lines expected_latest(const Traffic& t) {
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::string>, std::string> last;
    for (std::size_t i = 0; i < t.frames.size(); ++i) {
        for (const Carried& c : t.carried[i]) {
            if (!not_finite(c)) last[{c.bus, c.id, c.signal}] = value_line(c.bus, c.id, c.signal, t.frames[i].timestamp_us, c.value);
        }
    }
    Lines lines;
    for (const auto& [key, line] : last) lines.push_back(line);
    return sorted(lines);
}

Lines latest_road(const Traffic& t) {
    const CommandRun run(t);
    const auto latest = std::get<outcome::SignalLatest>(execute_local_command(run.context, cmd::SignalLatest{{}, 200}));
    Lines lines;
    for (const LatestSampleRow& row : latest.rows) {
        lines.push_back(value_line(row.signal.bus, row.signal.id, row.signal.signal_name, row.timestamp_us, row.value));
    }
    return sorted(lines);
}

// signal.transitions: every change between two finite values of a signal.
Lines expected_transitions(const Traffic& t) {
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::string>, double> last;
    Lines lines;
    for (std::size_t i = 0; i < t.frames.size(); ++i) {
        for (const Carried& c : t.carried[i]) {
            if (not_finite(c)) continue;
            const auto [entry, first] = last.try_emplace({c.bus, c.id, c.signal}, c.value);
            if (!first && entry->second != c.value) {
                lines.push_back(fmt::format("{} from {}", value_line(c.bus, c.id, c.signal, t.frames[i].timestamp_us, c.value),
                                            entry->second));
            }
            entry->second = c.value;
        }
    }
    return sorted(lines);
}

Lines transitions_road(const Traffic& t) {
    const CommandRun run(t);
    const auto found =
        std::get<outcome::SignalTransitions>(execute_local_command(run.context, cmd::SignalTransitions{{}, 200}));
    Lines lines;
    for (const TransitionRow& row : found.transitions) {
        lines.push_back(fmt::format("{} from {}", value_line(row.signal.bus, row.signal.id, row.signal.signal_name, row.timestamp_us, row.to_value),
                                    row.from_value));
    }
    return sorted(lines);
}

// signal.threshold of each signal named exactly: its finite samples, their smallest and largest.
Lines expected_threshold(const Traffic& t) {
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::string>, std::vector<double>> samples;
    for (const auto& frame : t.carried) {
        for (const Carried& c : frame) {
            if (!not_finite(c)) samples[{c.bus, c.id, c.signal}].push_back(c.value);
        }
    }
    Lines lines;
    for (const auto& [key, values] : samples) {
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        lines.push_back(fmt::format("bus {} 0x{:X} {}: {} samples, {} .. {}", std::get<0>(key), std::get<1>(key),
                                    std::get<2>(key), values.size(), *low, *high));
    }
    return sorted(lines);
}

Lines threshold_road(const Traffic& t) {
    const CommandRun run(t);
    Lines lines;
    for (const auto& [bus, database] : t.databases) {
        for (const Message& message : database->dbc.messages) {
            for (const Signal& signal : message.signals) {
                cmd::SignalFilter filter;
                filter.query = message.message_name + "." + signal.name;
                filter.bus = static_cast<std::int32_t>(bus);
                const auto found = std::get<outcome::SignalThreshold>(
                    execute_local_command(run.context, cmd::SignalThreshold{filter, 0.0, 50, ThresholdOp::Ge}));
                if (found.sample_count == 0) continue;
                lines.push_back(fmt::format("bus {} 0x{:X} {}: {} samples, {} .. {}", bus,
                                            message.message_id.value & kFrameIdMask, signal.name, found.sample_count,
                                            found.min.value_or(0), found.max.value_or(0)));
            }
        }
    }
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
        {"command line stats", cli_statistics_road, expected_statistics(t)},
        {"script frame context", script_road, expected_script_values(t)},
        {"App Builder binding", binding_road, expected_script_values(t)},
        {"@signal.latest", latest_road, expected_latest(t)},
        {"@signal.transitions", transitions_road, expected_transitions(t)},
        {"@signal.threshold", threshold_road, expected_threshold(t)},
    };
    for (const Road& road : roads) EXPECT_EQ(road.run(t), road.expected) << road.name;
    // The table is not empty by accident: NaN reaches the series, infinity the statistics.
    EXPECT_EQ(std::count_if(roads[0].expected.begin(), roads[0].expected.end(),
                            [](const std::string& line) { return line.ends_with(": nan"); }),
              1);
    EXPECT_TRUE(std::any_of(roads[4].expected.begin(), roads[4].expected.end(),
                            [](const std::string& line) { return line.find("inf") != std::string::npos; }));
}

// One multiplexed message: Sel=0 carries A, Sel=1 carries B in the same
// bits. Frames: Sel=0/A=10 at 1 s, Sel=1 (B=20) at 2 s, and an extended frame
// of the same identifier with Sel=0 and 30 at 3 s, which is not of the
// message. Every reader answers A=10, from the frame at 1 s, or nothing.
constexpr std::string_view kMuxDbc = R"(VERSION ""

NS_ :

BS_:

BU_: A

BO_ 256 Mux: 8 A
 SG_ Sel M : 0|8@1+ (1,0) [0|0] "" A
 SG_ A m0 : 8|8@1+ (1,0) [0|0] "" A
 SG_ B m1 : 8|8@1+ (1,0) [0|0] "" A
)";

TEST(SignalSampler, AMultiplexedSignalHasNoValueWhereItsMultiplexorLeavesItOut) {
    Traffic t;
    t.databases = {{1, std::make_shared<const DbcDatabase>(test_support::database_from_text(kMuxDbc))}};
    const std::pair<std::uint64_t, std::uint8_t> sent[] = {{1'000'000, 0}, {2'000'000, 1}, {3'000'000, 0}};
    const std::uint8_t values[] = {10, 20, 30};
    for (std::size_t i = 0; i < 3; ++i) {
        CanFrame frame = new_can_frame(0x100, std::vector<std::uint8_t>{sent[i].second, values[i], 0, 0, 0, 0, 0, 0}, 1);
        frame.timestamp_us = sent[i].first;
        frame.is_extended = i == 2;
        t.frames.push_back(frame);
    }
    const SignalKey a{1, 0x100, "A"};
    const std::string at_one_second = value_line(1, 0x100, "A", 1'000'000, 10);

    // The graph and the statistics.
    FrameList frames;
    frames.append(t.frames);
    SeriesStore store;
    SignalColorMap colors;
    const std::vector<SignalKey> plotted{a};
    decode_graph_series(store, colors, plotted, t.databases, frames, true);
    EXPECT_EQ(store_lines(store, plotted), Lines{point_line(a, 1.0, 10)});
    const SignalStatsMap stats = compute_signal_stats(t.frames, t.databases);
    EXPECT_EQ(stats.at({1, 0x100, "A"}), (SignalRange{10, 10, 10}));

    // "@signal.latest" and "@signal.transitions".
    const CommandRun run(t);
    cmd::SignalFilter only_a;
    only_a.query = "Mux A";
    const auto latest = std::get<outcome::SignalLatest>(execute_local_command(run.context, cmd::SignalLatest{only_a, 20}));
    ASSERT_EQ(latest.rows.size(), 1U);
    EXPECT_EQ(value_line(latest.rows[0].signal.bus, latest.rows[0].signal.id, latest.rows[0].signal.signal_name, latest.rows[0].timestamp_us,
                         latest.rows[0].value),
              at_one_second);
    EXPECT_EQ(latest.inspected_frames, 2U);  // the extended frame is of no message here
    const auto transitions =
        std::get<outcome::SignalTransitions>(execute_local_command(run.context, cmd::SignalTransitions{only_a, 20}));
    EXPECT_TRUE(transitions.transitions.empty());

    // The scripts: A in the first frame only.
    Lines script_lines;
    for (const CanFrame& frame : t.frames) {
        const ScriptContextVariables context = build_script_frame_context(frame, t.databases);
        if (const auto value = context.find("Mux.A")) {
            script_lines.push_back(value_line(1, 0x100, "A", frame.timestamp_us, *value));
        }
    }
    EXPECT_EQ(script_lines, Lines{at_one_second});

    // App Builder bindings, by name and by the snapshot the editor stores: the
    // newest frame of the message carries no A; a gauge keeps the 10 it showed.
    const GuiSignalSnapshot snapshot = *t.databases.at(1)->signal_snapshot(0x100, "A");
    for (const GuiWidgetBinding& binding :
         {GuiWidgetBinding{1, 0x100, "A", std::nullopt}, GuiWidgetBinding{1, 0x100, std::nullopt, snapshot}}) {
        GuiLatestFrames newest;
        GuiWidget gauge;
        gauge.id = 1;
        gauge.kind = GuiGauge{};
        gauge.binding = binding;
        std::vector<GuiWidget> widgets{gauge};
        newest.add(t.frames[0]);
        EXPECT_EQ(resolve_gui_binding_value(newest, t.databases, binding), 10.0);
        refresh_gui_widget_values(newest, t.databases, widgets);
        for (std::size_t i = 1; i < 3; ++i) newest.add(t.frames[i]);
        const auto value = resolve_gui_binding_value(newest, t.databases, binding);
        ASSERT_FALSE(value.has_value()) << *value;
        EXPECT_EQ(value.error(), "signal A is not in this frame of Ch 1 0x100");
        refresh_gui_widget_values(newest, t.databases, widgets);
        EXPECT_EQ(std::get<GuiGauge>(widgets[0].kind).value, 10.0);
        for (const CanFrame& frame : t.frames) {
            const auto in_frame = decode_gui_binding_from_frame(frame, t.databases, binding);
            EXPECT_EQ(in_frame.has_value(), &frame == &t.frames[0]) << frame.timestamp_us;
        }
    }
}

// Multiplexing the stored copies must carry without their DBC: a plain
// switch of four bits, a big-endian switch with a factor and an offset, a
// multiplexed signal in a message without a multiplexor, an SG_MUL_VAL_ entry
// naming a switch the message lacks, and two switches that select each other.
constexpr std::string_view kSwitchesDbc = R"(VERSION ""

NS_ :

BS_:

BU_: A

BO_ 768 Plain: 8 A
 SG_ Mode M : 0|4@1+ (1,0) [0|0] "" A
 SG_ Always : 4|4@1+ (1,0) [0|0] "" A
 SG_ Low m1 : 8|8@1+ (1,0) [0|0] "" A
 SG_ High m2 : 8|16@1- (0.5,-3) [0|0] "" A

BO_ 769 Scaled: 8 A
 SG_ Gear M : 7|8@0+ (2,1) [0|0] "" A
 SG_ Odd m5 : 8|8@1+ (1,0) [0|0] "" A

BO_ 770 NoSwitch: 8 A
 SG_ Orphan m1 : 0|8@1+ (1,0) [0|0] "" A

BO_ 771 Lost: 8 A
 SG_ Key M : 0|8@1+ (1,0) [0|0] "" A
 SG_ Stray m1 : 8|8@1+ (1,0) [0|0] "" A

BO_ 772 Loop: 8 A
 SG_ P m1M : 0|8@1+ (1,0) [0|0] "" A
 SG_ Q m1M : 8|8@1+ (1,0) [0|0] "" A

SG_MUL_VAL_ 771 Stray Nowhere 1-1;
SG_MUL_VAL_ 772 P Q 1-1;
SG_MUL_VAL_ 772 Q P 1-1;
)";

// A stored copy of a signal, read without its DBC (an app package on a
// machine without the file), finds a value in exactly the frames in which the
// DBC's sampler finds one, and the same value; a copy of a signal that is not
// multiplexed keeps no switches and is in every frame.
TEST(SignalSampler, AStoredCopyReadWithoutItsDbcFollowsTheMultiplexingRule) {
    const std::shared_ptr<const DbcDatabase> databases[] = {
        test_support::frame_forms_database(),
        std::make_shared<const DbcDatabase>(test_support::database_from_text(kSwitchesDbc, "switches.dbc"))};
    const std::uint8_t firsts[] = {0, 1, 2, 3, 4, 5, 6, 7, 0x11, 0x21, 0x80, 0xFF};
    const std::uint8_t seconds[] = {0, 1, 5, 6, 7, 0xFF};
    std::size_t carried = 0;
    std::size_t left_out = 0;
    for (const auto& database : databases) {
        for (const Message& message : database->dbc.messages) {
            const std::uint32_t id = message.message_id.value & kFrameIdMask;
            if (database->message_by_id(id) != &message) continue;  // the other format of 0x100
            for (const Signal& signal : message.signals) {
                const GuiSignalSnapshot snapshot = *database->signal_snapshot(id, signal.name);
                const MultiplexerKind kind = signal.multiplexer_indicator.kind;
                const bool multiplexed =
                    kind == MultiplexerKind::MultiplexedSignal || kind == MultiplexerKind::MultiplexorAndMultiplexedSignal;
                EXPECT_EQ(snapshot.multiplexors.empty(), !multiplexed) << signal.name;
                for (const std::uint8_t first : firsts) {
                    for (const std::uint8_t second : seconds) {
                        const std::vector<std::uint8_t> payload = {first, second, 0xA5, 0x5A, 0x3C, 9, 8, 7};
                        CanFrame frame = new_can_frame(id, payload, 1);
                        frame.is_extended = message_is_extended(message.message_id.value);
                        const auto expected = sample_signal(*database, message, signal, frame);
                        EXPECT_EQ(sample_lone_signal(snapshot, frame), expected)
                            << message.message_name << "." << signal.name << " in " << frame.data_hex();
                        ++(expected ? carried : left_out);
                    }
                }
            }
        }
    }
    EXPECT_GT(carried, 0u);
    EXPECT_GT(left_out, 0u);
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
