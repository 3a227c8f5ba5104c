// The measurement engine end to end with real back ends: the simulator, an
// SLCAN adapter played on a pseudo-terminal and the fake Kvaser library.
#include "measure/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/digit_groups.hpp"
#include "hardware/discovery/devices.hpp"
#include "hardware/fake_vendor_libraries.hpp"
#include "hardware/slcan/fake_adapter.hpp"
#include "json/value.hpp"
#include "measure/diagnostics.hpp"
#include "measure/live_session_index.hpp"
#include "measure/temporary_log.hpp"
#include "platform/os_error.hpp"
#include "session/chunk_format.hpp"
#include "session/chunk_reader.hpp"
#include "session/paths.hpp"
#include "session/post_logging_xcp.hpp"
#include "session/recovery.hpp"
#include "session/test_support.hpp"
#include "support/log_test_support.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

DeviceDiscovery no_devices() {
    return [](HardwareType) { return std::expected<std::vector<DiscoveredDevice>, std::string>(std::vector<DiscoveredDevice>{}); };
}

HardwareChannelConfig simulator_on(BusNumber bus) {
    HardwareChannelConfig input;
    input.logical_bus = bus;
    return input;
}

// A USB-COM input on the serial device `device` as bus `bus`.
HardwareChannelConfig usb_com_on(const std::string& device, BusNumber bus) {
    HardwareChannelConfig input;
    input.hardware_type = HardwareType::UsbCom;
    input.device = device;
    input.logical_bus = bus;
    return input;
}

void run_for(MeasurementEngine& engine, std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        engine.poll();
        std::this_thread::sleep_for(5ms);
    }
}

std::vector<CanFrame> session_frames(const fs::path& folder) {
    auto manifest = read_log_session_manifest(folder);
    EXPECT_TRUE(manifest.has_value()) << (manifest ? "" : manifest.error());
    std::vector<CanFrame> frames;
    if (!manifest) return frames;
    for (const auto& chunk : manifest->chunks) {
        auto reader = ChunkFrameReader::open(folder / "chunks" / chunk.file, manifest->version, 1 << 16);
        EXPECT_TRUE(reader.has_value());
        if (!reader) continue;
        while (true) {
            auto more = reader->read_next(frames);
            EXPECT_TRUE(more.has_value());
            if (!more || !*more) break;
        }
    }
    return frames;
}

bool has_message(const std::vector<MeasurementMessage>& messages, std::string_view text) {
    return std::any_of(messages.begin(), messages.end(), [&](const auto& m) { return m.text.find(text) != std::string::npos; });
}

std::vector<std::string> keys_of(const json::Value& object) {
    std::vector<std::string> keys;
    for (const auto& member : object.as_object()) keys.push_back(member.key);
    return keys;
}

void expect_in_time_order(const std::vector<CanFrame>& frames) {
    for (std::size_t i = 1; i < frames.size(); ++i) {
        ASSERT_LE(frames[i - 1].timestamp_us, frames[i].timestamp_us) << "frame " << i;
    }
}

class MeasurementEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings.temp_directory = root.path().string();
        engine.set_device_discovery(no_devices());
    }
    fs::path session() const { return root.path() / std::string(kCurrentSessionFolderName); }

    testing::TempDir root;
    LogStorageSettings settings;
    MeasurementEngine engine;
};

// The label that names an input in the start lines and errors: the device
// as the type names it, then the trimmed alias in brackets when there is one.
TEST(HardwareInputLabel, TypeDevicePartAndAlias) {
    struct Case {
        HardwareType type;
        const char* device;
        std::uint32_t physical_channel;
        const char* name;
        const char* label;
    };
    const Case cases[] = {
        {HardwareType::Simulator, "", 1, "", "Simulator Ch 1"},
        {HardwareType::Kvaser, " ", 3, "  Powertrain ", "Kvaser Ch 3 (Powertrain)"},
        {HardwareType::Vector, " /opt/vector/libvxlapi64.so ", 2, "", "Vector /opt/vector/libvxlapi64.so Ch 2"},
        {HardwareType::Pcan, "PCAN_USBBUS1", 1, "Body", "Peak PCAN_USBBUS1 Ch 1 (Body)"},
        {HardwareType::UsbCom, " /dev/ttyACM0 ", 4, "", "USB-COM /dev/ttyACM0"},
        {HardwareType::SocketCan, "can0", 1, "Chassis", "SocketCAN can0 (Chassis)"},
    };
    for (const Case& c : cases) {
        HardwareChannelConfig input;
        input.hardware_type = c.type;
        input.device = c.device;
        input.physical_channel = c.physical_channel;
        input.name = c.name;
        EXPECT_EQ(hardware_input_label(input), c.label);
    }
}

// The start line counts the enabled inputs only; a disabled one is not started.
TEST_F(MeasurementEngineTest, TheStartLineCountsTheEnabledInputsOnly) {
    std::vector<HardwareChannelConfig> inputs = {simulator_on(1), simulator_on(2), simulator_on(3)};
    inputs[1].enabled = false;
    ASSERT_TRUE(engine.start_measurement(inputs, settings));
    const auto messages = engine.take_messages();
    engine.stop_measurement();
    EXPECT_TRUE(has_message(messages, "Starting logging with 2 hardware input(s)."));
    EXPECT_TRUE(has_message(messages, "Started Simulator Ch 1 as Bus 3."));
    EXPECT_FALSE(has_message(messages, "Started Simulator Ch 1 as Bus 2."));
}

