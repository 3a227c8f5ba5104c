// A2L reading and writing on a generated file of about 100 MB (250,000
// MEASUREMENT and 100,000 CHARACTERISTIC blocks with IF_DATA, COMPU_METHODs,
// RECORD_LAYOUTs and annotations), in UTF-8, UTF-16LE and ISO-8859-1. The file
// is generated once into the temporary folder and kept.
//
// Counters (parse and floor each once untimed first, then the median of their
// alternating runs; see side_by_side.hpp):
//   mb_per_s          parse_a2l throughput; slowest_mb_per_s that of the slowest run
//   floor_mb_per_s    reading the same file and counting its whitespace-separated words
//   times_floor       parse time over floor time
//   peak_rss_x_file   the process's peak resident memory during the parse over the file's size
//   write: write_a2l of 100,000 variables, MB per second (median and slowest of its runs)
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "platform/read_file.hpp"
#include "side_by_side.hpp"
#include "xcp/a2l/parser.hpp"
#include "xcp/a2l/writer.hpp"

namespace narvo {
namespace {

std::filesystem::path cache_folder() {
    auto folder = std::filesystem::temp_directory_path() / "narvo-bench-a2l";
    std::filesystem::create_directories(folder);
    return folder;
}

std::string generated_utf8() {
    std::string out = "ASAP2_VERSION 1 71\n/begin PROJECT P \"bench\"\n/begin MODULE M \"NARVO_SESSION:name=Bench;bus=1;cro=0x7E0;dto=0x7E8;mode=CAN;timeout=500\"\n";
    for (int i = 0; i < 200; ++i) {
        out += fmt::format("/begin COMPU_METHOD CM{} \"conversion {}\" LINEAR \"%8.3\" \"unit\xC2\xB0{}\" COEFFS_LINEAR 1 0 /end COMPU_METHOD\n", i, i, i);
        out += fmt::format("/begin RECORD_LAYOUT RL{} FNC_VALUES 1 SWORD ROW_DIR DIRECT /end RECORD_LAYOUT\n", i);
    }
    for (int i = 0; i < 250000; ++i) {
        out += fmt::format(
            "/begin MEASUREMENT m_{} \"measured value {} of the engine\" UWORD CM{} 0 0 0 65535\n"
            "  ECU_ADDRESS 0x{:X}\n  /begin IF_DATA XCP /begin DAQ_EVENT FIXED_EVENT_LIST EVENT 0x1 /end DAQ_EVENT /end IF_DATA\n"
            "  /begin ANNOTATION ANNOTATION_LABEL \"s\" /begin ANNOTATION_TEXT \"NARVO_VARIABLE:enabled=1;event=10ms;event_id=1;datatype=U16;elements=\" /end ANNOTATION_TEXT /end ANNOTATION\n"
            "/end MEASUREMENT\n",
            i, i, i % 200, 0x100000 + 2 * i);
    }
    for (int i = 0; i < 100000; ++i) {
        out += fmt::format(
            "/begin CHARACTERISTIC c_{} \"parameter {} // of the controller\" VAL_BLK 0x{:X} RL{} 0 CM{} -100 100\n"
            "  NUMBER 4 /* four values */ PHYS_UNIT \"Nm\" /begin IF_DATA XCP LINK_MAP \"c\" 0x0 0x0 /end IF_DATA\n"
            "/end CHARACTERISTIC\n",
            i, i, 0x800000 + 8 * i, i % 200, i % 200);
    }
    out += "/end MODULE\n/end PROJECT\n";
    return out;
}

std::string as_utf16le(const std::string& utf8) {
    std::string out = "\xFF\xFE";
    out.reserve(utf8.size() * 2 + 2);
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        auto c = static_cast<unsigned char>(utf8[i]);
        std::uint32_t code = c;
        if (c == 0xC2) code = static_cast<unsigned char>(utf8[++i]);  // the generated text holds only U+00B0 beyond ASCII
        out.push_back(static_cast<char>(code & 0xFF));
        out.push_back(static_cast<char>(code >> 8));
    }
    return out;
}

std::string as_latin1(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if (static_cast<unsigned char>(utf8[i]) == 0xC2) ++i;
        out.push_back(utf8[i]);
    }
    return out;
}

