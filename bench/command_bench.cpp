// The "@" commands over a large frame list: a 10,000,000-frame list (200
// identifiers on two buses, the analysed message 0x1A0 one frame in a hundred)
// and a 500-message DBC with 5,000 signals. Every command is timed at 1 M and
// 10 M frames beside a floor loop that reads the bus, identifier and timestamp
// of every frame with one hash lookup. Counters: frames_per_second, ms,
// allocations per run and, for signal.threshold, the bytes held per matched
// sample. A second run with every frame a candidate gives the decode rate.
// The analysis-start set (app_health, log_summary, dbc_summary and four
// signal.tree limit 20) runs over 1 M frames; the threshold guard and the
// request inference over a 2,000-character request with 12,000 characters of
// evidence.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unordered_set>

#include <fmt/format.h>

#include "ai/tool_loop/request_inference.hpp"
#include "ai/tool_loop/threshold_guard.hpp"
#include "command/executor.hpp"
#include "dbc/database.hpp"
#include "support/allocation_counter.hpp"

namespace narvo {
namespace {

// The filters of the signal commands with only a query.
cmd::SignalFilter query_filter(std::string query) {
    cmd::SignalFilter filter;
    filter.query = std::move(query);
    return filter;
}

// The rates are computed from a benchmark's argument, not from the size of the list it received,
// so no frame argument may exceed this length; the largest in FRAME_SIZES equals it.
constexpr std::size_t kLargeFrames = 10'000'000;
// Lies below 0x200, so it coincides neither with the other DBC messages (0x201 to 0x3F3) nor with
// the filler frames (0x201 to 0x2C7).
constexpr std::uint32_t kCandidateId = 0x1A0;

std::string large_dbc_text() {
    std::string text = "VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_: ECU\n\n";
    for (std::uint32_t m = 0; m < 500; ++m) {
        const std::uint32_t id = m == 0 ? kCandidateId : 0x200 + m;
        text += fmt::format("BO_ {} Message{}: 8 ECU\n", id, m);
        for (int s = 0; s < 10; ++s) {
            const std::string name = m == 0 && s == 0 ? "EngineSpeed" : m == 0 && s == 1 ? "GearState" : fmt::format("Sig{}_{}", m, s);
            // Signal 0 takes bits 0 to 15 and the nine others four bits each from bit 16 on:
            // signal 1 starts at 16, signal 9 at 48, so bit 51 of 64 is the last one used.
            // make_frames relies on this layout: speed in bytes 0 and 1, gear in byte 2.
            text += fmt::format(" SG_ {} : {}|{}@1+ (1,0) [0|65535] \"\" Vector__XXX\n", name, s == 0 ? 0 : 16 + (s - 1) * 4,
                                s == 0 ? 16 : 4);
        }
    }
    return text;
}

const DbcDatabaseMap& databases() {
    // Parsed on the first call and shared afterwards; callers reach it before their timed loop,
    // which keeps the parse out of the measurement. Only bus 1 gets a database, so the filler
    // frames on bus 2 have none.
    static const DbcDatabaseMap map = [] {
        const std::string text = large_dbc_text();
        DbcDatabaseMap dbcs;
        dbcs[1] = std::make_shared<const DbcDatabase>(DbcDatabase(*parse_dbc_text(text), "bench.dbc", text));
        return dbcs;
    }();
    return map;
}

// Frames of 200 identifiers on buses 1 and 2; 0x1A0 on bus 1 every 100th
// frame (every frame when `all_candidates`), its speed walking and its gear
// stepping now and then.
FrameList make_frames(std::size_t count, bool all_candidates) {
    FrameList list;
    std::vector<CanFrame> batch;
    batch.reserve(4096);
    std::uint32_t speed = 2500;
    for (std::size_t i = 0; i < count; ++i) {
        const bool candidate = all_candidates || i % 100 == 0;
        // The unsigned product wraps at 2^32 before the remainder is taken, so the sequence is the
        // same in every run and stays within 0 to 5999: 2500 leads to 813. Such values fit the
        // 16-bit signal and can fall on either side of the 3000 limit used below.
        if (candidate) speed = (speed * 1103515245U + 12345U) % 6000;
        // The gear holds for 100,000 frames and cycles through 0 to 3: frame 250,000 has gear 2.
        // The last 1,000,000 frames of the large list therefore contain nine changes.
        const std::uint8_t gear = static_cast<std::uint8_t>((i / 100'000) % 4);
        const std::uint8_t data[8] = {static_cast<std::uint8_t>(speed), static_cast<std::uint8_t>(speed >> 8), gear, 0, 0, 0, 0, 0};
        // 199 filler identifiers and the candidate make 200. As 199 is odd, an identifier changes
        // bus from one cycle to the next: frame 2 is 0x203 on bus 1, frame 201 is 0x203 on bus 2.
        const std::uint32_t id = candidate ? kCandidateId : 0x201 + static_cast<std::uint32_t>(i % 199);
        CanFrame frame = new_can_frame(id, data, candidate ? 1 : static_cast<BusNumber>(1 + i % 2));
        frame.timestamp_us = i * 100;
        batch.push_back(std::move(frame));
        if (batch.size() == 4096) {
            list.append(std::move(batch));
            // The move may leave the vector without its storage, so a fresh one with the capacity
            // reserved again takes its place before the next push.
            batch = {};
            batch.reserve(4096);
        }
    }
    // Hands over the frames that did not fill a batch: 10,000,000 frames leave 1,664 after 2,441
    // full batches. The batch is empty here when the count is a multiple of 4096.
    list.append(std::move(batch));
    return list;
}

const FrameList& large_frames() {
    static const FrameList list = [] {
        FrameList frames = make_frames(kLargeFrames, false);
        std::printf("frame list: %zu frames, about %.0f MB\n", frames.size(),
                    static_cast<double>(frames.size() * sizeof(CanFrame)) / 1e6);
        return frames;
    }();
    return list;
}

struct Fixture {
    SignalStatsMap stats;
    SeenMessageSet seen;
};

Fixture& fixture() {
    // Derived from the bus 1 database, so the keys match its messages: one stats entry for each of
    // the 5,000 signals and one seen entry for each of the 500 messages.
    static Fixture data = [] {
        Fixture f;
        for (const Message& message : databases().at(1)->dbc.messages) {
            for (const Signal& signal : message.signals) {
                f.stats[{1, message.message_id.value, signal.name}] = {0.0, static_cast<double>(signal.start_bit), 0.0};
            }
            f.seen.insert({1, message.message_id.value});
        }
        return f;
    }();
    return data;
}

CommandContext context_over(FrameList frames) {
    // The size has to be read before the next line moves the list away.
    const FrameFigures counted{frames.size(), 0};
    return CommandContext{std::move(frames), databases(), fixture().stats, {}, fixture().seen, counted, false};
}

// Milliseconds per run: the inverted rate of a thousandth of a run.
benchmark::Counter milliseconds(const benchmark::State& state) {
    // Four runs in 2 s give 0.004 / 2 = 0.002, which inverts to 500 ms. Without UseRealTime the
    // library divides by CPU time.
    return benchmark::Counter(static_cast<double>(state.iterations()) / 1000.0,
                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void report(benchmark::State& state, std::size_t frames, std::size_t allocations_before) {
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(frames) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["ms"] = milliseconds(state);
    // Callers read the starting count after their set-up and just before the loop, so building the
    // context is not charged to the runs.
    state.counters["allocations"] = static_cast<double>(test::allocations_on_this_thread() - allocations_before) /
                                    static_cast<double>(state.iterations());
}

void run_command(benchmark::State& state, const LocalCommand& command) {
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    const CommandContext context = context_over(large_frames().tail(count));
    const std::size_t before = test::allocations_on_this_thread();
    for (auto _ : state) benchmark::DoNotOptimize(execute_local_command(context, command));
    report(state, count, before);
}

void BM_FloorLoop(benchmark::State& state) {
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    const FrameList frames = large_frames().tail(count);
    // Holds a single pair, so the loop pays for one lookup per frame and one frame in a hundred is
    // a hit.
    std::unordered_set<BusMessage, BusMessageHasher> wanted{{1, kCandidateId}};
    const std::size_t before = test::allocations_on_this_thread();
    for (auto _ : state) {
        std::uint64_t hits = 0;
        std::uint64_t latest = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const CanFrame& frame = frames[i];
            hits += wanted.contains({frame.bus, frame.id & kFrameIdMask});
            latest = std::max(latest, frame.timestamp_us);
        }
        // Both results must be consumed, or the compiler could drop the loop that computes them.
        benchmark::DoNotOptimize(hits);
        benchmark::DoNotOptimize(latest);
    }
    report(state, count, before);
}

void BM_SignalTransitions(benchmark::State& state) {
    run_command(state, cmd::SignalTransitions{query_filter("GearState"), 200});
}

void BM_SignalThreshold(benchmark::State& state) {
    const LocalCommand command = cmd::SignalThreshold{query_filter("EngineSpeed"), 3000, 500, ThresholdOp::Gt};
    run_command(state, command);
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    // The timed loop discards its results, so the command runs once more, untimed, to learn how
    // many samples matched.
    const auto result = std::get<outcome::SignalThreshold>(execute_local_command(context_over(large_frames().tail(count)), command));
    state.counters["matched_samples"] = static_cast<double>(result.sample_count);
    state.counters["bytes_per_sample"] = 16.0;  // (timestamp u64, value f64) per sample
}

void BM_SignalStats(benchmark::State& state) { run_command(state, cmd::SignalStats{std::nullopt, 500}); }
void BM_LogSummary(benchmark::State& state) { run_command(state, cmd::LogSummary{}); }
void BM_LogIds(benchmark::State& state) { run_command(state, cmd::LogIds{std::nullopt, std::nullopt, 200, std::nullopt}); }
void BM_Health(benchmark::State& state) { run_command(state, cmd::Health{100}); }

void BM_DecodeEveryFrame(benchmark::State& state) {
    // Static, so both arguments share one list. Every frame is 0x1A0 on bus 1, which leaves no
    // filler to pass over.
    static const FrameList all = make_frames(1'000'000, true);
    const CommandContext context = context_over(all);
    const LocalCommand transitions = cmd::SignalTransitions{query_filter("GearState"), 200};
    const LocalCommand threshold = cmd::SignalThreshold{query_filter("EngineSpeed"), 3000, 500, ThresholdOp::Gt};
    // The argument selects the command and is not a frame count: 0 is transitions, 1 is threshold.
    const LocalCommand& command = state.range(0) == 0 ? transitions : threshold;
    const std::size_t before = test::allocations_on_this_thread();
    for (auto _ : state) benchmark::DoNotOptimize(execute_local_command(context, command));
    report(state, all.size(), before);
}

void BM_AnalysisStartSet(benchmark::State& state) {
    const CommandContext context = context_over(large_frames().tail(1'000'000));
    const std::size_t before = test::allocations_on_this_thread();
    for (auto _ : state) {
        benchmark::DoNotOptimize(execute_local_command(context, cmd::AppHealth{}));
        benchmark::DoNotOptimize(execute_local_command(context, cmd::LogSummary{}));
        benchmark::DoNotOptimize(execute_local_command(context, cmd::DbcSummary{}));
        for (const char* query : {"speed", "gear", "sig1", "message4"}) {
            benchmark::DoNotOptimize(execute_local_command(context, cmd::SignalTree{query, 20, false}));
        }
    }
    // One iteration runs seven commands (three summaries and four trees), yet the frames are
    // counted once, so the rate and the milliseconds describe the whole set.
    report(state, 1'000'000, before);
}

std::string long_request() {
    std::string request;
    while (request.size() < 2000) request += "please find when EngineSpeed stays above 3000 rpm on bus 1 between 10 and 20 ";
    // 26 repeats of the 77-character phrase make 2,002 characters; the cut drops the last two, so
    // the request ends in "and 2".
    return request.substr(0, 2000);
}

std::string evidence_text() {
    std::string evidence;
    for (int m = 0; evidence.size() < 12'000; ++m) {
        // Doubled braces print as single ones: the first line ends in "Sig0_2 {0 = Off; 1 = On}]".
        evidence += fmt::format("- Bus 1 0x{:X} Message{}: signals=[Sig{}_1 [rpm], Sig{}_2 {{0 = Off; 1 = On}}]\n", 0x200 + m, m, m, m);
    }
    return evidence.substr(0, 12'000);
}

void BM_ThresholdGuard(benchmark::State& state) {
    const std::string request = long_request();
    for (auto _ : state) {
        benchmark::DoNotOptimize(guard_threshold_comparison(request, "@signal.threshold q=EngineSpeed op=> value=3000"));
    }
    state.counters["ms"] = milliseconds(state);
}

void BM_RequestInference(benchmark::State& state) {
    const std::string request = long_request();
    const std::string evidence = evidence_text();
    for (auto _ : state) {
        benchmark::DoNotOptimize(infer_commands_from_request(request, evidence, "@signal.threshold q=EngineSpeed op=> value=3000"));
    }
    state.counters["ms"] = milliseconds(state);
}

// Follows an arrow in each registration, so the chain has to begin with a call and not with an
// arrow of its own.
#define FRAME_SIZES Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_FloorLoop)->FRAME_SIZES;
BENCHMARK(BM_SignalTransitions)->FRAME_SIZES;
BENCHMARK(BM_SignalThreshold)->FRAME_SIZES;
BENCHMARK(BM_LogSummary)->FRAME_SIZES;
BENCHMARK(BM_LogIds)->FRAME_SIZES;
BENCHMARK(BM_Health)->FRAME_SIZES;
BENCHMARK(BM_SignalStats)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeEveryFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalysisStartSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThresholdGuard)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RequestInference)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace narvo