TEST_F(MeasurementEngineTest, SimulatorRunIsCapturedInTimeOrderWithDiagnostics) {
    const std::vector<HardwareChannelConfig> inputs = {simulator_on(1), simulator_on(2)};
    ASSERT_TRUE(engine.start_measurement(inputs, settings));
    auto messages = engine.take_messages();
    EXPECT_TRUE(has_message(messages, "Started Simulator Ch 1 as Bus 1."));
    EXPECT_TRUE(has_message(messages, "Started Simulator Ch 1 as Bus 2."));
    EXPECT_TRUE(has_message(messages, "Starting logging with 2 hardware input(s)."));
    EXPECT_TRUE(has_message(messages, "All hardware inputs started successfully."));
    EXPECT_TRUE(fs::exists(session() / "session.lock"));
    // The writer hands its first group to the chunk file after 500 ms; the
    // live session's disk index covers what the writer holds in its partial chunk.
    const auto index_now = [&] {
        return build_live_session_index(session(), engine.store().total_frames, engine.store().frame_list.size());
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    auto index = index_now();
    while ((!index || index->manifest.total_frames == 0 || engine.store().total_frames <= 40) &&
           std::chrono::steady_clock::now() < deadline) {
        run_for(engine, 20ms);
        index = index_now();
    }
    ASSERT_TRUE(index.has_value()) << index.error();
    ASSERT_EQ(index->manifest.chunks.size(), 1u);
    EXPECT_TRUE(index->manifest.chunks[0].file.ends_with(".partial"));
    EXPECT_GT(index->manifest.total_frames, 0u);
    EXPECT_EQ(index->chunk_first_index, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(index->window_start, 0u);
    engine.stop_measurement();
    messages = engine.take_messages();
    EXPECT_TRUE(has_message(messages, "Logging stopped."));
    EXPECT_FALSE(engine.is_measuring());
    EXPECT_FALSE(engine.hardware().is_open());

    const auto& store = engine.store();
    EXPECT_GT(store.total_frames, 40u);
    EXPECT_EQ(store.bus_frame_counters.size(), 2u);
    EXPECT_TRUE(has_message(messages, fmt::format("Temporary log finalized: {} frames,", store.total_frames)));
    const auto frames = session_frames(session());
    ASSERT_EQ(frames.size(), store.total_frames);
    expect_in_time_order(frames);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].timestamp_us, store.frame_list[i].timestamp_us);
        EXPECT_EQ(frames[i].bus, store.frame_list[i].bus);
        EXPECT_EQ(frames[i].data_hex(), store.frame_list[i].data_hex());
    }
    ASSERT_TRUE(engine.finished_session().has_value());
    EXPECT_EQ(engine.finished_session()->disk_only_frames, 0u);
    EXPECT_FALSE(fs::exists(session() / "session.lock"));

    auto document = json::parse(testing::read_file_text(session() / "diagnostics.json"));
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(keys_of(*document), (std::vector<std::string>{"version", "generated_at_utc", "buses", "bus_loads",
                                                            "frame_ordering", "temporary_log_failed_batches",
                                                            "temporary_log_unrecorded_frames"}));
    const auto& buses = document->as_object()[2].value.as_array();
    ASSERT_EQ(buses.size(), 2u);
    EXPECT_EQ(keys_of(buses[0]),
              (std::vector<std::string>{"bus", "backend", "interface", "serial_bytes", "parsed_frames", "invalid_slcan_lines",
                                        "oversized_slcan_lines", "bell_resets", "bytes_to_read_errors", "serial_read_errors",
                                        "sender_disconnects", "max_pending_serial_bytes", "max_read_bytes", "max_frame_batch",
                                        "max_frame_batch_at_us", "large_batch_events", "batch_event_threshold_frames",
                                        "max_receive_gap_us", "max_receive_gap_at_us", "capture_source_origin_us",
                                        "capture_common_origin_us", "timestamp_alignment_samples",
                                        "timestamp_alignment_verified", "timestamp_alignment_offset_us",
                                        "timestamp_clock_drift_ppm", "timestamp_rate_anchor_count",
                                        "timestamp_rate_verified", "timestamp_rate_max_residual_us", "events",
                                        "capture_dropped_frames"}));
    EXPECT_EQ(buses[1].as_object()[1].value.as_string(), "Simulator");
    EXPECT_EQ(buses[1].as_object()[2].value.as_string(), "Simulator Ch 1");
    EXPECT_EQ(document->as_object()[3].value.as_array().size(), 2u);
    EXPECT_EQ(keys_of(document->as_object()[4].value),
              (std::vector<std::string>{"reorder_window_us", "max_pending_frames", "late_arrivals", "late_arrivals_by_bus",
                                        "maximum_lateness_us", "forced_flushes"}));
}

TEST_F(MeasurementEngineTest, XcpFramesAfterTheMeasurementGoToTheSessionsOwnFile) {
    CanFrame loose = new_can_frame(0x7F0, std::vector<std::uint8_t>{0xFD}, 1);
    engine.preserve_post_logging_xcp(std::vector{loose});  // no session held: a plain live frame
    EXPECT_EQ(engine.store().total_frames, 1u);

    ASSERT_TRUE(engine.start_measurement(std::vector{simulator_on(1)}, settings));
    run_for(engine, 100ms);
    engine.preserve_post_logging_xcp(std::vector{loose});  // ignored while logging runs
    engine.stop_measurement();
    const std::size_t session_frames_in_list = engine.store().frame_list.size();

    CanFrame a = loose;
    a.timestamp_us = 5'000'000;
    CanFrame b = a;
    b.bus = 2;
    engine.preserve_post_logging_xcp(std::vector{a, a, b});
    engine.preserve_post_logging_xcp(std::vector{a});
    const auto& kept = engine.post_logging_xcp_frames();
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[0].timestamp_us, 5'000'000u);
    EXPECT_EQ(kept[1].timestamp_us, 5'000'000u);
    EXPECT_EQ(kept[1].bus, 2u);
    EXPECT_EQ(kept[2].timestamp_us, 5'000'001u);
    EXPECT_EQ(kept[3].timestamp_us, 5'000'002u);
    EXPECT_EQ(engine.store().frame_list.size(), session_frames_in_list + 4);

    const auto bytes = testing::read_file_bytes(session() / "post-logging-xcp.nrvbin");
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "NRVXCP01");
    auto back = read_post_logging_xcp_frames(session());
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), 4u);  // one magic, four records in the order written
    EXPECT_EQ((*back)[1].timestamp_us, 5'000'001u);
    EXPECT_EQ((*back)[2].bus, 2u);

    // A file that cannot be written to: one warning, and the frames stay on show.
    engine.take_messages();
    std::filesystem::remove(session() / "post-logging-xcp.nrvbin");
    std::filesystem::create_directory(session() / "post-logging-xcp.nrvbin");
    a.timestamp_us = 6'000'000;
    engine.preserve_post_logging_xcp(std::vector{a});
    const auto messages = engine.take_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].level, ConsoleLevel::Warning);
    EXPECT_TRUE(messages[0].text.starts_with("Could not preserve post-logging XCP frames: ")) << messages[0].text;
    EXPECT_EQ(engine.post_logging_xcp_frames().size(), 5u);
}

// The simulator stands in for the other nodes of its bus: of a list holding
// received and sent frames it replays the received frames of its bus, every
// one from the first in each pass, in order; the frames the program sent never
// come back. The console says so at the start.
TEST_F(MeasurementEngineTest, TheSimulatorReplaysOnlyTheReceivedFramesOfItsBusEveryOneInOrder) {
    std::vector<CanFrame> shown;
    for (std::uint32_t i = 0; i < 6; ++i) {
        CanFrame frame = new_can_frame(0x300 + i, std::vector<std::uint8_t>{1, 2, 3}, 1);
        frame.timestamp_us = 60'000 * i;  // the first frame comes long before the measurement's settling ends
        frame.is_rx = i % 2 == 0;         // 0x301, 0x303 and 0x305: frames the program sent
        shown.push_back(frame);
    }
    CanFrame other_bus = new_can_frame(0x3FF, std::vector<std::uint8_t>{1}, 2);
    other_bus.timestamp_us = 10;
    shown.insert(shown.begin() + 1, other_bus);
    engine.store().frame_list.append(shown);
    ASSERT_TRUE(engine.start_measurement(std::vector{simulator_on(1)}, settings));
    EXPECT_TRUE(has_message(engine.take_messages(), "Simulator Ch 1 replays the 3 received frame(s) on show."));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && engine.store().total_frames < 9) run_for(engine, 5ms);
    engine.stop_measurement();
    const auto frames = session_frames(session());
    ASSERT_GE(frames.size(), 9u);
    const std::uint32_t received[] = {0x300, 0x302, 0x304};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].id, received[i % 3]) << i << ": " << testing::frame_line(frames[i]);
        EXPECT_TRUE(frames[i].is_rx) << testing::frame_line(frames[i]);
        EXPECT_EQ(frames[i].bus, 1u);
    }
}

