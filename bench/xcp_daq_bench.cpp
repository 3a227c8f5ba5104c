// DAQ end to end: our XCP slave in a test back end sends DTO frames at a paced
// rate → a capture thread → the session's capture route → the XCP worker → its
// event queue → a drain that takes the capture output (offered to the
// sessions' tap) and the events every 16 ms (measuring) or 100 ms (idle) and
// pushes every sample into the pushed-sample history, as the window does.
//
// Counters:
//   frames_per_s, samples_per_s  delivered into the history, per second of production
//   frames_lost       DTO frames sent less frames whose samples arrived within the ten drains after production
//   dropped_per_s     DTO frames whose samples never arrived (drains go on for up to 2 s), per second of production
//   p99_delivery_ms   99th percentile of the time from a DTO frame's sending to its samples in the history
//   worker_cpu_pct_of_core  CPU time of the process less the producer's and the drain's threads
//   margin_over_1mbit_bus   delivered frames per second over the ~8,000 frames/s of a saturated 1 Mbit/s bus
// decode_16_entries: one DTO frame of 16 entries decoded into its sample list.
// poll_per_gui_frame: the window's poll of the running sessions (events taken,
//   live values set, samples pushed into the history) in one GUI frame at
//   300,000 samples/s and 60 frames/s (5,000 samples a frame); CPU time.
// daq_stop_two_sessions: a measurement's DAQ stop with two sessions whose DAQ
//   runs, each on its own bus: StopDaq to both, then the settle loop (capture
//   offered to the sessions, events polled) until both left DaqRunning; the
//   time against the settle limit, and the samples of the DTO frames sent
//   before the stop that never reached the window (samples_lost).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "measure/capture_aligner.hpp"
#include "support/xcp_slave.hpp"
#include "xcp/daq.hpp"
#include "xcp/elements.hpp"
#include "xcp/session_workers.hpp"
#include "xcp/window_link.hpp"
#include "xcp/worker_events.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

double process_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double this_thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Setup {
    bool fd = false;
    std::size_t entries = 3;
};

XcpSession daq_session(const Setup& setup) {
    XcpSession s;
    s.id = "xcp_1";
    s.name = "Bench";
    s.transport = XcpTransportConfig{1, 0x7E0, 0x7E8, setup.fd ? XcpTransportMode::CanFd : XcpTransportMode::Classic, 8, 8, 500};
    for (std::size_t i = 0; i < setup.entries; ++i) {
        XcpVariable v;
        v.id = fmt::format("{:X}:v{}", 0x1000 + 2 * i, i);
        v.symbol = XcpSymbol{v.id, fmt::format("v{}", i), 0x1000 + 2 * i, XcpDataType::U16, 2, true, {}};
        v.enabled = true;
        v.event = XcpEventRate::ms10();
        s.variables.push_back(std::move(v));
    }
    return s;
}

// Our slave behind a test back end on one bus: the back end locked for the
// XCP worker, and a capture thread that hands each frame to the capture
// routes and into the capture output (`capture`), as an input's capture thread
// does (without clock alignment, so a frame keeps the timestamp it was sent with).
struct SlaveBus {
    explicit SlaveBus(const Setup& setup, BusNumber bus = 1) {
        testing::XcpSlaveConfig config;
        config.max_cto = setup.fd ? 64 : 8;
        config.max_dto = setup.fd ? 64 : 8;
        config.fd = setup.fd;
        config.events = {{"5ms", 5, 6}, {"10ms", 10, 6}};
        config.regions = {{0x1000, std::vector<std::uint8_t>(64, 1), true}};
        slave = std::make_shared<testing::XcpSlave>(config);
        auto owned = std::make_unique<testing::XcpSlaveBackend>(slave);
        backend = owned.get();
        locked->backend = std::move(owned);
        auto [output, received] = bounded_channel<CanFrame>(kCaptureOutputCapacity);
        capture = std::move(received);
        auto [sender, frames] = bounded_channel<CanFrame>(kInputFrameChannelCapacity);
        (void)backend->open(std::move(sender));
        capture_thread = std::thread([this, bus, frames = std::move(frames), output = std::move(output)]() mutable {
            while (auto frame = frames.recv()) {
                frame->bus = bus;
                if (!forward_captured_frame(std::move(*frame), routes.get(), output, statistics)) return;
            }
        });
    }
    SlaveBus(const SlaveBus&) = delete;
    SlaveBus& operator=(const SlaveBus&) = delete;
    ~SlaveBus() {
        backend->close();
        capture_thread.join();
    }
    std::shared_ptr<testing::XcpSlave> slave;
    testing::XcpSlaveBackend* backend = nullptr;
    std::shared_ptr<LockedBackend> locked = std::make_shared<LockedBackend>();
    std::shared_ptr<CaptureRoutes> routes = std::make_shared<CaptureRoutes>();
    CaptureStatistics statistics;
    Receiver<CanFrame> capture;
    std::thread capture_thread;
};

