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
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "hardware/discovery/devices.hpp"
#include "hardware/fake_vendor_libraries.hpp"
#include "json/value.hpp"
#include "measure/diagnostics.hpp"
#include "measure/live_session_index.hpp"
#include "measure/temporary_log.hpp"
#include "session/chunk_reader.hpp"
#include "session/paths.hpp"
#include "session/post_logging_xcp.hpp"
#include "session/recovery.hpp"
#include "support/log_test_support.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

DeviceDiscovery no_devices() {
    return [](HardwareType) { return std::expected<std::vector<DiscoveredDevice>, std::string>(std::vector<DiscoveredDevice>{}); };
}

HardwareChannelConfig simulator_on(std::int32_t bus) {
    HardwareChannelConfig input;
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

TEST_F(MeasurementEngineTest, SimulatorRunIsCapturedInTimeOrderWithDiagnostics) {
    const std::vector<HardwareChannelConfig> inputs = {simulator_on(1), simulator_on(2)};
    ASSERT_TRUE(engine.start_measurement(inputs, settings));
    auto messages = engine.take_messages();
    EXPECT_TRUE(has_message(messages, "Started Simulator Ch 1 as Bus 1."));
    EXPECT_TRUE(has_message(messages, "Started Simulator Ch 1 as Bus 2."));
    EXPECT_TRUE(has_message(messages, "Starting logging with 2 hardware input(s)."));
    EXPECT_TRUE(has_message(messages, "All hardware inputs started successfully."));
    EXPECT_TRUE(fs::exists(session() / "session.lock"));
    run_for(engine, 700ms);  // the writer hands its first group to the chunk file after 500 ms
    // The live session's disk index covers what the writer holds in its partial chunk.
    auto index = build_live_session_index(session(), engine.store().total_frames, engine.store().frame_list.size());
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
                                                            "frame_ordering", "temporary_log_failed_batches"}));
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
                                        "timestamp_rate_verified", "timestamp_rate_max_residual_us", "events"}));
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
    HardwareChannelConfig input;
    input.hardware_type = HardwareType::UsbCom;
    input.device = adapter.path();
    input.logical_bus = 3;
    ASSERT_TRUE(engine.start_measurement(std::vector{input}, settings)) << engine.take_messages().back().text;
    adapter.go();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!adapter.done() && std::chrono::steady_clock::now() < deadline) run_for(engine, 20ms);
    run_for(engine, 100ms);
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
    void open_session(const fs::path& folder, std::optional<std::string> notice) override {
        opened = folder;
        this->notice = std::move(notice);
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
    std::this_thread::sleep_for(1500ms);  // the writer hands groups to the file at least every 500 ms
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