// A log held on disk whose chunk file goes while the simulator replays it
// (not through the program, which keeps a folder a replay reads): the pass
// under way ends, the next cannot read the chunk, the input stops and the
// console names it and the file.
TEST_F(MeasurementEngineTest, AReplayWhoseChunkFileWentStopsAndSaysWhy) {
    const fs::path log = root.path() / "log.nrvlog";
    auto writer = LogSessionWriter::start(log, settings, 0);
    ASSERT_TRUE(writer.has_value());
    std::vector<CanFrame> frames;
    for (std::uint32_t i = 0; i < 2'000; ++i) {
        frames.push_back(new_can_frame(0x300, std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)}, 1));
        frames.back().timestamp_us = 100ULL * i;
    }
    ASSERT_TRUE(writer->send_frames(frames).has_value());
    auto manifest = writer->finish();
    ASSERT_TRUE(manifest.has_value());
    ASSERT_EQ(manifest->chunks.size(), 1u);
    engine.store().frame_list.append(std::span<const CanFrame>(frames).last(100));
    engine.store().bus_frame_counters[1] = BusFrameCounters{2'000, 0, 2'000};
    engine.hold_loaded_session(FinishedSession{log, *manifest, 1'900}, {});

    ASSERT_TRUE(engine.start_measurement(std::vector{simulator_on(1)}, settings));
    EXPECT_TRUE(has_message(engine.take_messages(), "Simulator Ch 1 replays the 2,000 received frame(s) on show."));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && engine.store().total_frames == 0) run_for(engine, 5ms);
    ASSERT_GT(engine.store().total_frames, 0u);
    const fs::path chunk = log / "chunks" / manifest->chunks.front().file;
    fs::remove(chunk);
    std::vector<MeasurementMessage> messages;
    const std::string said = "Simulator Ch 1 stopped receiving: reading the frames to replay failed: ";
    while (std::chrono::steady_clock::now() < deadline && !has_message(messages, said)) {
        run_for(engine, 5ms);
        for (auto& message : engine.take_messages()) messages.push_back(std::move(message));
    }
    engine.stop_measurement();
    const auto stopped = std::find_if(messages.begin(), messages.end(), [&](const auto& m) { return m.text.starts_with(said); });
    ASSERT_NE(stopped, messages.end());
    EXPECT_EQ(stopped->level, ConsoleLevel::Error);
    EXPECT_NE(stopped->text.find(chunk.string()), std::string::npos) << stopped->text;
    // Every pass that began is recorded whole (a loaded machine may have begun a second before the chunk went).
    const auto recorded = session_frames(session());
    ASSERT_GE(recorded.size(), 2'000u);
    EXPECT_EQ(recorded.size() % 2'000, 0u);
    EXPECT_EQ(recorded.front().data()[0], 0u);
}

// A list without a received frame of the input's bus makes the simulator
// send its counter frame, as an empty list does.
TEST_F(MeasurementEngineTest, AListWithoutReceivedFramesOfTheBusSendsTheCounterFrame) {
    CanFrame sent = new_can_frame(0x301, std::vector<std::uint8_t>{1}, 1);
    sent.is_rx = false;
    engine.store().frame_list.append(std::vector{sent, new_can_frame(0x302, std::vector<std::uint8_t>{1}, 2)});
    ASSERT_TRUE(engine.start_measurement(std::vector{simulator_on(1)}, settings));
    const auto messages = engine.take_messages();
    EXPECT_FALSE(std::any_of(messages.begin(), messages.end(), [](const auto& m) { return m.text.find("replays") != std::string::npos; }));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && engine.store().total_frames < 3) run_for(engine, 5ms);
    engine.stop_measurement();
    const auto frames = session_frames(session());
    ASSERT_GE(frames.size(), 3u);
    for (const CanFrame& frame : frames) EXPECT_EQ(frame.id, 0x100u) << testing::frame_line(frame);
}

// Frames of one timestamp replay once a millisecond, and their times rise by a
// millisecond a cycle: a recording of them holds them all, not only those that
// came before the times fell behind the start.
TEST_F(MeasurementEngineTest, AReplayedListOfOneTimestampIsRecorded) {
    engine.store().frame_list.append(std::vector<CanFrame>(10, new_can_frame(0x55, std::vector<std::uint8_t>{1}, 1)));
    ASSERT_TRUE(engine.start_measurement(std::vector{simulator_on(1)}, settings));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && engine.store().total_frames < 500) run_for(engine, 5ms);
    engine.stop_measurement();
    const auto frames = session_frames(session());
    ASSERT_GE(frames.size(), 500u);
    EXPECT_GE(frames.back().timestamp_us - frames.front().timestamp_us, 10'000u) << "50 cycles of at least 1 ms";
}

// A window that stops taking frames while the simulator runs at its top rate:
// the capture output stays within its bound, and the frames that found no
// room are named for their input on the console, in diagnostics.json and in
// the recording's manifest, with one count.
TEST_F(MeasurementEngineTest, FramesAStalledWindowHadNoRoomForAreNamedEverywhere) {
    // Frames of one timestamp are replayed without a pause between them.
    engine.store().frame_list.append(std::vector<CanFrame>(10'000, new_can_frame(0x55, std::vector<std::uint8_t>{1}, 1)));
    ASSERT_TRUE(engine.start_measurement(std::vector{simulator_on(1)}, settings));
    engine.take_messages();
    const OpenInput& input = engine.hardware().inputs().at(0);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && input.statistics->dropped_frames.load() == input.drops_at_start) {
        std::this_thread::sleep_for(5ms);  // the window thread stalls
    }
    ASSERT_GT(input.statistics->dropped_frames.load(), input.drops_at_start);
    engine.poll();
    EXPECT_LE(engine.store().total_frames, kCaptureOutputCapacity);
    const auto is_drop_line = [](const MeasurementMessage& m) {
        return m.text.starts_with("Input Simulator Ch 1 dropped ") && m.text.ends_with(" frames: the analyser fell behind");
    };
    auto messages = engine.take_messages();
    ASSERT_EQ(std::count_if(messages.begin(), messages.end(), is_drop_line), 1);
    EXPECT_EQ(std::find_if(messages.begin(), messages.end(), is_drop_line)->level, ConsoleLevel::Warning);
    engine.stop_measurement();
    for (auto& message : engine.take_messages()) messages.push_back(std::move(message));

    auto manifest = read_log_session_manifest(session());
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    ASSERT_EQ(manifest->capture_dropped_frames.size(), 1u);
    const DroppedInputFrames& dropped = manifest->capture_dropped_frames[0];
    EXPECT_EQ(dropped.bus, 1u);
    EXPECT_EQ(dropped.input, "Simulator Ch 1");
    EXPECT_GT(dropped.frames, 0u);
    const auto last_line = std::find_if(messages.rbegin(), messages.rend(), is_drop_line);
    ASSERT_NE(last_line, messages.rend());
    EXPECT_EQ(last_line->text, fmt::format("Input Simulator Ch 1 dropped {} frames: the analyser fell behind",
                                           format_thousands(dropped.frames)));
    auto document = json::parse(testing::read_file_text(session() / "diagnostics.json"));
    ASSERT_TRUE(document.has_value());
    const auto& bus = document->as_object()[2].value.as_array().at(0).as_object();
    ASSERT_EQ(bus.back().key, "capture_dropped_frames");
    EXPECT_EQ(bus.back().value.as_u64(), dropped.frames);
}

TEST_F(MeasurementEngineTest, RefusalsNameTheProblemAndLeaveNothingOpen) {
    HardwareChannelConfig disabled = simulator_on(1);
    disabled.enabled = false;
    EXPECT_FALSE(engine.start_measurement(std::vector{disabled}, settings));
    EXPECT_EQ(engine.take_messages(), (std::vector<MeasurementMessage>{
                                          {ConsoleLevel::Error, "Cannot start measurement: Enable at least one hardware input."}}));

    // Two inputs where the second cannot open: the first is closed again.
    HardwareChannelConfig broken;
    broken.hardware_type = HardwareType::SocketCan;
    broken.device = "narvo-no-such-if";
    broken.logical_bus = 2;
    EXPECT_FALSE(engine.start_measurement(std::vector{simulator_on(1), broken}, settings));
    const auto messages = engine.take_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.starts_with("Cannot start measurement: SocketCAN narvo-no-such-if failed to start: "))
        << messages[0].text;
    EXPECT_FALSE(engine.hardware().is_open());
    EXPECT_FALSE(fs::exists(session()));
}

TEST_F(MeasurementEngineTest, DeadWriterIsReportedOnceThenCounted) {
    ASSERT_TRUE(engine.start_measurement(std::vector{simulator_on(1)}, settings));
    (void)engine.temporary_log_writer()->finish();  // the writer thread ends under the running measurement
    engine.take_messages();
    CanFrame frame = new_can_frame(0x10, std::vector<std::uint8_t>{1}, 1);
    const std::vector<CanFrame> batch = {frame};
    for (int i = 0; i < 3; ++i) engine.ingest_live_frames(batch);
    const auto messages = engine.take_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].level, ConsoleLevel::Error);
    EXPECT_TRUE(messages[0].text.starts_with("Temporary log write failed: "));
    EXPECT_EQ(engine.failed_log_batches(), 3u);
    EXPECT_EQ(engine.store().total_frames, 3u);  // kept in memory all the same
    engine.stop_measurement();
}