// The samples the history holds for the session's variables.
std::uint64_t history_samples(const SourceSampleHistory& history, const XcpSession& session) {
    std::uint64_t n = 0;
    for (const auto& v : session.variables) {
        const auto* q = history.find(XcpVariableId{session.id, v.id});
        n += q ? q->total_count() : 0;
    }
    return n;
}

// Delivery times of the frames whose first variable's samples reached the
// history since `seen`: the sample's timestamp is the frame's number, which
// indexes the frames' sending times.
struct DeliveryWatch {
    std::uint64_t seen = 0;
    std::uint64_t frames = 0;
    std::vector<double> delivery_ms;

    void note(const SourceSampleHistory& history, const XcpSession& session,
              const std::vector<std::chrono::steady_clock::time_point>& sent_at) {
        const auto* q = history.find(XcpVariableId{session.id, session.variables[0].id});
        if (!q) return;
        const auto now = std::chrono::steady_clock::now();
        seen = std::max(seen, q->first_number());
        for (; seen < q->total_count(); ++seen) {
            const std::uint64_t frame = (*q)[seen - q->first_number()].timestamp_us;
            ++frames;
            if (frame < sent_at.size()) delivery_ms.push_back(std::chrono::duration<double, std::milli>(now - sent_at[frame]).count());
        }
    }
    [[nodiscard]] double p99() {
        if (delivery_ms.empty()) return 0;
        const auto at = delivery_ms.begin() + static_cast<std::ptrdiff_t>(static_cast<double>(delivery_ms.size() - 1) * 0.99);
        std::nth_element(delivery_ms.begin(), at, delivery_ms.end());
        return *at;
    }
};

