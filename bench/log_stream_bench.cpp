// The Log Stream's road as the window runs it: a BLF Source Log recorded at
// 100,000 frames/s, the buffer loader, the driver at 60 frames per second and
// the TX worker sending on a link that records each transmit instant.
//
// BM_LogStreamReplay/N replays N frames at 1x; BM_LogStreamReplayAtSpeed/N/S
// replays them at S times their pace. Counters:
//   mean_dev_us, p90_dev_us, p99_dev_us, max_dev_us  deviation of each send from
//             first send + (timestamp - first timestamp) / speed
//   drift_us  the last send's deviation
//   frames_per_s  frames sent per second of replay; lost  frames not sent
//   worker_cpu_pct_of_core  CPU time of the TX worker thread
//   peak_frames_held  most frames between loader and link at once (pending + handed to the worker)
// BM_LogStreamMemory/N replays 10 s of an N-frame source: peak_frames_held and
//   rss_growth_mib, the resident memory added while it ran.
// BM_SourceSummary/format summarises a 1,000,000-frame Source Log: frames_per_s.
// BM_SummaryEligibility computes the Summary of a 10,000-message summary, as each GUI frame does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <fmt/format.h>

#include "log_stream/driver.hpp"
#include "log_stream/eligibility.hpp"
#include "logfile/blf/writer.hpp"
#include "logfile/export.hpp"
#include "session/writer.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;
// Key of the one Log Stream tab that a replay uses. Start, arm, stop and the at() lookups in
// replay() must all name the same key.
constexpr std::uint64_t kTab = 1;

// The process id in the name keeps two runs at once apart. The folder is made on the first call
// and shared by all later ones, so source files written by one benchmark can be reused by the
// next.
std::filesystem::path bench_folder() {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-narvo-bench-log-stream");
        std::filesystem::create_directories(path);
        // The handler builds the path again because atexit takes a plain function, which cannot
        // capture. It could not use the static either: that object finishes construction after
        // this registration, so it is destroyed before the handler runs.
        std::atexit([] {
            std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                        (std::to_string(::getpid()) + "-narvo-bench-log-stream"));
        });
        return path;
    }();
    return folder;
}

// Frame i of the recorded traffic: 100,000 frames/s on bus 1.
CanFrame traffic_frame(std::size_t i) {
    // The first two bytes and the fifth come from the frame index and the last one cycles through
    // 13 values, so payloads differ from frame to frame but are the same in each run.
    const std::uint8_t data[8] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0x10, 0x20,
                                  static_cast<std::uint8_t>(i >> 4), 0, 0xFF, static_cast<std::uint8_t>(i % 13)};
    auto frame = new_can_frame(0x100 + static_cast<std::uint32_t>(i % 300), data, 1);
    // 10 us apart gives the 100,000 frames/s. replay_counters() works out the wanted send times
    // from this same spacing, so the two must change together.
    frame.timestamp_us = i * 10;
    return frame;
}

std::vector<CanFrame> traffic(std::size_t count) {
    std::vector<CanFrame> frames;
    frames.reserve(count);
    for (std::size_t i = 0; i < count; ++i) frames.push_back(traffic_frame(i));
    return frames;
}

// A BLF of `count` frames, written frame by frame so the whole list is never held.
std::filesystem::path source_blf(std::size_t count) {
    const auto path = bench_folder() / ("source-" + std::to_string(count) + ".blf");
    // The frame count is in the file name, so a file that exists already holds the right traffic
    // and the slow write is skipped.
    if (!std::filesystem::exists(path)) {
        auto writer = BlfWriter::begin(path);
        if (!writer) return path;
        for (std::size_t i = 0; i < count; ++i) (void)writer->write_frame(traffic_frame(i));
        (void)std::move(*writer).finish();
    }
    return path;
}