// The frames a chunk file holds in whole groups, read as a recovery reads them.
std::uint64_t frames_in_partial_chunk(const fs::path& session_folder) {
    std::uint64_t count = 0;
    for (const auto& entry : fs::directory_iterator(session_folder / "chunks")) {
        if (entry.path().extension() != ".partial") continue;
        auto reader = ChunkFrameReader::open(entry.path(), 2, 1 << 16);
        if (!reader) continue;
        std::vector<CanFrame> frames;
        while (true) {
            auto more = reader->read_next(frames);
            if (!more || !*more) break;
        }
        count += frames.size();
    }
    return count;
}

std::uint64_t top_level_u64(const json::Value& document, std::string_view key) {
    for (const auto& member : document.as_object()) {
        if (member.key == key) return member.value.as_u64();
    }
    ADD_FAILURE() << "no " << key;
    return 0;
}

// A write error of the recording stops it with its reason at once: the
// window learns which folder holds how many frames (as many as its file
// holds), and the frames captured later are counted as not recorded in the
// stop's line, the diagnostics and the manifest's dropped frames. Every
// write error takes that road.
TEST_F(MeasurementEngineTest, AWriteErrorStopsTheRecordingAndEveryLaterFrameIsCounted) {
    const CanFrame frame = new_can_frame(0x10, std::vector<std::uint8_t>(8, 0xAB), 1);
    const std::uint64_t group_bytes = kGroupHeaderSize + kMaxGroupFrames * (kV2RecordHeadSize + 8);
    for (const int error : {ENOSPC, EIO, EDQUOT, EFBIG, EROFS}) {
        SCOPED_TRACE(platform::os_error_text(error));
        ASSERT_TRUE(engine.start_measurement(std::vector{simulator_on(1)}, settings));
        std::vector<MeasurementMessage> messages = engine.take_messages();
        std::uint64_t t = 0;
        const auto ingest = [&](std::size_t count) {
            std::vector<CanFrame> batch(count, frame);
            for (CanFrame& f : batch) f.timestamp_us = ++t;
            engine.ingest_live_frames(batch);
        };
        {
            // The disk takes about two and a half groups.
            test::DiskFault fault(kChunkMagicSize + 2 * group_bytes + group_bytes / 2, error);
            for (int i = 0; i < 5; ++i) ingest(kMaxGroupFrames);
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (!engine.recording_failure() && std::chrono::steady_clock::now() < deadline) {
                engine.poll();
                std::this_thread::sleep_for(2ms);
            }
            ASSERT_TRUE(engine.recording_failure().has_value()) << "the failure never reached the engine";
        }
        const std::uint64_t on_disk = frames_in_partial_chunk(session());
        EXPECT_GE(on_disk, 2 * kMaxGroupFrames - 100);
        EXPECT_LT(on_disk, 5 * kMaxGroupFrames);
        const std::string line = fmt::format("Recording stopped: {} in {}; {} frames recorded, later frames are not kept",
                                             platform::os_error_text(error), session().string(), format_thousands(on_disk));
        EXPECT_EQ(*engine.recording_failure(), line);
        ingest(1'000);
        engine.poll();
        EXPECT_EQ(*engine.recording_failure(), line) << "shown while the measurement runs";
        engine.stop_measurement();
        for (auto& message : engine.take_messages()) messages.push_back(std::move(message));

        EXPECT_EQ(std::count(messages.begin(), messages.end(), MeasurementMessage{ConsoleLevel::Error, line}), 1);
        const std::uint64_t unrecorded = engine.store().total_frames - on_disk;
        EXPECT_TRUE(std::find(messages.begin(), messages.end(),
                              MeasurementMessage{ConsoleLevel::Error, unrecorded_frames_line(on_disk, unrecorded)}) != messages.end())
            << unrecorded_frames_line(on_disk, unrecorded);
        auto diagnostics = json::parse(testing::read_file_text(session() / "diagnostics.json"));
        ASSERT_TRUE(diagnostics.has_value());
        EXPECT_EQ(top_level_u64(*diagnostics, "temporary_log_unrecorded_frames"), unrecorded);
        // Each batch the stopped recording refused is counted: the 1,000
        // frames after the failure at least, and none without a frame.
        EXPECT_GE(top_level_u64(*diagnostics, "temporary_log_failed_batches"), 1u);
        EXPECT_LE(top_level_u64(*diagnostics, "temporary_log_failed_batches"), unrecorded);
        const auto& bus = diagnostics->as_object()[2].value.as_array().at(0).as_object();
        const std::uint64_t capture_drops = bus.back().value.as_u64();
        auto manifest = read_log_session_manifest(session());
        ASSERT_TRUE(manifest.has_value()) << manifest.error();
        EXPECT_FALSE(manifest->completed) << "the next start recovers the partial chunk";
        EXPECT_EQ(manifest->total_frames, on_disk);
        EXPECT_EQ(manifest->capture_dropped_frames,
                  (std::vector<DroppedInputFrames>{{1, "Simulator Ch 1", unrecorded + capture_drops}}));
    }
}

// Live frames count under their (bus, id) in the message counts, error
// frames not: they are counted as error frames of their bus only.
TEST(MeasurementEngineIngest, ErrorFramesStayOutOfTheMessageCounts) {
    MeasurementEngine engine;
    std::vector<CanFrame> batch;
    for (const auto& [id, error] : {std::pair{0x10u, false}, {0x10u, true}, {0x20u, false}, {0x10u, false}, {0x30u, true}}) {
        CanFrame frame = new_can_frame(id, std::vector<std::uint8_t>{1}, 2);
        frame.is_error = error;
        batch.push_back(frame);
    }
    engine.ingest_live_frames(batch);
    const FrameStore& store = engine.store();
    EXPECT_EQ(store.message_frame_counts, (MessageFrameCounts{{{2, 0x10}, 2}, {{2, 0x20}, 1}}));
    EXPECT_EQ(store.total_frames, 5u);
    EXPECT_EQ(store.total_error_frames, 2u);
    EXPECT_EQ(store.bus_frame_counters.at(2).error_frames, 2u);
}

// One turn of a tap, as it saw it.
struct TapEvent {
    std::string tap;
    std::string turn;  // "settle", "start", "frame", "sent", "idle", "stop drain", "stop", "intake done" or "gone"
    std::uint8_t counter = 0;  // a frame's running counter (the simulator's first byte)
    std::uint64_t timestamp_us = 0;
    std::uint64_t frames_ingested = 0;  // the store's frame count when the frame was offered
    bool measuring = false;
};

// Writes each turn into a log shared by the taps of a test; takes the frames
// `take` picks and answers the stop with `after_stop`.
class RecordingTap final : public LiveTap {
public:
    RecordingTap(std::string name, std::vector<TapEvent>& log, const MeasurementEngine& engine,
                 std::function<bool(const CanFrame&)> take = {}, InputsAfterStop after_stop = InputsAfterStop::Release)
        : name_(std::move(name)), log_(log), engine_(engine), take_(std::move(take)), after_stop_(after_stop) {}

    TapVerdict on_frame(const CanFrame& frame) override {
        record("frame", frame);
        return take_ && take_(frame) ? TapVerdict::Take : TapVerdict::Pass;
    }
    void on_start(std::chrono::steady_clock::time_point start) override {
        record("start");
        EXPECT_EQ(engine_.measurement_start(), start);
    }
    void after_settle(std::span<const CanFrame> frames) override {
        record("settle");
        settle_frames.assign(frames.begin(), frames.end());
    }
    void while_idle() override { record("idle"); }
    void before_stop_drain() override { record("stop drain"); }
    void after_intake() override { record("intake done"); }
    void on_sent(std::span<const CanFrame> frames) override {
        for (const CanFrame& frame : frames) record("sent", frame);
    }
    InputsAfterStop on_stop() override {
        record("stop");
        return after_stop_;
    }

    std::vector<CanFrame> settle_frames;

private:
    void record(std::string turn, const CanFrame& frame = {}) {
        log_.push_back(TapEvent{name_, std::move(turn), frame.data().empty() ? std::uint8_t{0} : frame.data()[0],
                                frame.timestamp_us, engine_.store().total_frames, engine_.is_measuring()});
    }

    std::string name_;
    std::vector<TapEvent>& log_;
    const MeasurementEngine& engine_;
    std::function<bool(const CanFrame&)> take_;
    InputsAfterStop after_stop_;
};

std::vector<std::string> turns_of(const std::vector<TapEvent>& log, bool with_frames) {
    std::vector<std::string> turns;
    for (const auto& event : log) {
        if (with_frames || event.turn != "frame") turns.push_back(event.tap + " " + event.turn);
    }
    return turns;
}

TEST_F(MeasurementEngineTest, TapsSeeEachLiveFrameInTheirOrderBeforeItIsLoggedAndInTheStopDrain) {
    std::vector<TapEvent> log;
    // The first tap takes every frame whose counter is a multiple of 3: the second never sees those.
    auto first = std::make_unique<RecordingTap>("A", log, engine, [](const CanFrame& f) { return f.data()[0] % 3 == 0; });
    RecordingTap* settle_tap = first.get();
    std::vector<std::unique_ptr<LiveTap>> taps;
    taps.push_back(std::move(first));
    taps.push_back(std::make_unique<RecordingTap>("B", log, engine));
    engine.set_live_taps(std::move(taps));

    // Each frame the capture thread takes is counted the moment it is taken.
    std::atomic<int> captured{0};
    const auto route = engine.hardware().capture_routes()->add(1, FrameIdentifier::of_number(0x100), [&](const CanFrame&, std::uint64_t) { ++captured; });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The input opens before the start, which waits until the capture output
    // holds frames: the start's settling pause then has frames to hand the
    // taps however late a busy machine ran the simulator.
    const auto inputs = std::vector{simulator_on(1)};
    std::vector<MeasurementMessage> messages;
    const auto opened = engine.hardware().start_hardware_inputs(inputs, std::nullopt, no_devices(), {}, messages);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    while (captured < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(engine.start_measurement(inputs, settings));
    const auto frames_seen_by_a = [&] {
        return std::count_if(log.begin(), log.end(), [](const TapEvent& e) { return e.tap == "A" && e.turn == "frame"; });
    };
    while (frames_seen_by_a() <= 10 && std::chrono::steady_clock::now() < deadline) {
        engine.poll();
        std::this_thread::sleep_for(5ms);
    }
    // The simulator keeps sending while nothing polls: the frames captured
    // after the last poll wait in the capture output for the stop's final drain.
    const int captured_by_the_last_poll = captured;
    while (captured < captured_by_the_last_poll + 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    engine.hardware().capture_routes()->remove(route);
    engine.stop_measurement();

    EXPECT_EQ(turns_of(log, false), (std::vector<std::string>{"A settle", "B settle", "A start", "B start", "A stop", "B stop"}));
    ASSERT_EQ(log[2].turn, "start");
    EXPECT_TRUE(log[2].measuring);
    EXPECT_FALSE(log[0].measuring);

    // Each frame goes to A, then to B unless A took it.
    std::vector<TapEvent> seen_by_a;
    std::vector<TapEvent> seen_by_b;
    std::size_t after_stop = 0;
    bool stopped = false;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const TapEvent& event = log[i];
        if (event.turn == "stop") stopped = true;
        if (event.turn != "frame") continue;
        if (event.tap == "B") {
            seen_by_b.push_back(event);
            continue;
        }
        seen_by_a.push_back(event);
        if (stopped) ++after_stop;
        const bool taken = event.counter % 3 == 0;
        const bool b_next = i + 1 < log.size() && log[i + 1].tap == "B" && log[i + 1].turn == "frame";
        EXPECT_EQ(b_next, !taken) << "counter " << int(event.counter);
        if (b_next) {
            EXPECT_EQ(log[i + 1].counter, event.counter);
        }
    }
    EXPECT_GT(after_stop, 0u) << "the stop's final drain reaches the taps";
    ASSERT_GT(seen_by_a.size(), 10u);
    for (std::size_t i = 1; i < seen_by_a.size(); ++i) {
        EXPECT_EQ(seen_by_a[i].counter, (seen_by_a[i - 1].counter + 1) % 255) << "each frame once, in arrival order";
    }
    // The frames of the settling pause came before all others and go no further.
    EXPECT_FALSE(settle_tap->settle_frames.empty());
    for (const CanFrame& frame : settle_tap->settle_frames) EXPECT_LT(frame.data()[0], seen_by_a.front().counter);

    // The log holds exactly what B saw up to the stop instant, on the same
    // timeline, and each frame was offered before it was ingested; what B saw
    // of the stop's drain after that instant stays out of the log.
    const auto logged = session_frames(session());
    ASSERT_LE(logged.size(), seen_by_b.size());
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(engine.store().total_frames, logged.size());
    for (std::size_t i = 0; i < logged.size(); ++i) {
        EXPECT_EQ(logged[i].data()[0], seen_by_b[i].counter) << i;
        EXPECT_NE(logged[i].data()[0] % 3, 0) << i;
        EXPECT_EQ(logged[i].timestamp_us, seen_by_b[i].timestamp_us) << i;
        EXPECT_LE(seen_by_b[i].frames_ingested, i) << i;
    }
    for (std::size_t i = logged.size(); i < seen_by_b.size(); ++i) {
        EXPECT_GT(seen_by_b[i].timestamp_us, logged.back().timestamp_us) << "only frames after the stop instant are left out";
    }
}

// A tap that installs a new list of taps once the intake returned, as the App
// Builder's does when a frame raised a measurement start.
class ReinstallingTap final : public LiveTap {
public:
    ReinstallingTap(MeasurementEngine& engine, std::vector<TapEvent>& log) : engine_(engine), log_(log) {}
    void after_intake() override {
        std::vector<std::unique_ptr<LiveTap>> taps;
        taps.push_back(std::make_unique<RecordingTap>("N", log_, engine_));
        engine_.set_live_taps(std::move(taps));
    }

private:
    MeasurementEngine& engine_;
    std::vector<TapEvent>& log_;
};

// A tap that says when it hears the end of an intake and when it is gone.
class MortalTap final : public LiveTap {
public:
    MortalTap(std::string name, std::vector<TapEvent>& log) : name_(std::move(name)), log_(log) {}
    ~MortalTap() override { record("gone"); }
    void after_intake() override { record("intake done"); }

private:
    void record(std::string turn) {
        TapEvent event;
        event.tap = name_;
        event.turn = std::move(turn);
        log_.push_back(std::move(event));
    }

    std::string name_;
    std::vector<TapEvent>& log_;
};

// The poll ahead of a stop tells the taps its frames are the stop's; the turn
// after the intake reaches every tap of the list it began with, even when a
// tap installs new taps on it.
TEST_F(MeasurementEngineTest, TapsHearTheStopsDrainAndTheEndOfEachIntakeOnTheListItBeganWith) {
    std::vector<TapEvent> log;
    std::vector<std::unique_ptr<LiveTap>> taps;
    taps.push_back(std::make_unique<RecordingTap>("A", log, engine));
    taps.push_back(std::make_unique<ReinstallingTap>(engine, log));
    taps.push_back(std::make_unique<MortalTap>("B", log));
    engine.set_live_taps(std::move(taps));

    ASSERT_TRUE(engine.start_measurement(std::vector{simulator_on(1)}, settings));
    (void)engine.poll_before_stop();
    engine.stop_measurement();
    engine.finish_intake();
    engine.finish_intake();

    EXPECT_EQ(turns_of(log, false), (std::vector<std::string>{"A settle", "A start", "A stop drain", "A stop", "A intake done",
                                                              "B intake done", "B gone", "N intake done"}));
}

TEST_F(MeasurementEngineTest, TapsWatchTheFramesTheProgramSendsWhileMeasuring) {
    std::vector<TapEvent> log;
    std::vector<std::unique_ptr<LiveTap>> taps;
    taps.push_back(std::make_unique<RecordingTap>("A", log, engine));
    engine.set_live_taps(std::move(taps));
    CanFrame sent;
    sent.bus = 1;
    sent.id = 0x321;
    sent.is_rx = false;
    sent.set_data(std::vector<std::uint8_t>{0xEE});

    engine.enqueue_live_frames(std::span<const CanFrame>(&sent, 1));  // no measurement: nothing
    ASSERT_TRUE(engine.start_measurement(std::vector{simulator_on(1)}, settings));
    engine.enqueue_live_frames(std::span<const CanFrame>(&sent, 1));
    run_for(engine, 50ms);
    engine.stop_measurement();

    const auto sent_turns = std::count_if(log.begin(), log.end(), [](const TapEvent& e) { return e.turn == "sent"; });
    EXPECT_EQ(sent_turns, 1);
    EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const TapEvent& e) { return e.turn == "frame" && e.counter == 0xEE; }));
    const auto logged = session_frames(session());
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(), [](const CanFrame& f) { return f.id == 0x321; }), 1);
}

