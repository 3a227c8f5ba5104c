// The command line end to end, in process: `narvo export` of a 1,000,000-frame
// BLF to ASC (load with its worker and spinner, then write), and `narvo stats`
// over 1,000,000 frames with a DBC of 100 messages (load the log and the DBC,
// decode, print). Prints frames/s.

#include "cli/dispatcher.hpp"
#include "logfile/export.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kFrames = 1'000'000;
constexpr std::uint32_t kMessages = 100;

std::filesystem::path bench_path(const std::string& name) {
    return std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-narvo-cli-bench-" + name);
}

// 100 message identifiers with eight bytes of changing data, on two buses.
std::vector<narvo::CanFrame> sample_frames() {
    std::vector<narvo::CanFrame> list;
    list.reserve(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        const std::uint8_t data[8] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
                                      static_cast<std::uint8_t>(i * 7), 0x10, static_cast<std::uint8_t>(i >> 4),
                                      0, 0xFF, static_cast<std::uint8_t>(i % 13)};
        auto frame = narvo::new_can_frame(0x100 + static_cast<std::uint32_t>(i % kMessages), data, 1 + i % 2);
        frame.timestamp_us = i * 250;
        list.push_back(std::move(frame));
    }
    return list;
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
        if (!narvo::export_frames_to_file(blf, sample_frames())) std::fprintf(stderr, "cannot write %s\n", blf.c_str());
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

}  // namespace

BENCHMARK(BM_ExportBlfToAsc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_StatsWithHundredMessageDbc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