std::filesystem::path file_for(int encoding) {
    static const char* names[] = {"bench-utf8.a2l", "bench-utf16le.a2l", "bench-latin1.a2l"};
    const auto path = cache_folder() / names[encoding];
    if (!std::filesystem::exists(path)) {
        const std::string utf8 = generated_utf8();
        const std::string bytes = encoding == 0 ? utf8 : encoding == 1 ? as_utf16le(utf8) : as_latin1(utf8);
        std::ofstream(path, std::ios::binary) << bytes;
    }
    return path;
}

std::uint64_t peak_rss_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Reading the file and counting its whitespace-separated words.
void floor_work(const std::filesystem::path& path) {
    const auto bytes = platform::read_file_bytes(path, 1ULL << 30);
    std::size_t words = 0;
    bool in_word = false;
    for (const char c : *bytes) {
        const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\0';
        if (!blank && !in_word) ++words;
        in_word = !blank;
    }
    benchmark::DoNotOptimize(words);
}

void BM_ParseA2l(benchmark::State& state) {
    const auto path = file_for(static_cast<int>(state.range(0)));
    const double size = static_cast<double>(std::filesystem::file_size(path));
    // Both once untimed: the file is then in the page cache for both.
    floor_work(path);
    benchmark::DoNotOptimize(parse_a2l(path));
    std::vector<double> parses;
    std::vector<double> floors;
    double peak = 0;
    std::size_t variables = 0;
    for (auto _ : state) {
        floors.push_back(bench::seconds_of([&] { floor_work(path); }));
        reset_peak_rss();
        const std::uint64_t rss_before = peak_rss_bytes();
        std::expected<A2lDefinition, std::string> definition;
        parses.push_back(bench::seconds_of([&] { definition = parse_a2l(path); }));
        peak = std::max(peak, static_cast<double>(peak_rss_bytes() - std::min(rss_before, peak_rss_bytes())));
        variables = definition ? definition->variables.size() : 0;
    }
    const double parse = bench::median(parses);
    const double floor = bench::median(floors);
    state.counters["file_mb"] = size / 1e6;
    state.counters["variables"] = static_cast<double>(variables);
    state.counters["mb_per_s"] = size / parse / 1e6;
    state.counters["slowest_mb_per_s"] = size / *std::max_element(parses.begin(), parses.end()) / 1e6;
    state.counters["floor_mb_per_s"] = size / floor / 1e6;
    state.counters["times_floor"] = parse / floor;
    state.counters["peak_rss_x_file"] = peak / size;
}
BENCHMARK(BM_ParseA2l)->Arg(0)->Arg(1)->Arg(2)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteA2l(benchmark::State& state) {
    XcpSession session;
    session.name = "Bench";
    session.transport = XcpTransportConfig{1, 0x7E0, 0x7E8, XcpTransportMode::Classic, 8, 8, 500};
    for (int i = 0; i < 100000; ++i) {
        XcpVariable v;
        v.symbol = XcpSymbol{"", fmt::format("variable_{}", i), 0x100000u + 4u * static_cast<unsigned>(i), XcpDataType::U32, 8,
                             i % 2 == 0, {}};
        v.role = i % 2 == 0 ? XcpVariableRole::Parameter : XcpVariableRole::Measurement;
        v.enabled = true;
        v.metadata = XcpA2lMetadata{"rpm", "engine speed"};
        v.array_elements = {XcpArrayElement{1, XcpVariableRole::Measurement, XcpEventRate::ms10(), {}, {}, {}, {}}};
        session.variables.push_back(std::move(v));
    }
    const auto path = cache_folder() / "written.a2l";
    if (!write_a2l(path, session)) state.SkipWithError("write failed");  // untimed, as the runs after it replace a file
    std::vector<double> runs;
    for (auto _ : state) {
        runs.push_back(bench::seconds_of([&] {
            if (!write_a2l(path, session)) state.SkipWithError("write failed");
        }));
    }
    const double bytes = static_cast<double>(std::filesystem::file_size(path));
    state.counters["file_mb"] = bytes / 1e6;
    state.counters["mb_per_s"] = bytes / bench::median(runs) / 1e6;
    state.counters["slowest_mb_per_s"] = bytes / *std::max_element(runs.begin(), runs.end()) / 1e6;
}
BENCHMARK(BM_WriteA2l)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace narvo