TEST_F(MeasurementEngineTest, TapsTakeTheIdleTurnAndMayKeepTheInputsOpenAfterTheStop) {
    std::vector<TapEvent> log;
    std::vector<std::unique_ptr<LiveTap>> taps;
    taps.push_back(std::make_unique<RecordingTap>("A", log, engine));
    taps.push_back(std::make_unique<RecordingTap>("B", log, engine, nullptr, InputsAfterStop::KeepOpen));
    engine.set_live_taps(std::move(taps));

    engine.poll();
    ASSERT_TRUE(engine.start_measurement(std::vector{simulator_on(1)}, settings));
    run_for(engine, 50ms);
    engine.stop_measurement();
    EXPECT_TRUE(engine.hardware().is_open());  // B still uses them
    engine.poll();
    EXPECT_EQ(turns_of(log, false), (std::vector<std::string>{"A idle", "B idle", "A settle", "B settle", "A start", "B start",
                                                              "A stop", "B stop", "A idle", "B idle"}));
    engine.hardware().release();
}

TEST_F(MeasurementEngineTest, AStartWhoseLogCannotBeStagedEndsForTheTaps) {
    // The log-sessions root is a file: the temporary log cannot start.
    const fs::path blocked = root.path() / "not-a-folder";
    std::ofstream(blocked) << "";
    settings.temp_directory = blocked.string();
    for (const InputsAfterStop after_stop : {InputsAfterStop::Release, InputsAfterStop::KeepOpen}) {
        std::vector<TapEvent> log;
        std::vector<std::unique_ptr<LiveTap>> taps;
        taps.push_back(std::make_unique<RecordingTap>("A", log, engine, nullptr, after_stop));
        engine.set_live_taps(std::move(taps));
        EXPECT_FALSE(engine.start_measurement(std::vector{simulator_on(1)}, settings));
        EXPECT_TRUE(has_message(engine.take_messages(), "Failed to start temporary log storage: "));
        EXPECT_EQ(turns_of(log, false), (std::vector<std::string>{"A stop"}));
        EXPECT_FALSE(engine.is_measuring());
        EXPECT_EQ(engine.hardware().is_open(), after_stop == InputsAfterStop::KeepOpen);
        engine.hardware().release();
    }
}

