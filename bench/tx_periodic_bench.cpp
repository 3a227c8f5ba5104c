// Periodic transmission timing of the TX worker: 100 rows every 10 ms and 10
// rows every 1 ms for 10 s through the simulator back end, the events drained
// at the window's frame rate the way the window drains them.
//
// The schedule's origin (due times are origin + k periods, k from 1) is
// pinned down from above: the update and a marker frame are queued before the
// worker thread starts, so the marker goes out right after the worker applied
// the update; and no send comes before its due time, so no row's first send
// less its period lies before the origin either. Every send is assigned to the
// latest due time before it and its deviation measured from that due time.
//
// Counters:
//   mean_dev_us, p99_dev_us, max_dev_us  deviation of the sends from their due times
//   lost      due times without a send: the due times less the sends, as
//             the worker sends at most once per due time. It skips one only
//             when it reaches it a whole period late (it then sends once and
//             keeps its phase instead of bursting), so each one counted is a
//             period the worker was that late for; a send late by less than a
//             period counts in the deviation instead.
//   cpu_pct_of_core          CPU time of the whole process (worker, drain, recording)
//   worker_cpu_pct_of_core   CPU time of the worker thread alone
//   bare_wakeup_cpu_pct_of_core  what this machine charges a thread that only
//             sleeps until each millisecond for one second (the worker must
//             wake that often for the 1 ms rows): the floor under the
//             worker's figure, high on virtual machines
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>

#include <pthread.h>
#include <time.h>

#include "hardware/factory.hpp"
#include "cpu_clock.hpp"
#include "transmit/frame_build.hpp"
#include "transmit/worker.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kMarkerId = 0x7FF;
// Applying the update and sending the marker takes a few microseconds; a send
// this close before a due time belongs to it.
constexpr auto kOriginTolerance = 20us;

double thread_cpu_seconds(std::thread& thread) {
    clockid_t clock{};
    if (::pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return 0.0;
    return bench::cpu_seconds(clock);
}

// CPU share of one core taken by a thread that does nothing but wait on a
// condition variable until every next millisecond, for one second.
double bare_millisecond_wakeup_share() {
    std::mutex mutex;
    std::condition_variable never;
    double cpu = 0.0;
    std::thread sleeper([&] {
        timespec before{};
        timespec after{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < 1000; ++i) {
            next += 1ms;
            std::unique_lock lock(mutex);
            never.wait_until(lock, next, [] { return false; });
        }
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
        cpu = static_cast<double>(after.tv_sec - before.tv_sec) + static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
    });
    sleeper.join();
    return cpu;  // over one second
}

// Walks the due times origin + k * period (k = 1 .. while before `end`) of one
// row against its send instants (in order), collecting the deviation of each
// send from the latest due time before it; returns the due times left without
// a send. The worker sends at most once per due time, so that count is the
// number of due times less the sends before `end`, whatever the deviations.
std::uint64_t score_row(const std::vector<TxClock::time_point>& sends, TxClock::time_point origin,
                        TxClock::time_point end, std::chrono::milliseconds period, std::vector<double>& deviations_us) {
    std::uint64_t due_times = 0;
    std::uint64_t sent = 0;
    std::size_t next = 0;
    for (auto due = origin + period; due < end; due += period) {
        ++due_times;
        while (next < sends.size() && sends[next] < due - kOriginTolerance) ++next;
        if (next < sends.size() && sends[next] < due + period - kOriginTolerance) {
            deviations_us.push_back(std::max(0.0, std::chrono::duration<double, std::micro>(sends[next] - due).count()));
            ++next;
        }
    }
    for (const auto& at : sends) sent += at < end ? 1u : 0u;
    return due_times > sent ? due_times - sent : 0;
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
    TxBackendLink link{1, [&](const CanFrame& frame) {
                           std::lock_guard lock(backend_lock);
                           sends[frame.id].push_back(TxClock::now());
                           return (*backend)->transmit(frame);
                       }};
    for (auto _ : state) {
        sends.clear();
        for (const auto& [id, period] : periods) sends[id].reserve(static_cast<std::size_t>(2 * run_for / period));
        sends[kMarkerId].reserve(1);
        // Both commands are queued before the worker starts, so it applies the
        // update and sends the marker in one go.
        auto [command_tx, command_rx] = unbounded_channel<TxWorkerCommand>();
        auto [event_tx, event_rx] = unbounded_channel<TxWorkerEvent>();
        (void)command_tx.send(tx_command::UpdatePeriodic{entries});
        (void)command_tx.send(
            tx_command::SendFrame{new_tx_frame(kMarkerId, false, std::vector<std::uint8_t>{}, 1), TxOriginTransmitTab{}});
        const double cpu_before = bench::process_cpu_seconds();
        const auto started = TxClock::now();
        std::thread worker([start = TxWorkerStart{std::move(command_rx), std::move(event_tx), {link}, started}]() mutable {
            run_tx_worker(std::move(start));
        });
        const double worker_cpu_before = thread_cpu_seconds(worker);
        std::uint64_t events = 0;
        std::vector<TxWorkerEvent> drained;
        while (TxClock::now() - started < run_for) {
            std::this_thread::sleep_for(16ms);
            drained.clear();
            events += event_rx.try_recv_all(drained);
        }
        const auto ended = TxClock::now();
        const double worker_cpu = thread_cpu_seconds(worker) - worker_cpu_before;
        (void)command_tx.send(tx_command::Shutdown{});
        worker.join();
        const double cpu = bench::process_cpu_seconds() - cpu_before;

        std::vector<TxClock::time_point> marker;
        {
            std::lock_guard lock(backend_lock);
            marker = sends[kMarkerId];
        }
        if (marker.empty()) {
            state.SkipWithError("the marker frame was not sent");
            return;
        }
        // The marker may have been delayed (a preempted worker): a row's first
        // send less its period bounds the origin as well.
        TxClock::time_point origin = marker.front();
        for (const auto& [id, period] : periods) {
            if (!sends[id].empty()) origin = std::min(origin, sends[id].front() - period);
        }
        std::vector<double> deviations_us;
        std::uint64_t lost = 0;
        for (const auto& [id, period] : periods) lost += score_row(sends[id], origin, ended, period, deviations_us);
        std::sort(deviations_us.begin(), deviations_us.end());
        const double seconds = std::chrono::duration<double>(ended - started).count();
        std::uint64_t due = 0;
        for (const auto& [id, period] : periods) due += static_cast<std::uint64_t>((ended - origin - 1ns) / period);
        state.counters["due"] = static_cast<double>(due);
        state.counters["events"] = static_cast<double>(events);
        state.counters["mean_dev_us"] =
            std::accumulate(deviations_us.begin(), deviations_us.end(), 0.0) / static_cast<double>(deviations_us.size());
        state.counters["p99_dev_us"] =
            deviations_us[static_cast<std::size_t>(0.99 * static_cast<double>(deviations_us.size() - 1))];
        state.counters["max_dev_us"] = deviations_us.back();
        state.counters["lost"] = static_cast<double>(lost);
        state.counters["cpu_pct_of_core"] = 100.0 * cpu / seconds;
        state.counters["worker_cpu_pct_of_core"] = 100.0 * worker_cpu / seconds;
        state.counters["bare_wakeup_cpu_pct_of_core"] = 100.0 * bare_millisecond_wakeup_share();
    }
}

BENCHMARK(BM_PeriodicSchedule)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace narvo