void BM_DaqEndToEnd(benchmark::State& state) {
    const Setup setup{state.range(0) != 0, state.range(0) != 0 ? std::size_t{16} : std::size_t{3}};
    const auto drain_period = std::chrono::milliseconds(state.range(1));
    const double rate = static_cast<double>(state.range(2));  // frames per second
    SlaveBus bus(setup);
    const auto& slave = bus.slave;
    testing::XcpSlaveBackend* backend = bus.backend;
    Receiver<CanFrame>& capture = bus.capture;
    const XcpSession session = daq_session(setup);
    XcpRuntimes runtimes;
    (void)runtimes.start(session, bus.locked, bus.routes);
    auto tap = xcp_live_tap(runtimes);
    SourceSampleHistory history;
    std::vector<XcpEvent> others;
    XcpLatestValues latest;
    const auto drain_once = [&] {
        std::vector<CanFrame> frames;
        capture.try_recv_all(frames);
        for (const auto& frame : frames) tap->on_frame(frame);
        runtimes.poll_xcp_runtimes(&history, latest, others);
    };
    (void)runtimes.find("xcp_1")->send(XcpRequest{XcpRequest::Connect{}});
    tap->on_start(std::chrono::steady_clock::now());
    while (!slave->daq_running()) {
        drain_once();
        std::this_thread::sleep_for(1ms);
    }
    drain_once();

    std::uint64_t sent = 0;
    std::uint64_t delivered_samples = 0;
    std::uint64_t never_delivered = 0;
    DeliveryWatch watch;
    std::uint64_t numbered = 0;  // frames numbered so far, over every iteration
    double seconds = 0;
    double producer_cpu = 0;
    double drain_cpu = 0;
    double process_cpu = 0;
    for (auto _ : state) {
        const std::uint64_t before = history_samples(history, session);
        const double cpu_before = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        const auto duration = 1s;
        std::atomic<bool> producing = true;
        std::atomic<std::uint64_t> produced = 0;
        double producer_thread_cpu = 0;
        const std::uint64_t first = numbered;
        std::vector<std::chrono::steady_clock::time_point> sent_at(first + static_cast<std::size_t>(rate * 1.1) + 16);
        const std::uint64_t frames_before = watch.frames;
        std::thread producer([&] {
            const double cpu0 = this_thread_cpu_seconds();
            std::uint64_t count = 0;
            while (true) {
                const auto now = std::chrono::steady_clock::now();
                if (now - start >= duration) break;
                const auto due = static_cast<std::uint64_t>(rate * std::chrono::duration<double>(now - start).count());
                while (count < due && first + count < sent_at.size()) {
                    sent_at[first + count] = std::chrono::steady_clock::now();
                    count += backend->pump(1, first + count);
                }
                std::this_thread::sleep_for(200us);
            }
            produced = count;
            producer_thread_cpu = this_thread_cpu_seconds() - cpu0;
            producing = false;
        });
        const double drain_cpu0 = this_thread_cpu_seconds();
        const auto drain_and_watch = [&] {
            std::this_thread::sleep_for(drain_period);
            drain_once();
            watch.note(history, session, sent_at);
        };
        while (producing) drain_and_watch();
        producer.join();
        for (int i = 0; i < 10; ++i) drain_and_watch();
        drain_cpu += this_thread_cpu_seconds() - drain_cpu0;
        producer_cpu += producer_thread_cpu;
        seconds += std::chrono::duration<double>(duration).count();
        process_cpu += process_cpu_seconds() - cpu_before;
        sent += produced;
        numbered = first + produced;
        delivered_samples += history_samples(history, session) - before;
        // Late frames still arrive; what is missing after 2 s was lost.
        const auto late_deadline = std::chrono::steady_clock::now() + 2s;
        while (watch.frames - frames_before < produced && std::chrono::steady_clock::now() < late_deadline) drain_and_watch();
        never_delivered += produced - std::min<std::uint64_t>(produced, watch.frames - frames_before);
    }
    const double frames = static_cast<double>(delivered_samples) / static_cast<double>(setup.entries);
    state.counters["sent_frames_per_s"] = static_cast<double>(sent) / seconds;
    state.counters["frames_per_s"] = frames / seconds;
    state.counters["samples_per_s"] = static_cast<double>(delivered_samples) / seconds;
    state.counters["frames_lost"] = static_cast<double>(sent) - frames;
    state.counters["dropped_per_s"] = static_cast<double>(never_delivered) / seconds;
    state.counters["p99_delivery_ms"] = watch.p99();
    state.counters["worker_cpu_pct_of_core"] = 100.0 * (process_cpu - producer_cpu - drain_cpu) / seconds;
    state.counters["margin_over_1mbit_bus"] = frames / seconds / 8000.0;
    runtimes.stop_all();
}
// fd flag, drain period in ms, frames per second.
BENCHMARK(BM_DaqEndToEnd)
    ->Args({0, 16, 100000})
    ->Args({0, 100, 20000})
    ->Args({1, 16, 50000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PollXcpRuntimesPerGuiFrame(benchmark::State& bench) {
    const Setup setup{false, 3};
    const std::uint64_t frames_per_gui_frame = 300'000 / 60 / setup.entries;
    SlaveBus bus(setup);
    const auto& slave = bus.slave;
    testing::XcpSlaveBackend* backend = bus.backend;
    Receiver<CanFrame>& capture = bus.capture;
    XcpEngine state;
    state.workspace.sessions = {daq_session(setup)};
    (void)state.runtimes.start(state.workspace.sessions[0], bus.locked, bus.routes);
    auto tap = xcp_live_tap(state.runtimes);
    SourceSampleHistory history;
    std::vector<ConsoleEntry> lines;
    std::uint64_t seen = 0;
    const ConsoleSink console{lines, seen, 100};
    const auto route_capture = [&] {
        std::vector<CanFrame> frames;
        capture.try_recv_all(frames);
        for (const auto& frame : frames) tap->on_frame(frame);
    };
    (void)state.runtimes.find("xcp_1")->send(XcpRequest{XcpRequest::Connect{}});
    tap->on_start(std::chrono::steady_clock::now());
    while (!slave->daq_running()) {
        route_capture();
        (void)poll_xcp_sessions(state, &history, console);
        std::this_thread::sleep_for(1ms);
    }
    const auto total_samples = [&] { return history_samples(history, state.workspace.sessions[0]); };
    const std::uint64_t before = total_samples();
    std::uint64_t timestamp = 0;
    for (auto _ : bench) {
        // A GUI frame's worth of DTO frames reaches the worker, which decodes them meanwhile.
        for (std::uint64_t f = 0; f < frames_per_gui_frame;) f += backend->pump(1, timestamp++);
        route_capture();
        std::this_thread::sleep_for(16ms);
        const double cpu0 = this_thread_cpu_seconds();
        benchmark::DoNotOptimize(poll_xcp_sessions(state, &history, console));
        bench.SetIterationTime(this_thread_cpu_seconds() - cpu0);
    }
    bench.counters["samples_per_gui_frame"] =
        static_cast<double>(total_samples() - before) / static_cast<double>(bench.iterations());
    state.runtimes.stop_all();
}
BENCHMARK(BM_PollXcpRuntimesPerGuiFrame)->UseManualTime()->Iterations(120)->Unit(benchmark::kMillisecond);

void BM_DaqStopTwoSessions(benchmark::State& bench) {
    const Setup setup{false, 3};
    XcpEngine state;
    std::vector<std::unique_ptr<SlaveBus>> buses;
    for (std::size_t b = 0; b < 2; ++b) {
        buses.push_back(std::make_unique<SlaveBus>(setup, static_cast<BusNumber>(b + 1)));
        XcpSession session = daq_session(setup);
        session.id = fmt::format("xcp_{}", b + 1);
        session.transport.channel = static_cast<std::int32_t>(b + 1);
        state.workspace.sessions.push_back(session);
        (void)state.runtimes.start(session, buses[b]->locked, buses[b]->routes);
    }
    auto tap = xcp_live_tap(state.runtimes);
    SourceSampleHistory history;
    std::vector<ConsoleEntry> lines;
    std::uint64_t seen = 0;
    const ConsoleSink console{lines, seen, 100};
    const auto drain_and_poll = [&] {
        for (auto& bus : buses) {
            std::vector<CanFrame> frames;
            bus->capture.try_recv_all(frames);
            for (const auto& frame : frames) tap->on_frame(frame);
        }
        (void)poll_xcp_sessions(state, &history, console);
    };
    const auto total_samples = [&] {
        std::uint64_t n = 0;
        for (const auto& session : state.workspace.sessions) n += history_samples(history, session);
        return n;
    };
    const auto all_in = [&](XcpConnectionState wanted) {
        return std::ranges::all_of(state.workspace.sessions,
                                   [&](const XcpSession& s) { return session_view(state, s.id).connection == wanted; });
    };
    std::uint64_t pumped = 0;
    double stop_ms = 0;
    double settle_ms = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        if (!all_in(XcpConnectionState::DaqReady)) state.runtimes.send_to_all(XcpRequest{XcpRequest::Connect{}});
        tap->on_start(std::chrono::steady_clock::now());
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!all_in(XcpConnectionState::DaqRunning) && std::chrono::steady_clock::now() < deadline) {
            drain_and_poll();
            std::this_thread::sleep_for(1ms);
        }
        const std::uint64_t before = total_samples();
        // DTO frames on both buses, the last of them still on their way when the stop begins.
        std::uint64_t sent = 0;
        for (int burst = 0; burst < 20; ++burst) {
            for (auto& bus : buses) sent += bus->backend->pump(1, pumped + sent);
            drain_and_poll();
        }
        for (auto& bus : buses) sent += bus->backend->pump(1, pumped + sent);
        pumped += sent;
        bench.ResumeTiming();

        const XcpDaqStop stop = running_daq_sessions(state);
        const auto start = std::chrono::steady_clock::now();
        (void)tap->on_stop();
        settle_daq_stop(state, stop, drain_and_poll, console);
        const auto took = std::chrono::steady_clock::now() - start;
        stop_ms = std::chrono::duration<double, std::milli>(took).count();
        settle_ms = static_cast<double>(stop.settle.count());

        bench.PauseTiming();
        for (int i = 0; i < 20; ++i) {
            drain_and_poll();
            std::this_thread::sleep_for(1ms);
        }
        bench.counters["samples_lost"] = static_cast<double>(sent * setup.entries) - static_cast<double>(total_samples() - before);
        if (!all_in(XcpConnectionState::DaqReady)) bench.SkipWithError("a session's DAQ stop did not settle");
        bench.ResumeTiming();
    }
    bench.counters["stop_ms"] = stop_ms;
    bench.counters["settle_limit_ms"] = settle_ms;
    state.runtimes.stop_all();
}
BENCHMARK(BM_DaqStopTwoSessions)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeSixteenEntries(benchmark::State& state) {
    XcpSession session = daq_session({true, 16});
    session.daq_events = {XcpDaqEventInfo{"10ms", 1, 0x04, 1, 10, 6, 0}};
    auto plan = plan_session_daq(session, 64);
    auto lists = pack_daq_lists(*plan, 64);
    resolve_odt_entries(*lists, session);
    const XcpOdt& odt = (*lists)[0].odts[0];
    std::vector<std::uint8_t> frame(33, 0x5A);
    for (auto _ : state) {
        std::vector<XcpSample> samples;
        decode_odt_samples(odt, frame, false, 1234, samples);
        benchmark::DoNotOptimize(samples.data());
    }
    state.counters["entries"] = static_cast<double>(odt.entries.size());
}
BENCHMARK(BM_DecodeSixteenEntries);

}  // namespace
}  // namespace narvo