TEST_F(MeasurementEngineTest, AnEngineDestroyedWhileMeasuringDoesNotCallItsTaps) {
    std::vector<TapEvent> log;
    {
        MeasurementEngine measuring;
        measuring.set_device_discovery(no_devices());
        std::vector<std::unique_ptr<LiveTap>> taps;
        taps.push_back(std::make_unique<RecordingTap>("A", log, measuring));
        measuring.set_live_taps(std::move(taps));
        ASSERT_TRUE(measuring.start_measurement(std::vector{simulator_on(1)}, settings));
        log.clear();
    }
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(fs::exists(session() / "session.lock"));  // the log was finished all the same
}

// A previous temporary log: written, finished and, when asked, recovered as after a crash.
void make_previous_session(const fs::path& folder, bool recovered, const LogStorageSettings& settings) {
    auto writer = LogSessionWriter::start(folder, settings, 0);
    ASSERT_TRUE(writer.has_value());
    CanFrame frame = new_can_frame(0x55, std::vector<std::uint8_t>{1, 2}, 1);
    frame.timestamp_us = 1000;
    ASSERT_TRUE(writer->send_frames({frame}));
    ASSERT_TRUE(writer->finish().has_value());
    if (!recovered) return;
    std::ofstream(folder / "session.lock") << "";
    ASSERT_TRUE(recover_session_folder(folder).has_value());
}

