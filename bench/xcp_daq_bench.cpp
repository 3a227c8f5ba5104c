// DAQ end to end: our XCP slave in a test back end sends DTO frames at a paced
// rate → the capture output → the sessions' tap → the XCP worker → its event
// queue → a drain that takes the capture output and the events every 16 ms
// (measuring) or 100 ms (idle) and pushes every sample into the pushed-sample
// history, as the window does.
//
// Counters:
//   frames_per_s, samples_per_s  delivered into the history, per second of production
//   frames_lost       DTO frames sent less frames whose samples arrived
//   worker_cpu_pct_of_core  CPU time of the process less the producer's and the drain's threads
//   margin_over_1mbit_bus   delivered frames per second over the ~8,000 frames/s of a saturated 1 Mbit/s bus
// decode_16_entries: one DTO frame of 16 entries decoded into its sample list.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <thread>

#include <fmt/format.h>

#include "support/xcp_slave.hpp"
#include "xcp/daq.hpp"
#include "xcp/elements.hpp"
#include "xcp/live_link.hpp"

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

void BM_DaqEndToEnd(benchmark::State& state) {
    const Setup setup{state.range(0) != 0, state.range(0) != 0 ? std::size_t{16} : std::size_t{3}};
    const auto drain_period = std::chrono::milliseconds(state.range(1));
    const double rate = static_cast<double>(state.range(2));  // frames per second
    testing::XcpSlaveConfig config;
    config.max_cto = setup.fd ? 64 : 8;
    config.max_dto = setup.fd ? 64 : 8;
    config.fd = setup.fd;
    config.events = {{"5ms", 5, 6}, {"10ms", 10, 6}};
    config.regions = {{0x1000, std::vector<std::uint8_t>(64, 1), true}};
    auto slave = std::make_shared<testing::XcpSlave>(config);
    auto owned = std::make_unique<testing::XcpSlaveBackend>(slave);
    auto* backend = owned.get();
    auto locked = std::make_shared<LockedBackend>();
    locked->backend = std::move(owned);
    auto [sender, capture] = unbounded_channel<CanFrame>();
    (void)backend->open(std::move(sender));
    XcpRuntimes runtimes;
    (void)runtimes.start(daq_session(setup), locked);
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
    double seconds = 0;
    double producer_cpu = 0;
    double drain_cpu = 0;
    double process_cpu = 0;
    for (auto _ : state) {
        const std::size_t before = [&] {
            std::size_t n = 0;
            for (std::size_t i = 0; i < setup.entries; ++i) {
                const auto* q = history.find(XcpVariableId{"xcp_1", fmt::format("{:X}:v{}", 0x1000 + 2 * i, i)});
                n += q ? static_cast<std::size_t>(q->total_count()) : 0;
            }
            return n;
        }();
        const double cpu_before = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        const auto duration = 1s;
        std::atomic<bool> producing = true;
        std::atomic<std::uint64_t> produced = 0;
        double producer_thread_cpu = 0;
        std::thread producer([&] {
            const double cpu0 = this_thread_cpu_seconds();
            std::uint64_t count = 0;
            while (true) {
                const auto now = std::chrono::steady_clock::now();
                if (now - start >= duration) break;
                const auto due = static_cast<std::uint64_t>(rate * std::chrono::duration<double>(now - start).count());
                while (count < due) count += backend->pump(1, count);
                std::this_thread::sleep_for(200us);
            }
            produced = count;
            producer_thread_cpu = this_thread_cpu_seconds() - cpu0;
            producing = false;
        });
        const double drain_cpu0 = this_thread_cpu_seconds();
        while (producing) {
            std::this_thread::sleep_for(drain_period);
            drain_once();
        }
        producer.join();
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(drain_period);
            drain_once();
        }
        drain_cpu += this_thread_cpu_seconds() - drain_cpu0;
        producer_cpu += producer_thread_cpu;
        seconds += std::chrono::duration<double>(duration).count();
        process_cpu += process_cpu_seconds() - cpu_before;
        sent += produced;
        std::size_t after = 0;
        for (std::size_t i = 0; i < setup.entries; ++i) {
            const auto* q = history.find(XcpVariableId{"xcp_1", fmt::format("{:X}:v{}", 0x1000 + 2 * i, i)});
            after += q ? static_cast<std::size_t>(q->total_count()) : 0;
        }
        delivered_samples += after - before;
    }
    const double frames = static_cast<double>(delivered_samples) / static_cast<double>(setup.entries);
    state.counters["sent_frames_per_s"] = static_cast<double>(sent) / seconds;
    state.counters["frames_per_s"] = frames / seconds;
    state.counters["samples_per_s"] = static_cast<double>(delivered_samples) / seconds;
    state.counters["frames_lost"] = static_cast<double>(sent) - frames;
    state.counters["worker_cpu_pct_of_core"] = 100.0 * (process_cpu - producer_cpu - drain_cpu) / seconds;
    state.counters["margin_over_1mbit_bus"] = frames / seconds / 8000.0;
    runtimes.stop_all();
    backend->close();
}
// fd flag, drain period in ms, frames per second.
BENCHMARK(BM_DaqEndToEnd)
    ->Args({0, 16, 100000})
    ->Args({0, 100, 20000})
    ->Args({1, 16, 50000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
