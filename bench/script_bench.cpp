// Beside each per-call and per-frame row, `over_loop` is its processor time per
// iteration over one run of a plain 256-round loop block, and
// `instructions_per_call` its instructions per iteration where they can be
// counted (valgrind --tool=callgrind counts them repeatably where not).
//
// The script engine's speed: frames offered to armed scripts (unnamed frames,
// the two CRC scripts, the Startup Check, with 100 idle 10 kB scripts beside
// them), single interpreter steps beside the same loops run by lua5.4, the longest a block with one 20,000-term
// line holds the execution lock, a block logging a 200,000-character literal against it, and a 1 ms timer whose lists must stay at
// their bounds (NARVO_SCRIPT_TIMER_SECONDS sets how long it runs; 3 s unless set), and the worst window update of
// scripts whose work lies around their statements beside a plain loop's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <fstream>
#include <thread>
#include <vector>

#include "script/interpreter.hpp"
#include "script/runtime.hpp"
#include "script/timer_worker_control.hpp"
#include "script/syntax_check.hpp"
#include "script/text.hpp"
#include "support/resident_memory.hpp"
#include "script/recording_host.hpp"  // tests/script
#include "row_cost.hpp"

namespace narvo {
namespace {

constexpr const char* kDbc = R"(VERSION ""

BU_: ECU

BO_ 256 EngineStatus: 8 ECU
 SG_ RPM : 0|16@1+ (1,0) [0|65535] "rpm" ECU
 SG_ Temp : 16|8@1+ (1,-40) [-40|215] "degC" ECU
 SG_ Load : 24|8@1+ (0.5,0) [0|100] "%" ECU

BO_ 512 Other: 8 ECU
 SG_ A : 0|8@1+ (1,0) [0|255] "" ECU
)";

DbcDatabaseMap engine_dbc() {
    auto parsed = parse_dbc_text(kDbc);
    return DbcDatabaseMap{{1, std::make_shared<const DbcDatabase>(*parsed, "engine.dbc", kDbc)}};
}

// Frames a window update offers the scripts in these benchmarks: far fewer
// than its step budget and its processor time hold, so none is skipped.
constexpr std::size_t kFramesPerUpdate = 64;

struct Fixture {
    ScriptEngine engine;
    test::RecordingHost host;
    std::size_t frames_in_update = 0;
    std::uint64_t skipped_frames = 0;

