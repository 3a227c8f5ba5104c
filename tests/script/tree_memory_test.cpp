// What reading script text into trees costs and keeps: a reading is charged
// as it goes, so a long one stops at the processor-time bound where it is and
// is dropped, and the trees the caches keep stay within their bound in memory
// however much text the armed scripts hold.

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "script/blocks.hpp"
#include "script/interpreter.hpp"
#include "script/syntax_check.hpp"
#include "script/tree_memory.hpp"
#include "script/work_meter.hpp"
#include "script_test_support.hpp"
#include "support/allocation_counter.hpp"

namespace narvo {
namespace {

// A processor clock that moves 1 ms each time it is read, and its readings.
std::chrono::nanoseconds reading_clock_now{};
int reading_clock_reads = 0;
std::chrono::nanoseconds reading_moving_clock() {
    ++reading_clock_reads;
    reading_clock_now += std::chrono::milliseconds(1);
    return reading_clock_now;
}

// A flat sum of about `size` bytes that reads `salt`: "0+0+...+salt".
std::string flat_sum(std::size_t size, int salt) {
    std::string text;
    text.reserve(size + 16);
    while (text.size() + 16 < size) text += "0+";
    return text + std::to_string(salt);
}

TEST(ScriptTreeMemory, AFlatExpressionsReadingStopsAtTheTimeBoundAndIsDropped) {
    auto workspace = test::workspace_with();
    const ScriptFunctionTable functions;
    const ScriptContextVariables context;
    const ScriptEventBlock block{{}, {"let x = " + flat_sum(390'000, 7) + ";"}, 1};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        reading_clock_now = {};
        reading_clock_reads = 0;
        const ScriptTimeLimit limit{reading_moving_clock, std::chrono::milliseconds(50)};
        const std::uint64_t read_before = script_work_meter.read;
        std::uint64_t steps = 0;
        bool timed_out = false;
        const ScriptBlockOutcome outcome = run_script_event_block(workspace, 0, "test", block, context, functions,
                                                                  kScriptBlockStepBudget, &steps, nullptr, &limit, &timed_out);
        EXPECT_TRUE(timed_out);
        EXPECT_EQ(outcome.text, "script processor time bound exceeded (50 ms) at line 1");
        // The clock was read every kScriptStepsPerClockCheck steps of the reading until it passed the bound ...
        EXPECT_EQ(reading_clock_reads, 50);
        const std::uint64_t finding = script_character_steps(block.lines[0].size());  // the line read again to find its tree
        EXPECT_LE(steps, finding + 51 * kScriptStepsPerClockCheck);
        // ... and the reading stopped there, a seventh of the text in: the next run reads it again.
        const std::uint64_t read = script_work_meter.read - read_before;
        EXPECT_LE(read, 51 * kScriptStepsPerClockCheck * kScriptCharactersPerReadStep);
        EXPECT_GE(read, 49 * kScriptStepsPerClockCheck * kScriptCharactersPerReadStep);
    }
}

// Ten scripts of 1 MiB each, every block a distinct expression of 16 kB: run
// one after another as the window runs them, the trees they leave behind
// stay within the caches' bound, counted by the bytes the allocator holds.
TEST(ScriptTreeMemory, TenScriptsOfAMebibyteKeepTheirTreesWithinTheBound) {
    constexpr std::size_t kScripts = 10;
    constexpr std::size_t kExpressionBytes = 16 << 10;
    auto workspace = test::workspace_with();
    const ScriptFunctionTable functions;
    const ScriptContextVariables context;
    std::vector<std::vector<ScriptEventBlock>> scripts;
    for (std::size_t s = 0; s < kScripts; ++s) {
        std::string source;
        for (int b = 0; source.size() + kExpressionBytes + 64 < kMaxScriptSourceBytes; ++b) {
            source += fmt::format("on message 0x1 {{\n  let a = {};\n}}\n", flat_sum(kExpressionBytes, static_cast<int>(s) * 1000 + b));
        }
        ASSERT_FALSE(check_script_syntax(source, {}));
        scripts.push_back(collect_script_event_blocks(source));
    }
    // What the trees may hold past the bound: the estimate's slack for the
    // allocator's own sizes, and the trees of the block running.
    constexpr long long kHeldBound = kScriptTreeBytesBound * 5 / 4 + (8 << 20);
    const long long before = test::bytes_held_on_this_thread();
    long long most = 0;
    std::size_t runs = 0;
    for (std::size_t s = 0; s < kScripts; ++s) {
        for (const ScriptEventBlock& block : scripts[s]) {
            const ScriptBlockOutcome outcome = run_script_event_block(workspace, s, "script", block, context, functions);
            ASSERT_EQ(outcome.kind, ScriptOutcomeKind::Completed) << outcome.text;
            const long long held = test::bytes_held_on_this_thread() - before;
            most = std::max(most, held);
            ASSERT_LE(held, kHeldBound) << "after " << runs << " blocks of script " << s;
            ASSERT_LE(script_tree_bytes, kScriptTreeBytesBound + (4 << 20));
            ++runs;
        }
    }
    // The first script's blocks again: their trees were dropped, so they are read again.
    const std::uint64_t read_before = script_work_meter.read;
    for (const ScriptEventBlock& block : scripts[0]) {
        ASSERT_EQ(run_script_event_block(workspace, 0, "script", block, context, functions).kind, ScriptOutcomeKind::Completed);
    }
    EXPECT_GE(script_work_meter.read - read_before, scripts[0].size() * (kExpressionBytes - 32));
    std::printf("%zu blocks of 10 scripts of 1 MiB: the trees held at most %.1f MiB (bound %.1f MiB)\n", runs,
                static_cast<double>(most) / (1 << 20), static_cast<double>(kScriptTreeBytesBound) / (1 << 20));
}

}  // namespace
}  // namespace narvo