TEST_F(MeasurementEngineTest, UnexportedRecoveredLogIsKeptAsideOrdinaryOneRemoved) {
    make_previous_session(session(), true, settings);
    for (int i = 0; i < 6; ++i) {
        const fs::path old = root.path() / fmt::format("recovered-2020010{}-000000.nrvlog", i + 1);
        fs::create_directories(old);
        std::ofstream(old / ".narvo-owned") << "";
    }
    ASSERT_TRUE(engine.start_measurement(std::vector{simulator_on(1)}, settings));
    auto messages = engine.take_messages();
    EXPECT_TRUE(has_message(messages, "Kept the recovered log that was never exported: "));
    EXPECT_TRUE(has_message(messages, "Removed old recovered log: "));
    EXPECT_FALSE(has_message(messages, "Removed previous unexported temporary log"));
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(root.path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("recovered-")) kept.push_back(name);
    }
    std::sort(kept.begin(), kept.end());
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_EQ(kept.front(), "recovered-20200103-000000.nrvlog");  // the two oldest went
    EXPECT_FALSE(kept.back().starts_with("recovered-2020"));
    EXPECT_EQ(session_frames(root.path() / kept.back()).size(), 1u);
    engine.stop_measurement();
    engine.take_messages();

    // The log of that measurement is ordinary: the next start removes it as before.
    ASSERT_TRUE(engine.start_measurement(std::vector{simulator_on(1)}, settings));
    messages = engine.take_messages();
    EXPECT_TRUE(has_message(messages, "Removed previous unexported temporary log ("));
    EXPECT_FALSE(has_message(messages, "Kept the recovered log"));
    engine.stop_measurement();
}

TEST_F(MeasurementEngineTest, ExportedRecoveredLogIsRemovedAsUsual) {
    make_previous_session(session(), true, settings);
    ASSERT_TRUE(mark_session_exported(session()).has_value());
    ASSERT_TRUE(engine.start_measurement(std::vector{simulator_on(1)}, settings));
    const auto messages = engine.take_messages();
    EXPECT_TRUE(has_message(messages, "Removed previous unexported temporary log ("));
    EXPECT_FALSE(has_message(messages, "Kept the recovered log"));
    engine.stop_measurement();
}

// Plays an SLCAN adapter on the master side of a pseudo-terminal: every
// command is acknowledged; once the channel is open and `go` is set, it sends
// `count` frames with a running counter in their first byte.
class PtySlcanAdapter {
public:
    explicit PtySlcanAdapter(int count) : count_(count) {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
        path_ = name;
        ::close(slave);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    ~PtySlcanAdapter() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) ::close(master_);
    }
    const std::string& path() const { return path_; }
    void go() { go_ = true; }
    bool done() const { return done_; }

private:
    void run() {
        std::string pending;
        bool open = false;
        int sent = 0;
        while (!stop_) {
            char buffer[256];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\r') {
                    pending += buffer[i];
                    continue;
                }
                if (pending == "O") open = true;
                if (pending == "C") open = false;
                pending.clear();
                write_all("\r");
            }
            if (open && go_ && sent < count_) {
                write_all(fmt::format("t1232{:02X}AA\r", sent % 256));
                if (++sent == count_) done_ = true;
            }
            std::this_thread::sleep_for(1ms);
        }
    }
    void write_all(std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size() && !stop_) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) done += static_cast<std::size_t>(n);
            else std::this_thread::sleep_for(1ms);
        }
    }

    int master_ = -1;
    std::string path_;
    int count_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> go_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST_F(MeasurementEngineTest, SlcanAdapterOnPseudoTerminal) {
    PtySlcanAdapter adapter(200);
    ASSERT_FALSE(adapter.path().empty());
    ASSERT_TRUE(engine.start_measurement(std::vector{usb_com_on(adapter.path(), 3)}, settings)) << engine.take_messages().back().text;
    adapter.go();
    // The engine runs until it has taken every frame, however slowly a busy machine gets there.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((!adapter.done() || engine.store().total_frames < 200) && std::chrono::steady_clock::now() < deadline) {
        run_for(engine, 20ms);
    }
    engine.stop_measurement();
    ASSERT_TRUE(adapter.done());
    const auto frames = session_frames(session());
    ASSERT_EQ(frames.size(), 200u);
    expect_in_time_order(frames);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].bus, 3u);
        EXPECT_EQ(frames[i].data()[0], i % 256) << i;
    }
    auto document = json::parse(testing::read_file_text(session() / "diagnostics.json"));
    ASSERT_TRUE(document.has_value());
    const auto& bus = document->as_object()[2].value.as_array().at(0).as_object();
    EXPECT_EQ(bus[1].value.as_string(), "usb_com_slcan");
    EXPECT_EQ(bus[4].key, "parsed_frames");
    EXPECT_GE(bus[4].value.as_u64(), 200u);
}

// An adapter that goes away while it captures: the console says in words why
// its input stopped, not the transport's event code.
TEST_F(MeasurementEngineTest, AnAdapterThatVanishesIsReportedInWords) {
    FakeSlcanAdapter adapter;
    ASSERT_TRUE(adapter.ready());
    ASSERT_TRUE(engine.start_measurement(std::vector{usb_com_on(adapter.path(), 1)}, settings)) << engine.take_messages().back().text;
    ASSERT_TRUE(adapter.wait_for_commands_where(
        [](const std::vector<std::string>& commands) { return std::ranges::find(commands, "O") != commands.end(); },
        std::chrono::seconds(20)));
    adapter.hang_up();
    std::vector<MeasurementMessage> messages;
    const auto stopped = [&] {
        return std::find_if(messages.begin(), messages.end(), [](const auto& m) { return m.text.find("stopped receiving") != std::string::npos; });
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && stopped() == messages.end()) {
        run_for(engine, 10ms);
        for (auto& message : engine.take_messages()) messages.push_back(std::move(message));
    }
    engine.stop_measurement();
    const auto said = stopped();
    ASSERT_NE(said, messages.end());
    EXPECT_EQ(said->level, ConsoleLevel::Error);
    EXPECT_NE(said->text.find("stopped receiving: reading the serial port failed: "), std::string::npos) << said->text;
    EXPECT_EQ(said->text.find("serial_read_error"), std::string::npos) << said->text;
}