    explicit Fixture(std::size_t idle_scripts = 0) {
        host.databases = engine_dbc();
        for (auto& script : engine.workspace.scripts) script.enabled = script.running = true;
        for (std::size_t i = 0; i < idle_scripts; ++i) {
            ScriptItem idle;
            idle.name = "idle";
            idle.sections_known = true;
            std::string text;
            while (text.size() < 10'000) text += "on message 0x7FF {\n  log(\"never runs while idle\");\n}\n";
            idle.source_msg_sig = text;
            engine.workspace.scripts.push_back(std::move(idle));
        }
        reset_system_variable_store(engine.workspace);
        step_script_runtime(engine, host);
    }
    // The window's next update begins, as it does once a drawn frame: its
    // steps and its processor time start afresh. The frames the last one
    // skipped are counted.
    void next_update() {
        skipped_frames += engine.runtime.schedule.skipped_frames;
        step_script_runtime(engine, host);
        host.console.clear();  // the Console keeps its own bound
        host.transmitted.clear();
        frames_in_update = 0;
    }
    // Offers a frame within an update of kFramesPerUpdate frames.
    void offer(const CanFrame& frame) {
        if (frames_in_update == kFramesPerUpdate) next_update();
        ++frames_in_update;
        feed_frame_to_scripts(engine, host, frame);
    }
    // The steps one frame takes at the start of a fresh update.
    std::uint64_t steps_of_one_frame(const CanFrame& frame) {
        next_update();
        const std::uint64_t before = engine.runtime.schedule.update_steps_used;
        offer(frame);
        return engine.runtime.schedule.update_steps_used - before;
    }
    void keep_counters_low() {
        auto store = engine.workspace.cells->store.lock();
        (*store)["crc_eq_count"] = 0;
        (*store)["crc_func_count"] = 0;
    }
};

CanFrame frame(std::uint32_t id) { return new_can_frame(id, std::vector<std::uint8_t>{0xB8, 0x0B, 0x50, 0x20, 1, 2, 3, 4}, 1); }

// The processor seconds of one run of a plain loop block (256 rounds of one
// statement), the rows' common measure: the fastest of a few batches, taken once.
double plain_loop_seconds() {
    static const double seconds = [] {
        ScriptWorkspaceState workspace;
        const ScriptFunctionTable table;
        ScriptEventBlock block;
        for (const auto line : split_script_lines("let x = 0;\nfor i in 0..256 {\n  x += 1;\n}")) block.lines.emplace_back(line);
        const ScriptContextVariables context;
        constexpr int kRuns = 2'000;
        double best = 0.0;
        for (int batch = 0; batch < 5; ++batch) {
            const double start = bench::thread_cpu_seconds();
            for (int run = 0; run < kRuns; ++run) {
                benchmark::DoNotOptimize(run_script_event_block(workspace, 0, "loop", block, context, table).kind);
            }
            const double spent = (bench::thread_cpu_seconds() - start) / kRuns;
            if (batch == 0 || spent < best) best = spent;
        }
        return best;
    }();
    return seconds;
}

void BM_UnnamedFrames(benchmark::State& state) {
    // Measured before the fixture's first update starts its processor time.
    const double loop = plain_loop_seconds();
    Fixture f(static_cast<std::size_t>(state.range(0)));
    const CanFrame unnamed = frame(0x555);
    bench::RowCost cost;
    for (auto _ : state) feed_frame_to_scripts(f.engine, f.host, unnamed);
    cost.finish(state, "loop", loop);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnnamedFrames)->Arg(0)->Arg(100);

void BM_CrcScriptFrames(benchmark::State& state) {
    // Measured before the fixture's first update starts its processor time.
    const double loop = plain_loop_seconds();
    Fixture f(static_cast<std::size_t>(state.range(0)));
    f.engine.workspace.scripts[0].enabled = false;  // only the two CRC scripts
    step_script_runtime(f.engine, f.host);
    const CanFrame crc = frame(0x100);
    std::uint64_t frames = 0;
    bench::RowCost cost;
    for (auto _ : state) {
        if (frames++ % 8 == 0) f.keep_counters_low();
        f.offer(crc);
    }
    cost.finish(state, "loop", loop);
    f.next_update();
    state.SetItemsProcessed(state.iterations());
    state.counters["crc_frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["skipped_frames"] = static_cast<double>(f.skipped_frames);
    f.keep_counters_low();
    state.counters["steps_per_frame"] = static_cast<double>(f.steps_of_one_frame(crc));
    if (f.skipped_frames > 0) state.SkipWithError("an update had no room left for some frames");
    if (!f.engine.workspace.scripts[1].running || !f.engine.workspace.scripts[2].running) {
        state.SkipWithError("a CRC script stopped");
    }
}
BENCHMARK(BM_CrcScriptFrames)->Arg(0)->Arg(100);

void BM_StartupCheckFrames(benchmark::State& state) {
    // Measured before the fixture's first update starts its processor time.
    const double loop = plain_loop_seconds();
    Fixture f;
    f.engine.workspace.scripts[1].enabled = f.engine.workspace.scripts[2].enabled = false;
    step_script_runtime(f.engine, f.host);
    const CanFrame engine_frame = frame(0x100);
    std::uint64_t frames = 0;
    bench::RowCost cost;
    for (auto _ : state) {
        f.offer(engine_frame);
        if (++frames % 256 == 0) f.engine.workspace.runtime_log.clear();  // the Console takes its lines
    }
    cost.finish(state, "loop", loop);
    f.next_update();
    state.SetItemsProcessed(state.iterations());
    state.counters["skipped_frames"] = static_cast<double>(f.skipped_frames);
    state.counters["steps_per_frame"] = static_cast<double>(f.steps_of_one_frame(engine_frame));
    if (f.skipped_frames > 0) state.SkipWithError("an update had no room left for some frames");
}
BENCHMARK(BM_StartupCheckFrames);

// Nanoseconds one round of `body` takes inside a 256-round loop run by
// lua5.4, or nothing when lua5.4 cannot be run.
std::optional<double> lua_ns_per_round(const std::string& setup, const std::string& body) {
    const std::string program = setup +
                                " local t = os.clock() for r = 1, 4000 do local x = 0 for i = 0, 255 do " + body +
                                " end end io.write((os.clock() - t) * 1e9 / (4000 * 256))";
    FILE* lua = popen(("lua5.4 -e '" + program + "' 2>/dev/null").c_str(), "r");
    if (!lua) return std::nullopt;
    char text[64] = {};
    const std::size_t read = std::fread(text, 1, sizeof text - 1, lua);
    if (pclose(lua) != 0 || read == 0) return std::nullopt;
    return std::strtod(text, nullptr);
}

std::chrono::nanoseconds thread_cpu_time() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// One step is one statement line, one `for` round or one user-function call
// (with the expression terms it covers). `over_lua` names the counter of the
// time of one round of the block's 256-round loop over lua5.4's.
void run_block_per_step(benchmark::State& state, const char* body, const char* functions,
                        const char* over_lua = nullptr, const std::string& lua_setup = {},
                        const std::string& lua_body = {}) {
    ScriptWorkspaceState workspace;
    const ScriptFunctionTable table = collect_script_functions(functions);
    ScriptEventBlock block;
    for (const auto line : split_script_lines(body)) block.lines.emplace_back(line);
    const ScriptContextVariables context;
    std::uint64_t steps = 0;
    const double loop = plain_loop_seconds();
    bench::RowCost cost;
    // Thread CPU time over the whole loop, as lua5.4's os.clock() gives process
    // CPU time: the ratio holds on a loaded machine. (Reading it is a system
    // call, too slow to take around each run.)
    const auto start = thread_cpu_time();
    for (auto _ : state) {
        std::uint64_t used = 0;
        const auto outcome = run_script_event_block(workspace, 0, "bench", block, context, table, kScriptBlockStepBudget, &used);
        benchmark::DoNotOptimize(outcome.kind);
        steps += used;
    }
    const std::chrono::nanoseconds spent = thread_cpu_time() - start;
    cost.finish(state, "loop", loop);
    state.counters["ns_per_step"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["steps_per_run"] = static_cast<double>(steps) / static_cast<double>(state.iterations());
    if (!over_lua) return;
    const auto lua = lua_ns_per_round(lua_setup, lua_body);
    if (!lua || *lua <= 0.0) {
        state.SkipWithError("lua5.4 could not be run");
        return;
    }
    const double rounds = 256.0 * static_cast<double>(state.iterations());
    state.counters[over_lua] = std::chrono::duration<double, std::nano>(spent).count() / rounds / *lua;
}

void BM_ForRoundStep(benchmark::State& state) {
    run_block_per_step(state, "let x = 0;\nfor i in 0..256 {\n  x += 1;\n}", "", "loop_over_lua", "", "x = x + 1");
}
BENCHMARK(BM_ForRoundStep);

void BM_UserFunctionCall(benchmark::State& state) {
    run_block_per_step(state, "let x = 0;\nfor i in 0..256 {\n  x = f(x);\n}", "fn f(v) {\n  return v + 1;\n}",
                       "calls_over_lua", "local function f(v) return v + 1 end", "x = f(x)");
}
BENCHMARK(BM_UserFunctionCall);

// The longest one block can hold the window: the whole step budget of the costliest step.
void BM_WholeBudgetBlock(benchmark::State& state) {
    run_block_per_step(state, "let x = 0;\nfor a in 0..256 {\n  for b in 0..256 {\n    x = f(x);\n  }\n}",
                       "fn f(v) {\n  return v + 1;\n}");
}
BENCHMARK(BM_WholeBudgetBlock)->Unit(benchmark::kMillisecond);

// A block with one 20,000-term line inside a 256 x 256 loop: it holds the
// execution lock (and a window waiting for it) until the budget runs out.
void BM_LongLineBlockHoldsTheLock(benchmark::State& state) {
    std::string sum = "1";
    for (int i = 1; i < 20'000; ++i) sum += " + 1";
    const std::string source =
        "on timer 1ms {\n  let x = 0;\n  for a in 0..256 {\n    for b in 0..256 {\n      x = " + sum + ";\n    }\n  }\n}";
    const ScriptEventBlock block = collect_script_event_blocks(source).at(0);
    ScriptWorkspaceState workspace;
    const ScriptFunctionTable table;
    const ScriptContextVariables context;
    std::chrono::steady_clock::duration longest{};
    std::uint64_t used = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto outcome = run_script_event_block(workspace, 0, "bench", block, context, table, kScriptBlockStepBudget, &used);
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
        benchmark::DoNotOptimize(outcome.kind);
    }
    state.counters["longest_lock_hold_ms"] = std::chrono::duration<double, std::milli>(longest).count();
    state.counters["steps_per_run"] = static_cast<double>(used);
}
BENCHMARK(BM_LongLineBlockHoldsTheLock)->Unit(benchmark::kMillisecond);

// Text against terms: one line that logs a 200,000-character literal, one
// that asserts with it, and the 20,000-term line, each in the 256 x 256 loop
// of an `on message` block, run in turn until the budget stops each.
// `literal_over_terms` (and `assert_over_terms`) is the time the literal
// block holds the execution lock over the time the term block holds it.
void BM_LiteralLineOverTermLine(benchmark::State& state) {
    std::string sum = "1";
    for (int i = 1; i < 20'000; ++i) sum += " + 1";
    const std::string literal(200'000, 'L');
    const auto block_of = [](const std::string& line) {
        return collect_script_event_blocks("on message 0x100 {\n  let x = 0;\n  for a in 0..256 {\n    for b in 0..256 {\n      " +
                                           line + "\n    }\n  }\n}")
            .at(0);
    };
    const ScriptEventBlock terms = block_of("x = " + sum + ";");
    const ScriptEventBlock logged = block_of("log(\"" + literal + "\");");
    const ScriptEventBlock asserted = block_of("assert(x == 0, \"" + literal + "\");");
    ScriptWorkspaceState workspace;
    const ScriptFunctionTable table;
    const ScriptContextVariables context;
    const auto held = [&](const ScriptEventBlock& block) {
        const auto start = std::chrono::steady_clock::now();
        const auto outcome = run_script_event_block(workspace, 0, "bench", block, context, table);
        const auto spent = std::chrono::steady_clock::now() - start;
        benchmark::DoNotOptimize(outcome.kind);
        workspace.runtime_log.clear();  // the window's Console takes its lines
        workspace.console_queue.clear();
        return std::chrono::duration<double, std::milli>(spent).count();
    };
    double terms_ms = 0.0;
    double logged_ms = 0.0;
    double asserted_ms = 0.0;
    for (auto _ : state) {
        terms_ms += held(terms);
        logged_ms += held(logged);
        asserted_ms += held(asserted);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["terms_ms"] = terms_ms / runs;
    state.counters["literal_ms"] = logged_ms / runs;
    state.counters["literal_over_terms"] = logged_ms / terms_ms;
    state.counters["assert_over_terms"] = asserted_ms / terms_ms;
}
BENCHMARK(BM_LiteralLineOverTermLine)->Unit(benchmark::kMillisecond);

// One window update of 2,000 frames for each script whose work lies around
// its statements (64 signals decoded for a one-line signal block, 5,000
// empty blocks of the frame's message, 256 marked events a frame, two blocks
// of 25,000 lines in turn, 2,000 distinct `let` names, a 10 MB script name,
// reads of a 512-signal message, a CRC and a send_message over 64 bytes, an
// event marked with a text near the script size limit, the first update of a
// measurement's start of a script of 2,000 start blocks and the measurement's
// stop, which runs all of its 2,000 stop blocks) beside a plain loop that
// takes the same budget: `{case}_ms` is an update's time once the blocks were
// read, and `{case}_over_loop` that time over the plain loop's. Each update stops at its step budget, so none should
// stand far above the loop.
void BM_WorstUpdateBesideAPlainLoop(benchmark::State& state) {
    std::string dbc_text = "VERSION \"\"\n\nBU_: ECU\n\nBO_ 256 Wide: 8 ECU\n";
    for (int i = 0; i < 64; ++i) dbc_text += " SG_ Signal" + std::to_string(i) + " : " + std::to_string(i) + "|1@1+ (1,0) [0|1] \"\" ECU\n";
    const auto parsed = parse_dbc_text(dbc_text);
    const DbcDatabaseMap wide{{1, std::make_shared<const DbcDatabase>(*parsed, "wide.dbc", dbc_text)}};
    std::string widest_text = "VERSION \"\"\n\nBU_: ECU\n\nBO_ 512 Widest: 8 ECU\n";
    for (int i = 0; i < 512; ++i) {
        widest_text += " SG_ Bit" + std::to_string(i) + " : " + std::to_string(i % 64) + "|1@1+ (1,0) [0|1] \"\" ECU\n";
    }
    const auto widest_parsed = parse_dbc_text(widest_text);
    const DbcDatabaseMap widest{{1, std::make_shared<const DbcDatabase>(*widest_parsed, "widest.dbc", widest_text)}};
    const auto repeated = [](int count, const std::string& text) {
        std::string out;
        for (int i = 0; i < count; ++i) out += text;
        return out;
    };
    const std::string comments = repeated(25'000, "  // a note that is no statement\n");
    std::string lets;
    for (int i = 0; i < 2'000; ++i) lets += "  let v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    std::string sixty_four;
    for (int i = 0; i < 64; ++i) sixty_four += i == 0 ? "0x5A" : ", 0x5A";
    const auto lifecycle_blocks = [](const char* event) {
        std::string out;
        for (int i = 0; i < 2'000; ++i) out += std::string("on ") + event + " {\n  let n = 0;\n  for i in 0..128 {\n    n += 1;\n  }\n}\n";
        return out;
    };
    struct Case {
        const char* name;
        std::string source;
        std::vector<std::uint32_t> ids;
        std::string script_name = "load";
        std::size_t payload = 8;
        std::string start_stop;  // timed at the measurement's start and stop instead of frames
    };
    const std::vector<Case> cases = {
        {"loop", "on message 0x300 {\n  let n = 0;\n  for i in 0..256 {\n    n += 1;\n  }\n}\n", {0x300}, "load", 8, ""},
        {"signals", "on signal Wide.Signal0 {\n  let x = 1;\n}\n", {0x100}, "load", 8, ""},
        {"blocks", repeated(5'000, "on message 0x300 {\n}\n"), {0x300}, "load", 8, ""},
        {"marks", "on message 0x300 {\n  for i in 0..256 {\n    mark_event(m);\n  }\n}\n", {0x300}, "load", 8, ""},
        {"big_blocks", "on message 0x300 {\n" + comments + "}\non message 0x301 {\n" + comments + "}\n", {0x300, 0x301}, "load", 8, ""},
        {"lets", "on message 0x300 {\n" + lets + "}\n", {0x300}, "load", 8, ""},
        {"long_name", "on message 0x300 {\n  let x = 1;\n}\n", {0x300}, std::string(10'000'000, 'n'), 8, ""},
        {"wide_message", "on message 0x200 {\n  let x = 0;\n  for i in 0..256 {\n    x += Bit0 + Widest.Bit511;\n  }\n}\n", {0x200}, "load", 8, ""},
        {"crc64", "on message 0x300 {\n  let c = crc16(0, 64, 0x1021, 0xFFFF, 0, false, false);\n}\n", {0x300}, "load", 64, ""},
        {"send64", "on message 0x300 {\n  send_message(0x7FF, [" + sixty_four + "]);\n}\n", {0x300}, "load", 64, ""},
        {"start", "", {}, "load", 8, lifecycle_blocks("start")},
        {"stop", "", {}, "load", 8, lifecycle_blocks("stop")},
        // The worst update the generated table found: an event marked with a text near the script size limit.
        {"mark_near_limit", "on message 0x300 {\n  mark_event(\"" + std::string(kMaxScriptSourceBytes - 4096, 'x') + "\");\n}\n",
         {0x300}, "load", 8, ""},
    };
    std::vector<double> totals(cases.size(), 0.0);
    for (auto _ : state) {
        for (std::size_t c = 0; c < cases.size(); ++c) {
            ScriptEngine engine;
            engine.workspace = ScriptWorkspaceState{};
            ScriptItem item;
            item.name = cases[c].script_name;
            item.enabled = item.running = true;
            item.sections_known = true;
            item.source_msg_sig = cases[c].source;
            item.source_start_stop = cases[c].start_stop;
            engine.workspace.scripts = {item};
            reset_system_variable_store(engine.workspace);
            test::RecordingHost host;
            host.databases = cases[c].name == std::string("wide_message") ? widest : wide;
            if (!cases[c].start_stop.empty()) {
                // The first update of a measurement's start (start blocks) or
                // its stop (stop blocks), once a start and stop read them.
                const auto settle = [&] {
                    while (!engine.runtime.schedule.due.empty()) step_script_runtime(engine, host);
                };
                const bool start_case = cases[c].name == std::string("start");
                host.measuring_flag = true;
                step_script_runtime(engine, host);
                settle();
                stop_scripts_for_measurement_end(engine, host);
                host.measuring_flag = false;
                settle();
                host.measuring_flag = true;
                if (!start_case) {
                    step_script_runtime(engine, host);
                    settle();
                }
                const auto start = std::chrono::steady_clock::now();
                if (start_case) step_script_runtime(engine, host);
                else stop_scripts_for_measurement_end(engine, host);
                totals[c] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                continue;
            }
            step_script_runtime(engine, host);
            const std::vector<std::uint8_t> payload(cases[c].payload, 0x5A);
            const auto update = [&] {
                for (std::size_t i = 0; i < 2'000; ++i) {
                    const auto id = cases[c].ids[i % cases[c].ids.size()];
                    feed_frame_to_scripts(engine, host, new_can_frame(id, payload, 1));
                }
                end_script_frames(engine);
                step_script_runtime(engine, host);
                host.console.clear();
                engine.workspace.action_queue.clear();
            };
            update();  // the blocks are read
            update();
            const auto start = std::chrono::steady_clock::now();
            update();
            totals[c] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
    }
    const auto runs = static_cast<double>(state.iterations());
    for (std::size_t c = 0; c < cases.size(); ++c) {
        state.counters[std::string(cases[c].name) + "_ms"] = totals[c] / runs;
        if (c > 0) state.counters[std::string(cases[c].name) + "_over_loop"] = totals[c] / totals[0];
    }
}
BENCHMARK(BM_WorstUpdateBesideAPlainLoop)->Unit(benchmark::kMillisecond);

long resident_kb() { return static_cast<long>(narvo::test::resident_bytes() / 1024); }

void BM_OneMillisecondTimerStaysBounded(benchmark::State& state) {
    const char* seconds_text = std::getenv("NARVO_SCRIPT_TIMER_SECONDS");
    const int seconds = seconds_text ? std::atoi(seconds_text) : 3;
    for (auto _ : state) {
        ScriptEngine engine;
        engine.workspace = ScriptWorkspaceState{};
        engine.workspace.system_variables = {{"n", 0}};
        ScriptItem item;
        item.name = "fast";
        item.enabled = item.running = true;
        item.sections_known = true;
        item.source_timer = "on timer 1ms {\n  set_sysvar(\"n\", get_sysvar(\"n\") + 1);\n  log(get_sysvar(\"n\"));\n  send_message(0x1, [1]);\n}";
        engine.workspace.scripts = {item};
        reset_system_variable_store(engine.workspace);
        begin_script_measurement(engine.workspace, ScriptClock::now());
        test::RecordingHost host;
        auto [tx, tx_receiver] = unbounded_channel<TxWorkerCommand>();
        host.sender = tx;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        long peak = 0;
        std::size_t tx_frames = 0;
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            step_script_runtime(engine, host);
            while (tx_receiver.try_recv()) ++tx_frames;  // the TX worker's part
            host.console.clear();                          // the Console keeps its own bound
            peak = std::max(peak, resident_kb());
        }
        stop_script_worker(engine.runtime.worker);
        state.counters["ticks"] = copy_system_variables(engine.workspace).at("n");
        state.counters["tx_frames"] = static_cast<double>(tx_frames);
        state.counters["runtime_log"] = static_cast<double>(engine.workspace.runtime_log.size());
        state.counters["history"] = static_cast<double>(host.samples.find(SystemVariableId{"n"})->size());
        state.counters["peak_rss_kb"] = static_cast<double>(peak);
    }
}
BENCHMARK(BM_OneMillisecondTimerStaysBounded)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace narvo
