// Periodic transmission timing of the TX worker: 100 rows every 10 ms and 10
// rows every 1 ms for 10 s through the simulator back end, the events drained
// at the window's frame rate. Reports the mean and 99th percentile deviation
// of every send from its row's schedule, the frames lost (periods without a
// send) and the process CPU time as a share of one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <numeric>
#include <set>

#include <sys/resource.h>

#include "hardware/factory.hpp"
#include "transmit/frame_build.hpp"
#include "transmit/worker.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_PeriodicSchedule(benchmark::State& state) {
    const auto run_for = std::chrono::seconds(state.range(0));
    HardwareChannelConfig input;
    auto backend = create_backend(input);
    if (!backend) {
        state.SkipWithError(backend.error().c_str());
        return;
    }
    std::mutex backend_lock;
    // Send instants by row, taken inside the back end's lock as the frame goes out.
    std::map<std::uint32_t, std::vector<TxClock::time_point>> sends;
    TxBackendLink link{1, [&](const CanFrame& frame) {
                           std::lock_guard lock(backend_lock);
                           sends[frame.id].push_back(TxClock::now());
                           return (*backend)->transmit(frame);
                       }};
    std::vector<PeriodicTxEntry> entries;
    std::map<std::uint32_t, std::chrono::milliseconds> periods;
    for (std::uint32_t i = 0; i < 110; ++i) {
        const auto period = i < 100 ? 10ms : 1ms;
        const std::uint32_t id = 0x100 + i;
        periods[id] = period;
        entries.push_back(PeriodicTxEntry{new_tx_frame(id, false, std::vector<std::uint8_t>(8, 0), 1),
                                          TxOriginTransmitTab{1, std::nullopt}, std::vector<bool>(8, true), period,
                                          {1, i}});
    }
    for (auto _ : state) {
        sends.clear();
        auto worker = spawn_tx_worker({link}, TxClock::now());
        if (!worker) {
            state.SkipWithError(worker.error().c_str());
            return;
        }
        const double cpu_before = cpu_seconds();
        const auto updated = TxClock::now();
        (void)worker->commands.send(tx_command::UpdatePeriodic{entries});
        std::uint64_t events = 0;
        while (TxClock::now() - updated < run_for) {
            std::this_thread::sleep_for(16ms);
            while (worker->events.try_recv()) ++events;
        }
        (void)shut_down_tx_worker(*worker);
        const double cpu = cpu_seconds() - cpu_before;

        std::vector<double> deviations_us;
        std::uint64_t lost = 0;
        for (const auto& [id, times] : sends) {
            const auto period = periods[id];
            // Due times are update + k * period (k from 1). Missed periods are
            // skipped, never sent late in a burst: each send is measured
            // against the latest due time before it, and every due time in the
            // run without a send counts as lost.
            const auto slots = static_cast<std::uint64_t>(run_for / period);
            std::set<std::int64_t> served;
            for (const auto& sent : times) {
                const auto k = (sent - updated) / period;
                served.insert(k);
                deviations_us.push_back(
                    std::chrono::duration<double, std::micro>(sent - updated - period * k).count());
            }
            lost += slots > served.size() ? slots - served.size() : 0;
        }
        std::sort(deviations_us.begin(), deviations_us.end());
        const double mean =
            std::accumulate(deviations_us.begin(), deviations_us.end(), 0.0) / static_cast<double>(deviations_us.size());
        const double p99 = deviations_us[static_cast<std::size_t>(0.99 * static_cast<double>(deviations_us.size() - 1))];
        state.counters["frames"] = static_cast<double>(deviations_us.size());
        state.counters["events"] = static_cast<double>(events);
        state.counters["mean_dev_us"] = mean;
        state.counters["p99_dev_us"] = p99;
        state.counters["max_dev_us"] = deviations_us.back();
        state.counters["lost"] = static_cast<double>(lost);
        state.counters["cpu_pct_of_core"] = 100.0 * cpu / std::chrono::duration<double>(run_for).count();
    }
}

BENCHMARK(BM_PeriodicSchedule)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace narvo