// CPU time used so far by one thread, read from that thread's own clock. The thread must not have
// been joined yet, since its native handle is needed. A failure to read the clock gives 0.
double thread_cpu_seconds(std::thread& thread) {
    clockid_t clock{};
    timespec now{};
    if (::pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || ::clock_gettime(clock, &now) != 0) return 0.0;
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    // The first two fields of statm are the total and the resident size, both in pages, hence the
    // page size in the product below. If the file cannot be read the result is 0.
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct ReplayResult {
    // One entry per transmit, in send order, so entry i belongs to frame i of the source.
    std::vector<TxClock::time_point> instants;
    double worker_cpu = 0;
    double seconds = 0;
    std::uint64_t peak_held = 0;
    std::uint64_t sent = 0;
};

// Replays `path` at `speed` until it ends or `limit` passes, driving the tab at 60 Hz.
ReplayResult replay(const std::filesystem::path& path, std::size_t expected, std::chrono::seconds limit, float speed = 1.0F) {
    LogStreamTabs tabs;
    LogStreamLink idle{nullptr, false, {1}, std::nullopt};
    start_source_summary_load(tabs, kTab, {path.string()}, false, idle);
    while (tabs.tabs.at(kTab).source_state == SourceState::SummaryLoading) {
        (void)drive_log_streams(tabs, idle);
        std::this_thread::sleep_for(5ms);
    }
    LogStreamTabState& tab = tabs.tabs.at(kTab);
    tab.settings.loop_enabled = false;
    tab.settings.speed = speed;
    arm_log_stream(tabs, kTab, idle, false, true);
    // Ends when the tab is armed, and also when preparation stops without arming it, so a failed
    // preparation does not hang here.
    while (!tab.armed && tab.buffer_preparing) {
        (void)drive_log_streams(tabs, idle);
        std::this_thread::sleep_for(5ms);
    }
    ReplayResult result;
    // Space is taken up front so that the push_back in the send callback does not reallocate in
    // the middle of the replay and disturb the instants it records. The cap bounds the reservation
    // for very large counts.
    result.instants.reserve(std::min<std::size_t>(expected, 20'000'000));
    // The callback fills result by reference while the worker sends, so result has to outlive the
    // worker. This function leaves the instants alone until the worker has been shut down.
    auto links = std::vector<TxBackendLink>{TxBackendLink{1, [&](const CanFrame&) -> std::expected<void, std::string> {
                                                              result.instants.push_back(TxClock::now());
                                                              return {};
                                                          }}};
    auto worker = spawn_tx_worker(std::move(links), TxClock::now());
    if (!worker) return result;
    LogStreamLink link{&worker->commands, true, {1}, std::nullopt};
    activate_log_streams(tabs, link);
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    std::vector<TxWorkerEvent> events;
    while (std::chrono::steady_clock::now() - start < limit) {
        events.clear();
        // Worker events are applied before the driver runs, so each pass decides on the newest
        // state of the worker. The held count is taken after both.
        worker->events.try_recv_all(events);
        apply_log_stream_worker_events(tabs, events, link);
        (void)drive_log_streams(tabs, link);
        result.peak_held = std::max<std::uint64_t>(result.peak_held, tab.pending_frames.size() + tab.frames_at_worker);
        if (tab.status_text.starts_with("Finished.")) break;
        // The deadline advances from the previous deadline and not from the current time, so a
        // slow pass does not shift the ones after it. 16,667 us is one frame at 60 Hz.
        next += std::chrono::microseconds(16'667);
        std::this_thread::sleep_until(next);
    }
    // Time and CPU use are read before the stop and shutdown, which keeps their cost out of the
    // figures and reads the clock while the thread still exists.
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.worker_cpu = thread_cpu_seconds(worker->thread);
    result.sent = tab.sent_count;
    stop_log_stream(tabs, kTab, link);
    (void)shut_down_tx_worker(*worker);
    return result;
}

void replay_counters(benchmark::State& state, std::size_t count, float speed) {
    const auto path = source_blf(count);
    for (auto _ : state) {
        // The limit is a safety stop well above the expected length: 2,000,000 frames at 1x last
        // 20 s and get 40 + 30 = 70 s.
        const ReplayResult result =
            replay(path, count, std::chrono::seconds(static_cast<long>(static_cast<float>(count) / 50'000.0F / speed) + 30), speed);
        std::vector<double> deviations;
        deviations.reserve(result.instants.size());
        for (std::size_t i = 0; i < result.instants.size(); ++i) {
            // At speed 2, frame 1,000 is due 1,000 * 10 / 2 = 5,000 us after the first send. If it
            // left at 5,030 us its deviation is 30 us. Early sends count the same as late ones,
            // and frame 0 has deviation 0 by definition.
            const double wanted = static_cast<double>(i) * 10.0 / static_cast<double>(speed);  // µs after the first send
            const double actual = std::chrono::duration<double, std::micro>(result.instants[i] - result.instants[0]).count();
            deviations.push_back(std::abs(actual - wanted));
        }
        // Has to be taken before the sort, while the last element still belongs to the last frame
        // sent.
        const double drift = deviations.empty() ? 0 : deviations.back();
        double mean = 0;
        for (const double d : deviations) mean += d / static_cast<double>(std::max<std::size_t>(deviations.size(), 1));
        std::sort(deviations.begin(), deviations.end());
        state.counters["mean_dev_us"] = mean;
        // With 200,000 sends the p90 is element 180,000 and the p99 element 198,000. The integer
        // division keeps the index below the size for any list that is not empty.
        state.counters["p90_dev_us"] = deviations.empty() ? 0 : deviations[deviations.size() * 9 / 10];
        state.counters["p99_dev_us"] = deviations.empty() ? 0 : deviations[deviations.size() * 99 / 100];
        state.counters["max_dev_us"] = deviations.empty() ? 0 : deviations.back();
        state.counters["drift_us"] = drift;
        state.counters["frames_per_s"] = static_cast<double>(result.instants.size()) / std::max(result.seconds, 1e-9);
        state.counters["lost"] = static_cast<double>(count - result.instants.size());
        state.counters["worker_cpu_pct_of_core"] = 100.0 * result.worker_cpu / std::max(result.seconds, 1e-9);
        state.counters["peak_frames_held"] = static_cast<double>(result.peak_held);
    }
}

void BM_LogStreamReplay(benchmark::State& state) { replay_counters(state, static_cast<std::size_t>(state.range(0)), 1.0F); }
// 2,000,000 frames at 1x take about 20 s, so one iteration is enough.
BENCHMARK(BM_LogStreamReplay)->Arg(2'000'000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_LogStreamReplayAtSpeed(benchmark::State& state) {
    replay_counters(state, static_cast<std::size_t>(state.range(0)), static_cast<float>(state.range(1)));
}
BENCHMARK(BM_LogStreamReplayAtSpeed)
    ->ArgNames({"frames", "speed"})
    ->Args({200'000, 2})
    ->Args({200'000, 4})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_LogStreamMemory(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const auto path = source_blf(count);
    for (auto _ : state) {
        const double before = resident_mib();
        // The source is written before the first memory reading. The second argument just sizes
        // the list of instants: 10 s at 100,000 frames/s is 1,000,000 sends, plus a margin. That
        // list fills during the replay and so is part of the growth reported.
        const ReplayResult result = replay(path, 1'100'000, 10s);
        state.counters["rss_growth_mib"] = resident_mib() - before;
        state.counters["peak_frames_held"] = static_cast<double>(result.peak_held);
        state.counters["frames_sent"] = static_cast<double>(result.sent);
    }
}
// The small source lasts just the 10 s limit and the large one ten times as long, so comparing
// them shows whether memory follows the length of the source.
BENCHMARK(BM_LogStreamMemory)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Writes the file once per format and reuses it. The count must match the total that
// BM_SourceSummary checks. For exported files the extension in the path is what carries the
// format.
std::filesystem::path source_of_format(const std::string& format) {
    const auto path = bench_folder() / ("summary." + format);
    if (std::filesystem::exists(path)) return path;
    const auto frames = traffic(1'000'000);
    if (format == "nrvlog") {
        auto writer = LogSessionWriter::start(path, LogStorageSettings{}, 0);
        if (writer) {
            (void)writer->send_frames(frames);
            (void)writer->finish();
        }
    } else {
        (void)export_frames_to_file(path, frames);
    }
    return path;
}

void BM_SourceSummary(benchmark::State& state, const std::string& format) {
    const auto path = source_of_format(format);
    for (auto _ : state) {
        // The loader runs on this thread and nothing receives until it returns, so the channel
        // must be unbounded for its messages to wait there.
        auto [sender, receiver] = unbounded_channel<SourceSummaryMessage>();
        const auto start = std::chrono::steady_clock::now();
        run_source_summary_loader(sender, {path.string()});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::vector<SourceSummaryMessage> messages;
        receiver.try_recv_all(messages);
        // Done has to be the last message. An empty channel, another last message or a wrong total
        // marks the run as failed, so a partial summary is not reported as a fast one.
        const auto* done = messages.empty() ? nullptr : std::get_if<summary_message::Done>(&messages.back());
        if (done == nullptr || done->summary.total_frames != 1'000'000) state.SkipWithError("summary incomplete");
        state.counters["frames_per_s"] = 1'000'000.0 / seconds;
    }
}
BENCHMARK_CAPTURE(BM_SourceSummary, blf, std::string("blf"))->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_SourceSummary, asc, std::string("asc"))->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_SourceSummary, trc, std::string("trc"))->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_SourceSummary, nrvlog, std::string("nrvlog"))->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_SummaryEligibility(benchmark::State& state) {
    SourceLogSummaryRow row;
    // Each identifier occurs once, which gives 10,000 messages spread over buses 1 to 4.
    for (std::uint32_t i = 0; i < 10'000; ++i) {
        CanFrame frame = new_can_frame(i, std::vector<std::uint8_t>{1}, 1 + i % 4);
        frame.timestamp_us = i;
        row.add(frame);
    }
    PlaybackState settings;
    // Identifiers that are multiples of 4 were put on bus 1, so all 50 pass entries match a
    // message in the row. The stop entry matches too: identifier 1 is on bus 2.
    for (std::uint32_t i = 0; i < 50; ++i) settings.pass_messages.push_back({1, i * 4, true});
    settings.stop_messages = {{2, 1, true}};
    for (auto _ : state) {
        auto result = compute_source_row_eligibility(settings, row);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_SummaryEligibility)->Unit(benchmark::kMicrosecond);

// The Summary's eligibility in one GUI frame: 10,000 messages in 8 Source
// Logs under pass and stop filters, computed afresh in every frame (cached:0,
// as the tab once did) and kept between frames while nothing changes (cached:1).
void BM_SummaryEligibilityPerFrame(benchmark::State& state) {
    SourceLogsSummary summary;
    for (std::uint32_t log = 0; log < 8; ++log) {
        SourceLogSummaryRow& row = summary.sources.emplace_back();
        row.path = fmt::format("/logs/{}.blf", log);
        for (std::uint32_t i = 0; i < 1'250; ++i) {
            // The offset of 1,250 per log keeps identifiers distinct across logs: log 0 has 0 to
            // 1,249, log 1 starts at 1,250. The pass and stop filters below all name identifiers
            // of log 0.
            CanFrame frame = new_can_frame(log * 1'250 + i, std::vector<std::uint8_t>{1}, 1 + i % 4);
            frame.timestamp_us = i;
            row.add(frame);
        }
    }
    PlaybackState settings;
    for (std::uint32_t i = 0; i < 50; ++i) settings.pass_messages.push_back({1, i * 4, true});
    settings.stop_messages = {{2, 1, true}};
    const bool cached = state.range(0) != 0;
    SummaryEligibility eligibility;
    std::uint64_t generation = 0;
    for (auto _ : state) {
        // A new generation tells update() that its kept result is out of date. With cached:1 the
        // number stays at 0 and the inputs do not change, so passes after the first can reuse the
        // result.
        if (!cached) ++generation;
        eligibility.update(settings, summary, generation);
        benchmark::DoNotOptimize(eligibility.total().eligible_frames);
    }
}
BENCHMARK(BM_SummaryEligibilityPerFrame)->ArgName("cached")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace narvo
