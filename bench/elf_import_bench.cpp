// ELF/AXF symbol import on a gcc -g binary with 100,000 data symbols (scalars,
// arrays, one shared structure type), generated and compiled once into the
// temporary folder and kept.
//
// Counters (load and floor each once untimed first, then the median of their
// alternating runs; see side_by_side.hpp):
//   load_ms        load_elf_symbols, the file read included; slowest_load_ms that of the slowest run
//   floor_ms       reading the file, a libelf walk of its symbol table and a libdw walk of every DIE
//   times_floor    load time over floor time
//   load_cpu_ms, floor_cpu_ms  processor time of all threads, median; what a busy machine must find cores for
//   peak_rss_mb    the process's peak resident memory during the load
//   symbols, type_entries_resolved  symbols kept; DWARF type entries resolved
#include <benchmark/benchmark.h>

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <gelf.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "platform/read_file.hpp"
#include "cpu_clock.hpp"
#include "side_by_side.hpp"
#include "xcp/elf_import/dwarf_types.hpp"
#include "xcp/elf_import/elf_image.hpp"
#include "xcp/elf_import/elf_symbols.hpp"

namespace narvo {
namespace {

std::filesystem::path bench_binary() {
    const auto folder = std::filesystem::temp_directory_path() / "narvo-bench-elf";
    const auto binary = folder / "symbols100k";
    if (std::filesystem::exists(binary)) return binary;
    std::filesystem::create_directories(folder);
    std::ofstream source(folder / "symbols100k.c");
    source << "#include <stdint.h>\nstruct shared { uint16_t a; int32_t b[4]; float c; };\n";
    for (int i = 0; i < 100000; ++i) {
        switch (i % 4) {
            case 0: source << fmt::format("uint32_t scalar_{} = {};\n", i, i); break;
            case 1: source << fmt::format("int16_t array_{}[8] = {{{}}};\n", i, i % 100); break;
            case 2: source << fmt::format("struct shared object_{} = {{{}}};\n", i, i % 100); break;
            default: source << fmt::format("double value_{};\n", i); break;
        }
    }
    source << "int main(void) { return (int)scalar_0; }\n";
    source.close();
    const std::string command = fmt::format("gcc -g -O0 -o '{}' '{}'", binary.string(), (folder / "symbols100k.c").string());
    if (std::system(command.c_str()) != 0) return {};
    return binary;
}

std::uint64_t peak_rss_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

std::size_t floor_walk(const std::filesystem::path& path) {
    auto image = ElfImage::open(*platform::read_file_bytes(path, 1ULL << 30));
    std::size_t count = 0;
    Elf* elf = image->elf();
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr; section = elf_nextscn(elf, section)) {
        GElf_Shdr header;
        if (gelf_getshdr(section, &header) == nullptr || header.sh_type != SHT_SYMTAB) continue;
        Elf_Data* data = elf_getdata(section, nullptr);
        const std::size_t n = header.sh_entsize == 0 ? 0 : header.sh_size / header.sh_entsize;
        for (std::size_t i = 0; i < n; ++i) {
            GElf_Sym symbol;
            if (gelf_getsym(data, static_cast<int>(i), &symbol) != nullptr && elf_strptr(elf, header.sh_link, symbol.st_name)) ++count;
        }
    }
    Dwarf* dwarf = dwarf_begin_elf(elf, DWARF_C_READ, nullptr);
    Dwarf_Off offset = 0;
    Dwarf_Off next = 0;
    std::size_t header_size = 0;
    while (dwarf_nextcu(dwarf, offset, &next, &header_size, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die unit;
        if (dwarf_offdie(dwarf, offset + header_size, &unit) != nullptr) {
            std::vector<Dwarf_Die> stack = {unit};
            while (!stack.empty()) {
                Dwarf_Die die = stack.back();
                stack.pop_back();
                ++count;
                Dwarf_Attribute attr;
                if (dwarf_attr(&die, DW_AT_name, &attr) != nullptr) benchmark::DoNotOptimize(dwarf_formstring(&attr));
                Dwarf_Die child;
                if (dwarf_child(&die, &child) == 0) {
                    do stack.push_back(child);
                    while (dwarf_siblingof(&child, &child) == 0);
                }
            }
        }
        offset = next;
    }
    dwarf_end(dwarf);
    return count;
}

void BM_LoadElfSymbols(benchmark::State& state) {
    const auto binary = bench_binary();
    if (binary.empty()) {
        state.SkipWithError("gcc could not build the benchmark binary");
        return;
    }
    // Both once untimed: the file is then in the page cache for both.
    benchmark::DoNotOptimize(floor_walk(binary));
    benchmark::DoNotOptimize(load_elf_symbols(binary));
    std::vector<double> loads;
    std::vector<double> floors;
    std::vector<double> load_cpus;
    std::vector<double> floor_cpus;
    std::size_t symbols = 0;
    for (auto _ : state) {
        double cpu = bench::process_cpu_seconds();
        floors.push_back(bench::seconds_of([&] { benchmark::DoNotOptimize(floor_walk(binary)); }));
        floor_cpus.push_back(bench::process_cpu_seconds() - cpu);
        std::ofstream("/proc/self/clear_refs") << "5";
        std::expected<std::vector<XcpSymbol>, std::string> loaded;
        cpu = bench::process_cpu_seconds();
        loads.push_back(bench::seconds_of([&] { loaded = load_elf_symbols(binary); }));
        load_cpus.push_back(bench::process_cpu_seconds() - cpu);
        symbols = loaded ? loaded->size() : 0;
    }
    auto image = ElfImage::open(*platform::read_file_bytes(binary, 1ULL << 30));
    const auto types = match_dwarf_variables(image->elf(), {});
    const double load = bench::median(loads);
    const double floor = bench::median(floors);
    state.counters["load_ms"] = load * 1e3;
    state.counters["slowest_load_ms"] = *std::max_element(loads.begin(), loads.end()) * 1e3;
    state.counters["floor_ms"] = floor * 1e3;
    state.counters["times_floor"] = load / floor;
    state.counters["load_cpu_ms"] = bench::median(load_cpus) * 1e3;
    state.counters["floor_cpu_ms"] = bench::median(floor_cpus) * 1e3;
    state.counters["peak_rss_mb"] = static_cast<double>(peak_rss_bytes()) / 1e6;
    state.counters["symbols"] = static_cast<double>(symbols);
    state.counters["type_entries_resolved"] = types ? static_cast<double>(types->resolved_type_entries) : 0;
}
BENCHMARK(BM_LoadElfSymbols)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace narvo
