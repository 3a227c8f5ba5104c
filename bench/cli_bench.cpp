// The command line end to end, in process: `narvo export` of a 1,000,000-frame
// BLF to ASC (load with its worker and spinner, then write), and `narvo stats`
// over 1,000,000 frames with a DBC of 100 messages (load the log and the DBC,
// decode, print). Prints frames/s.
// Then the program itself as a child process, over 1 M and 10 M frames:
// `narvo stats` and `narvo export` (BLF to ASC), with the child's peak
// resident memory (`peak_rss_mib`) and the time a frame took (`ns_per_frame`);
// `narvo stats` also over a log whose frames each carry an extended
// identifier of their own that the DBC does not name (every 10th frame one
// of its 100 messages), beside the row of the 100 identifiers.

#include "cli/dispatcher.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "logfile/blf/writer.hpp"

namespace {

constexpr std::size_t kFrames = 1'000'000;
constexpr std::uint32_t kMessages = 100;

std::filesystem::path bench_path(const std::string& name) {
    return std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-narvo-cli-bench-" + name);
}

// Frame i of the sample: 100 message identifiers with eight bytes of changing data, on two buses.
narvo::CanFrame sample_frame(std::size_t i) {
    const std::uint8_t data[8] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
                                  static_cast<std::uint8_t>(i * 7), 0x10, static_cast<std::uint8_t>(i >> 4),
                                  0, 0xFF, static_cast<std::uint8_t>(i % 13)};
    auto frame = narvo::new_can_frame(0x100 + static_cast<std::uint32_t>(i % kMessages), data, 1 + i % 2);
    frame.timestamp_us = i * 250;
    return frame;
}

// Frame i of the sample, or with `distinct_identifiers` most frames on an
// extended identifier of their own.
narvo::CanFrame sample_frame(std::size_t i, bool distinct_identifiers) {
    narvo::CanFrame frame = sample_frame(i);
    if (distinct_identifiers && i % 10 != 0) {
        frame.id = 0x1000000u + static_cast<std::uint32_t>(i % 0xF000000u);
        frame.is_extended = true;
    }
    return frame;
}

// The sample written frame by frame, never held whole.
void write_sample_blf(const std::filesystem::path& path, std::size_t frames, bool distinct_identifiers = false) {
    auto writer = narvo::BlfWriter::begin(path);
    for (std::size_t i = 0; writer && i < frames; ++i) (void)writer->write_frame(sample_frame(i, distinct_identifiers));
    if (!writer || !std::move(*writer).finish()) std::fprintf(stderr, "cannot write %s\n", path.c_str());
}

// 100 messages of 6 signals each (little- and big-endian, signed, scaled, one multiplexed pair).
std::string sample_dbc() {
    std::string text = "VERSION \"\"\n\nBU_: ECU\n\n";
    for (std::uint32_t m = 0; m < kMessages; ++m) {
        text += "BO_ " + std::to_string(0x100 + m) + " Message" + std::to_string(m) + ": 8 ECU\n";
        text += " SG_ Mode M : 0|4@1+ (1,0) [0|15] \"\" ECU\n";
        text += " SG_ Speed : 8|16@1+ (0.01,0) [0|655] \"km/h\" ECU\n";
        text += " SG_ Temp : 24|8@1- (0.5,-40) [-100|100] \"C\" ECU\n";
        text += " SG_ Level : 39|12@0+ (0.1,0) [0|409] \"\" ECU\n";
        text += " SG_ PageA m0 : 48|8@1+ (1,0) [0|255] \"\" ECU\n";
        text += " SG_ PageB m1 : 56|8@1+ (1,0) [0|255] \"\" ECU\n\n";
    }
    return text;
}

struct Files {
    std::filesystem::path blf = bench_path("in.blf");
    std::filesystem::path dbc = bench_path("100.dbc");
    std::filesystem::path asc = bench_path("out.asc");
    Files() {
        write_sample_blf(blf, kFrames);
        std::ofstream(dbc) << sample_dbc();
    }
    ~Files() {
        std::filesystem::remove(blf);
        std::filesystem::remove(dbc);
        std::filesystem::remove(asc);
    }
};

Files& files() {
    static Files instance;
    return instance;
}

void report(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * kFrames));
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(static_cast<std::size_t>(state.iterations()) * kFrames), benchmark::Counter::kIsRate);
}

void BM_ExportBlfToAsc(benchmark::State& state) {
    for (auto _ : state) {
        auto result = narvo::run_cli_command(narvo::cli::Export{files().blf.string(), files().asc.string(), "asc"});
        if (!result) state.SkipWithError(result.error().text.c_str());
    }
    report(state);
}

void BM_StatsWithHundredMessageDbc(benchmark::State& state) {
    for (auto _ : state) {
        auto result = narvo::run_cli_command(narvo::cli::Stats{files().blf.string(), files().dbc.string(), std::nullopt});
        if (!result) state.SkipWithError(result.error().text.c_str());
    }
    report(state);
}

// Runs narvo with the arguments, its output thrown away; the child's peak resident size in MiB, or -1.
double run_narvo_peak_mib(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {NARVO_EXECUTABLE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The sample of state.range(0) frames as a BLF file, written once per size and kind.
const std::filesystem::path& sized_blf(std::size_t frames, bool distinct_identifiers = false) {
    static std::map<std::pair<std::size_t, bool>, std::filesystem::path> paths;
    auto [it, added] = paths.try_emplace({frames, distinct_identifiers},
                                         bench_path(std::to_string(frames) + (distinct_identifiers ? "-ids" : "") + ".blf"));
    if (added) {
        write_sample_blf(it->second, frames, distinct_identifiers);
        std::atexit([] {
            for (const auto& [kind, path] : paths) std::filesystem::remove(path);
        });
    }
    return it->second;
}

// The bench's own peak stays small (the sample is written as it is made): a
// child's peak resident size starts from the parent's.
void run_program_rows(benchmark::State& state, const std::vector<std::string>& args) {
    const auto frames = static_cast<double>(state.range(0));
    double peak = 0;
    double nanoseconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        peak = run_narvo_peak_mib(args);
        nanoseconds = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
        if (peak < 0) state.SkipWithError("narvo failed");
    }
    state.counters["peak_rss_mib"] = peak;
    state.counters["ns_per_frame"] = nanoseconds / frames;
}

void BM_StatsProgram(benchmark::State& state) {
    const auto& log = sized_blf(static_cast<std::size_t>(state.range(0)));
    run_program_rows(state, {"stats", "-l", log.string(), "-d", files().dbc.string()});
}

void BM_StatsProgramManyIdentifiers(benchmark::State& state) {
    const auto& log = sized_blf(static_cast<std::size_t>(state.range(0)), true);
    run_program_rows(state, {"stats", "-l", log.string(), "-d", files().dbc.string()});
}

void BM_ExportProgram(benchmark::State& state) {
    const auto& log = sized_blf(static_cast<std::size_t>(state.range(0)));
    run_program_rows(state, {"export", "-i", log.string(), "-o", files().asc.string()});
}

}  // namespace

BENCHMARK(BM_StatsProgram)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StatsProgramManyIdentifiers)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExportProgram)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExportBlfToAsc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StatsWithHundredMessageDbc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