// A bus that has gone quiet hands the writer nothing more: the engine learns
// of the failed write all the same, on its own poll.
TEST_F(MeasurementEngineTest, AQuietBusLearnsOfAStoppedRecordingAtOnce) {
    PtySlcanAdapter adapter(0);
    ASSERT_FALSE(adapter.path().empty());
    ASSERT_TRUE(engine.start_measurement(std::vector{usb_com_on(adapter.path(), 3)}, settings)) << engine.take_messages().back().text;
    test::DiskFault full(0, ENOSPC);
    engine.ingest_live_frames(std::vector<CanFrame>(100, new_can_frame(0x10, std::vector<std::uint8_t>{1}, 3)));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!engine.recording_failure() && std::chrono::steady_clock::now() < deadline) run_for(engine, 20ms);
    ASSERT_TRUE(engine.recording_failure().has_value());
    EXPECT_EQ(*engine.recording_failure(),
              fmt::format("Recording stopped: No space left on device (os error 28) in {}; 0 frames recorded, later frames are not kept",
                          session().string()));
    EXPECT_EQ(engine.store().total_frames, 100u) << "no frame came after the batch";
    engine.stop_measurement();
}

TEST_F(MeasurementEngineTest, KvaserThroughTheFakeVendorLibrary) {
    test::ScopedDriverSearchPath search_path{{test::fake_driver_dir("kvaser")}};
    test::FakeCanlib fake{"kvaser", "libcanlib.so.1"};
    fake.add_channel(48, 0, 0, 0x1234, 0x7330130004711ULL, 0x80000, "Kvaser Leaf #0 (Channel 0)");
    HardwareChannelConfig input;
    input.hardware_type = HardwareType::Kvaser;
    // The input remembers the device that the real discovery finds in the fake library.
    engine.set_device_discovery(discover_devices);
    const auto devices = discover_devices(HardwareType::Kvaser);
    ASSERT_TRUE(devices.has_value() && !devices->empty());
    input.preferred_device_id = devices->front().identity;
    input.device_channel = 1;
    input.physical_channel = 1;
    input.logical_bus = 4;
    const bool started = engine.start_measurement(std::vector{input}, settings);
    for (const auto& m : engine.take_messages()) std::cerr << m.text << "\n";
    ASSERT_TRUE(started);
    for (unsigned i = 0; i < 50; ++i) {
        fake.push(0, 0x300 + i, {static_cast<std::uint8_t>(i)}, 0, 1000UL * (i + 1));
        std::this_thread::sleep_for(1ms);
    }
    run_for(engine, 150ms);
    engine.stop_measurement();
    const auto frames = session_frames(session());
    ASSERT_EQ(frames.size(), 50u);
    expect_in_time_order(frames);
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].id, 0x300u + i);
    auto document = json::parse(testing::read_file_text(session() / "diagnostics.json"));
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document->as_object()[2].value.as_array().at(0).as_object()[1].value.as_string(), "Kvaser");
}

// The child side of the crash test: measures with the simulator into the
// folder named by the environment until it is killed.
TEST(MeasurementCrashChild, MeasureUntilKilled) {
    const char* folder = std::getenv("NARVO_MEASURE_CRASH_ROOT");
    if (folder == nullptr) GTEST_SKIP() << "run by MeasurementCrash only";
    LogStorageSettings settings;
    settings.temp_directory = folder;
    MeasurementEngine engine;
    engine.set_device_discovery(no_devices());
    HardwareChannelConfig input;
    ASSERT_TRUE(engine.start_measurement(std::vector{input}, settings));
    std::ofstream(fs::path(folder) / "started") << "";
    while (true) {
        engine.poll();
        std::this_thread::sleep_for(5ms);
    }
}

class RecordingStartupHost final : public StartupLogHost {
public:
    void push_console_line(ConsoleLevel level, std::string text) override { lines.push_back({level, std::move(text)}); }
    bool restore_last_temporary_log() override { return false; }
    void open_session(const fs::path& folder, std::optional<std::string> shown_notice) override {
        opened = folder;
        notice = std::move(shown_notice);
    }
    std::vector<MeasurementMessage> lines;
    std::optional<fs::path> opened;
    std::optional<std::string> notice;
};

TEST(MeasurementCrash, KilledMeasurementIsRecoveredAtTheNextStart) {
    testing::TempDir root;
    // Everything the child needs is made before the fork: it only calls execve.
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    environment.push_back("NARVO_MEASURE_CRASH_ROOT=" + root.path().string());
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = "narvo_tests";
    std::string filter = "--gtest_filter=MeasurementCrashChild.MeasureUntilKilled";
    char* argv[] = {program.data(), filter.data(), nullptr};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execve("/proc/self/exe", argv, envp.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(root.path() / "started") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(root.path() / "started"));
    // The writer hands groups to the file at least every 500 ms: the child is
    // killed once the file holds more than half a second of the counter's frames.
    const auto frames_on_disk = [&]() -> std::uint64_t {
        const auto index = build_live_session_index(root.path() / std::string(kCurrentSessionFolderName), 0, 0);
        return index ? index->manifest.total_frames : 0;
    };
    const auto written_deadline = std::chrono::steady_clock::now() + 60s;
    while (frames_on_disk() <= 50 && std::chrono::steady_clock::now() < written_deadline) std::this_thread::sleep_for(20ms);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    const fs::path session = root.path() / std::string(kCurrentSessionFolderName);
    ASSERT_TRUE(fs::exists(session / "session.lock"));
    LogStorageSettings settings;
    settings.temp_directory = root.path().string();
    RecordingStartupHost host;
    recover_interrupted_session(host, settings);
    auto manifest = read_log_session_manifest(session);
    ASSERT_TRUE(manifest.has_value());
    EXPECT_TRUE(manifest->recovered);
    EXPECT_GT(manifest->total_frames, 50u);  // the counter generator sends 100 frames a second
    EXPECT_EQ(host.notice, fmt::format("Recovered {} frames from an interrupted logging session.", manifest->total_frames));
    EXPECT_EQ(host.opened, session);
    const auto frames = session_frames(session);
    EXPECT_EQ(frames.size(), manifest->total_frames);
    expect_in_time_order(frames);
    EXPECT_FALSE(fs::exists(session / "session.lock"));
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

TEST(MeasurementTimeline, FramesAreCutToTheWindowAndRebasedOnItsOrigin) {
    struct Case {
        const char* what;
        std::vector<std::uint64_t> times;
        std::optional<std::uint64_t> end;
        std::vector<std::uint64_t> kept;
    };
    const Case cases[] = {
        {"before the origin goes, from it on stays", {999'999, 1'000'000, 1'500'000}, std::nullopt, {0, 500'000}},
        {"after the end goes", {1'000'000, 2'000'000, 2'000'001}, 2'000'000, {0, 1'000'000}},
        {"order is kept", {1'700'000, 1'200'000, 900'000}, std::nullopt, {700'000, 200'000}},
        {"nothing", {}, 2'000'000, {}},
    };
    for (const auto& c : cases) {
        std::vector<CanFrame> frames;
        for (const auto t : c.times) {
            CanFrame frame = new_can_frame(0x10, std::vector<std::uint8_t>{1}, 1);
            frame.timestamp_us = t;
            frames.push_back(frame);
        }
        retain_and_rebase_frames(frames, 1'000'000, c.end);
        std::vector<std::uint64_t> kept;
        for (const auto& frame : frames) kept.push_back(frame.timestamp_us);
        EXPECT_EQ(kept, c.kept) << c.what;
    }
}

}  // namespace
}  // namespace narvo
