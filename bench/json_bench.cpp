// Reading and pretty-printing a project-sized JSON document.
#include "json/record.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

// About 80 MB (pretty-printed) of nested records, strings, integers, floats and arrays.
const std::string& project_sized_document() {
    // Built on the first call and kept for the rest of the run, so both benchmarks work on the
    // same text. Each calls this before its timed loop, which keeps the building out of the
    // measured time.
    static const std::string text = [] {
        narvo::json::Value root = narvo::json::Value::object();
        narvo::json::Value& rows = root.push_member("rows", narvo::json::Value::array());
        // One row is pushed per pass, so i stays equal to the array's size and ends at 250,000.
        for (int i = 0; rows.as_array().size() < 250000; ++i) {
            narvo::json::Value row = narvo::json::Value::object();
            row.push_member("name", fmt::format("Signal_{}_Engine_Speed", i));
            row.push_member("id", std::uint64_t(0x100 + i));
            row.push_member("factor", 0.125 * i);
            row.push_member("enabled", i % 2 == 0);
            narvo::json::Value bytes = narvo::json::Value::array();
            // The mask wraps the values at 256: row 254 holds 254, 255, 0, 1 and so on up to 5.
            for (int b = 0; b < 8; ++b) bytes.push(std::uint64_t((i + b) & 0xFF));
            row.push_member("bytes", std::move(bytes));
            // The quotes must be escaped in JSON, so writing and parsing both meet escapes in
            // every row. The full stop also ends the \xA9 escape, which would swallow a following
            // hex digit.
            row.push_member("note", "A reasonably long comment text with \"quotes\" and unicode \xC3\xA9.");
            rows.push(std::move(row));
        }
        return narvo::json::write_pretty(root);
    }();
    return text;
}

void BM_ParseProjectSizedDocument(benchmark::State& state) {
    const std::string& text = project_sized_document();
    for (auto _ : state) {
        auto value = narvo::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * text.size()));
    state.counters["document_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParseProjectSizedDocument)->Unit(benchmark::kMillisecond);

void BM_WritePrettyDocument(benchmark::State& state) {
    // Parsed once ahead of the loop, so only the writing is timed.
    auto value = narvo::json::parse(project_sized_document());
    for (auto _ : state) benchmark::DoNotOptimize(narvo::json::write_pretty(*value));
}
BENCHMARK(BM_WritePrettyDocument)->Unit(benchmark::kMillisecond);

}  // namespace
