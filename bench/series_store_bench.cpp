// The pushed-sample history of the series store: 20 sources (XCP variables)
// pushed in turn, first while their queues fill up to the 1,000,000-sample
// bound, then once they are full, when every push drops the source's oldest
// sample. Counters: pushes_per_second; bytes_per_sample, the resident memory
// that the full history added divided by the 20,000,000 samples it holds; and
// resident_mb, the process's resident memory with the full history. The two
// push rates match when dropping the oldest costs no copying.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "series/sample_history.hpp"

namespace narvo {
namespace {

constexpr std::size_t kSources = 20;
constexpr std::uint64_t kPushesPerIteration = 1'000'000;

std::vector<DataSourceId> xcp_sources() {
    std::vector<DataSourceId> sources;
    for (std::size_t i = 0; i < kSources; ++i) sources.emplace_back(XcpVariableId{"ECU", fmt::format("channel_{:02}", i)});
    return sources;
}

// The process's resident memory in bytes, from /proc/self/statm.
double resident_bytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0.0;
    unsigned long pages = 0;
    unsigned long resident = 0;
    const int read = std::fscanf(statm, "%lu %lu", &pages, &resident);
    std::fclose(statm);
    return read == 2 ? static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) : 0.0;
}

// One sample record per source, as a source that pushes keeps it.
std::vector<SourceSample> sample_records(const std::vector<DataSourceId>& sources) {
    std::vector<SourceSample> records;
    for (const DataSourceId& source : sources) records.push_back(SourceSample{source, SampleValue{0.0}, 0});
    return records;
}

// Pushes `count` samples, the sources in turn, numbering on from `next`.
void push_samples(SourceSampleHistory& history, std::vector<SourceSample>& records, std::uint64_t& next,
                  std::uint64_t count) {
    for (std::uint64_t k = 0; k < count; ++k, ++next) {
        SourceSample& sample = records[next % kSources];
        sample.value = 0.25 * static_cast<double>(next);
        sample.timestamp_us = next;
        push_source_sample(history, sample);
    }
}

void BM_PushSourceSamplesWhenFull(benchmark::State& state) {
    const std::vector<DataSourceId> sources = xcp_sources();
    std::vector<SourceSample> records = sample_records(sources);
    const double resident_before = resident_bytes();
    SourceSampleHistory history;
    std::uint64_t next = 0;
    push_samples(history, records, next, kSources * history.bound());
    const double resident_full = resident_bytes();
    std::uint64_t pushes = 0;
    for (auto _ : state) {
        push_samples(history, records, next, kPushesPerIteration);
        pushes += kPushesPerIteration;
    }
    std::uint64_t stored = 0;
    for (const DataSourceId& source : sources) stored += history.find(source)->size();
    state.counters["pushes_per_second"] = benchmark::Counter(static_cast<double>(pushes), benchmark::Counter::kIsRate);
    state.counters["bytes_per_sample"] = (resident_full - resident_before) / static_cast<double>(stored);
    state.counters["resident_mb"] = resident_full / 1e6;
    state.counters["stored_samples"] = static_cast<double>(stored);
}
BENCHMARK(BM_PushSourceSamplesWhenFull)->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_PushSourceSamplesWhileFilling(benchmark::State& state) {
    const std::vector<DataSourceId> sources = xcp_sources();
    std::vector<SourceSample> records = sample_records(sources);
    std::uint64_t pushes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto history = std::make_unique<SourceSampleHistory>();
        std::uint64_t next = 0;
        state.ResumeTiming();
        push_samples(*history, records, next, kSources * SourceSampleHistory::kDefaultMaxSamples);
        pushes += next;
        benchmark::DoNotOptimize(history->find(sources.front()));
        state.PauseTiming();
        history.reset();
        state.ResumeTiming();
    }
    state.counters["pushes_per_second"] = benchmark::Counter(static_cast<double>(pushes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PushSourceSamplesWhileFilling)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace narvo
