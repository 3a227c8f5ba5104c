// A Log Monitor paging through a 10,000,000-frame recorded session whose
// frames are not all in memory, through the window's disk-window road: the
// tab's scroll fraction or pending jump is handed to the disk windows, the
// stretch around it is read from the chunk files on the loader thread and
// put on show, and the tab's row window serves it.
//
// BM_ScrollSessionEndToEnd: one scroll-bar move to a random place of the
// whole session until its stretch is on show; counter "max_frames_in_memory"
// (bounded by the window size, 100,000 with the default RAM frame limit).
// BM_JumpToTimeThroughTheLogMonitor: one jump to a random time until the
// tab has selected the frame at that time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <unistd.h>

#include "app/analyzer_app.hpp"
#include "views/log_monitor/disk_log.hpp"
#include "session/writer.hpp"
#include "views/log_monitor/row_window.hpp"

namespace {

namespace fs = std::filesystem;
using narvo::CanFrame;

constexpr std::uint64_t kSessionFrames = 10'000'000;
constexpr std::uint64_t kStepUs = 200;

CanFrame recorded_frame(std::uint64_t i) {
    std::uint8_t data[8];
    for (std::size_t k = 0; k < sizeof data; ++k) data[k] = static_cast<std::uint8_t>(i * 7 + k);
    CanFrame frame = narvo::new_can_frame(0x100 + static_cast<std::uint32_t>(i % 0x500), data, 1 + static_cast<std::uint32_t>(i % 2));
    frame.timestamp_us = i * kStepUs;
    return frame;
}

// The recorded session, written once per process and removed at exit, held
// by a window that shows its last 100,000 frames, as after a measurement.
struct HeldSession {
    fs::path path = fs::temp_directory_path() / ("narvo-bench-" + std::to_string(::getpid()) + "-scroll.nrvlog");
    narvo::AnalyzerApp app;
    std::uint64_t instance = 1;

    HeldSession() {
        narvo::LogStorageSettings settings;
        settings.chunk_size_mb = 64;
        auto writer = narvo::LogSessionWriter::start(path, settings, 0);
        if (!writer) throw std::runtime_error(writer.error());
        std::vector<CanFrame> tail;
        for (std::uint64_t first = 0; first < kSessionFrames; first += 16'384) {
            std::vector<CanFrame> batch;
            for (std::uint64_t i = first; i < std::min(kSessionFrames, first + 16'384); ++i) batch.push_back(recorded_frame(i));
            if (auto sent = writer->send_frames(std::move(batch)); !sent) throw std::runtime_error(sent.error());
        }
        auto manifest = writer->finish();
        if (!manifest) throw std::runtime_error(manifest.error());
        narvo::DiskLog log{path, *manifest, {}, false, kSessionFrames - 100'000, 100'000};
        for (std::uint64_t next = 0; const auto& chunk : manifest->chunks) {
            log.chunk_first_index.push_back(next);
            next += chunk.frame_count;
        }
        app.disk_log.log = std::move(log);
        app.measurement->store().session_frame_count = kSessionFrames;
        for (std::uint64_t i = kSessionFrames - 100'000; i < kSessionFrames; ++i) app.measurement->store().frame_list.push_back(recorded_frame(i));
        (void)app.open_view_tab(narvo::TabKind::LogMonitor);
        instance = app.log_monitor_instances_in_workspace().front();
    }
    ~HeldSession() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }

    // The window's steps until the stretch the tab needs is on show.
    void settle() {
        narvo::drive_disk_log_windows(app.disk_log_context());
        while (app.disk_log.receiver) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            narvo::apply_disk_window_reply(app.disk_log_context());
        }
    }
};

HeldSession& held() {
    static HeldSession session;
    return session;
}

void BM_ScrollSessionEndToEnd(benchmark::State& state) {
    HeldSession& session = held();
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> place(0.0, 1.0);
    std::size_t most = 0;
    for (auto _ : state) {
        session.app.log_monitor.tabs[session.instance].scroll_fraction = place(random);
        session.settle();
        most = std::max(most, narvo::log_monitor_source(session.app.log_monitor, session.app.measurement->store()).size());
    }
    state.counters["max_frames_in_memory"] = static_cast<double>(most);
}
BENCHMARK(BM_ScrollSessionEndToEnd)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JumpToTimeThroughTheLogMonitor(benchmark::State& state) {
    HeldSession& session = held();
    std::mt19937_64 random(2);
    std::uniform_int_distribution<std::uint64_t> frame(0, kSessionFrames - 1);
    for (auto _ : state) {
        const std::uint64_t wanted = frame(random);
        narvo::LogMonitorTabState& tab = session.app.log_monitor.tabs[session.instance];
        tab.pending_time_jump = static_cast<double>(wanted * kStepUs) / 1e6;
        session.settle();
        // The tab's row window serves the jump on the stretch now on show.
        const narvo::PagedSessionSource& source = narvo::log_monitor_source(session.app.log_monitor, session.app.measurement->store());
        const auto disk = narvo::log_monitor_disk_window(session.app.disk_log, *session.app.measurement, session.instance);
        const narvo::FrameRows rows{&source, nullptr};
        const narvo::RowWindow page = narvo::compute_row_window(source.size(), 800, 24, 20, tab.scroll_fraction, &*disk);
        narvo::LogMonitorLink link;
        narvo::serve_time_jump(tab, link, rows, page, &*disk);
        if (!tab.selected_frame || session.app.disk_log.log->window_start + *tab.selected_frame != wanted) {
            state.SkipWithError("the jump did not select the frame at its time");
            break;
        }
    }
}
BENCHMARK(BM_JumpToTimeThroughTheLogMonitor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
