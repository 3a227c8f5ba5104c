#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "base/quoted_name.hpp"
#include "recording_host.hpp"
#include "script/timer_worker_control.hpp"
#include "script_test_support.hpp"
#include "script/builtins.hpp"
#include "script/interpreter.hpp"
#include "script/step_costs.hpp"
#include "script/section_lines.hpp"
#include "script/controls.hpp"
#include "base/line_cut.hpp"
#include "script/stored_form.hpp"
#include "script/syntax_check.hpp"
#include "base/digit_groups.hpp"
#include "support/allocation_counter.hpp"

namespace narvo {
namespace {

using test::RecordingHost;

constexpr const char* kEngineDbc = R"(VERSION ""

BU_: ECU

BO_ 256 EngineStatus: 8 ECU
 SG_ RPM : 0|16@1+ (1,0) [0|65535] "rpm" ECU
 SG_ Temp : 16|8@1+ (1,-40) [-40|215] "degC" ECU

BO_ 512 Muxed: 8 ECU
 SG_ Mode M : 0|8@1+ (1,0) [0|255] "" ECU
 SG_ A m0 : 8|8@1+ (1,0) [0|255] "" ECU
 SG_ B m1 : 8|8@1+ (1,0) [0|255] "" ECU
)";

DbcDatabaseMap engine_dbc() {
    auto parsed = parse_dbc_text(kEngineDbc);
    EXPECT_TRUE(parsed) << parsed.error();
    return DbcDatabaseMap{{1, std::make_shared<const DbcDatabase>(*parsed, "engine.dbc", kEngineDbc)}};
}

ScriptItem armed(std::string name, std::string source) {
    ScriptItem item;
    item.name = std::move(name);
    item.enabled = true;
    item.running = true;
    item.source_msg_sig = std::move(source);
    item.sections_known = true;
    item.sync_sections();
    return item;
}

ScriptEngine engine_with(std::vector<ScriptItem> scripts, std::vector<SystemVariable> variables = {}) {
    ScriptEngine engine;
    // Steps are these tests' measure, save where a test moves the clock.
    engine.runtime.schedule.clock = test::still_processor_clock;
    engine.workspace = ScriptWorkspaceState{};
    engine.workspace.scripts = std::move(scripts);
    engine.workspace.system_variables = std::move(variables);
    reset_system_variable_store(engine.workspace);
    return engine;
}

CanFrame frame(std::uint32_t id, std::vector<std::uint8_t> bytes, std::uint32_t bus = 1, bool rx = true) {
    CanFrame f = new_can_frame(id, bytes, bus);
    f.is_rx = rx;
    return f;
}

// CRC-8/SAE-J1850 of the payloads by python3-crcmod (init 0xFF xor 0xFF: its initCrc is 0x00).
std::vector<unsigned> crcmod_j1850(const std::vector<std::vector<std::uint8_t>>& payloads) {
    std::string list;
    for (const auto& payload : payloads) {
        std::string hex;
        for (const auto byte : payload) hex += fmt::format("{:02x}", byte);
        list += fmt::format("'{}',", hex);
    }
    const std::string command = fmt::format(
        "/usr/bin/python3 -c \"import crcmod\nf = crcmod.mkCrcFun(0x11D, initCrc=0x00, rev=False, xorOut=0xFF)\n"
        "for h in [{}]: print(f(bytes.fromhex(h)))\"",
        list);
    std::vector<unsigned> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    unsigned value = 0;
    while (std::fscanf(pipe, "%u", &value) == 1) out.push_back(value);
    pclose(pipe);
    return out;
}

bool crcmod_available() { return std::system("/usr/bin/python3 -c 'import crcmod' >/dev/null 2>&1") == 0; }

TEST(ScriptCrc, KernelsMatchCrcmodOverRandomInputs) {
    if (!crcmod_available()) GTEST_SKIP() << "python3-crcmod is not installed";
    std::mt19937 random(7);
    std::vector<std::vector<std::uint8_t>> payloads;
    for (int i = 0; i < 200; ++i) {
        std::vector<std::uint8_t> payload(random() % 65);
        for (auto& byte : payload) byte = static_cast<std::uint8_t>(random());
        payloads.push_back(std::move(payload));
    }
    const auto expected = crcmod_j1850(payloads);
    ASSERT_EQ(expected.size(), payloads.size());
    // CRC-16/CCITT-FALSE and a reflected CRC-8 too.
    std::string list;
    for (const auto& payload : payloads) {
        std::string hex;
        for (const auto byte : payload) hex += fmt::format("{:02x}", byte);
        list += fmt::format("'{}',", hex);
    }
    const std::string command = fmt::format(
        "/usr/bin/python3 -c \"import crcmod\na = crcmod.mkCrcFun(0x11021, initCrc=0xFFFF, rev=False, xorOut=0)\n"
        "b = crcmod.mkCrcFun(0x131, initCrc=0x00, rev=True, xorOut=0)\n"
        "for h in [{}]: print(a(bytes.fromhex(h)), b(bytes.fromhex(h)))\"",
        list);
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        unsigned crc16 = 0;
        unsigned maxim = 0;
        ASSERT_EQ(std::fscanf(pipe, "%u %u", &crc16, &maxim), 2);
        EXPECT_EQ(compute_script_crc8(payloads[i], 0x1D, 0xFF, 0xFF, false, false), expected[i]);
        EXPECT_EQ(compute_script_crc16(payloads[i], 0x1021, 0xFFFF, 0, false, false), crc16);
        EXPECT_EQ(compute_script_crc8(payloads[i], 0x31, 0, 0, true, true), maxim);
    }
    pclose(pipe);
}

TEST(ScriptRuntime, BuiltInCrcScriptsAgree) {
    if (!crcmod_available()) GTEST_SKIP() << "python3-crcmod is not installed";
    ScriptEngine engine;
    auto& scripts = engine.workspace.scripts;
    scripts[1].enabled = scripts[1].running = true;
    scripts[2].enabled = scripts[2].running = true;
    RecordingHost host;
    reset_system_variable_store(engine.workspace);
    begin_script_measurement(engine.workspace, ScriptClock::now());
    step_script_runtime(engine, host);
    EXPECT_TRUE(scripts[1].active);
    std::mt19937 random(3);
    std::vector<std::vector<std::uint8_t>> payloads;
    for (int i = 0; i < 11; ++i) {
        std::vector<std::uint8_t> payload(8);
        for (auto& byte : payload) byte = static_cast<std::uint8_t>(random());
        payloads.push_back(payload);
        feed_frame_to_scripts(engine, host, frame(0x100, payload));
        feed_frame_to_scripts(engine, host, frame(0x100, payload, 2));  // another bus: not handled
        step_script_runtime(engine, host);
    }
    const auto values = copy_system_variables(engine.workspace);
    const auto expected = crcmod_j1850({payloads[9]});
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_EQ(values.at("crc_eq_val"), expected[0]);
    EXPECT_EQ(values.at("crc_func_val"), expected[0]);
    EXPECT_EQ(values.at("crc_eq_count"), 11);
    EXPECT_EQ(values.at("crc_func_count"), 11);
    EXPECT_FALSE(scripts[1].running);
    EXPECT_FALSE(scripts[2].active);
    EXPECT_EQ(engine.workspace.status_text, "crc_func stopped.");
    EXPECT_EQ(host.console, (std::vector<std::string>{"#1 [crc_equation] Script stopped by stop;",
                                                      "#1 [crc_func] Script stopped by stop;"}));
    const auto* history = host.samples.find(SystemVariableId{"crc_func_count"});
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->size(), 12u);  // the seed at time 0, then one write per frame
    EXPECT_EQ((*history)[0].timestamp_us, 0u);
}

TEST(ScriptRuntime, StartupCheckLinesInOrder) {
    ScriptEngine engine;
    RecordingHost host;
    host.databases = engine_dbc();
    engine.workspace.scripts[0].running = true;
    step_script_runtime(engine, host);
    feed_frame_to_scripts(engine, host, frame(0x100, {0xE8, 0x03, 0, 0, 0, 0, 0, 0}));  // 1000 rpm
    feed_frame_to_scripts(engine, host, frame(0x100, {0x40, 0x1F, 0, 0, 0, 0, 0, 0}));  // 8000 rpm
    step_script_runtime(engine, host);
    host.measuring_flag = false;
    step_script_runtime(engine, host);
    EXPECT_EQ(host.console, (std::vector<std::string>{
                                "#1 [Startup Check] Narvo script started",
                                "#1 [Startup Check] RPM range ok",
                                "#1 [Startup Check] RPM over limit",
                                "#1 [Startup Check] RPM crossed 3000",
                                "#1 [Startup Check] marked: RPM crossed 3000",
                                "#1 [Startup Check] Narvo script stopped",
                            }));
    std::vector<ScriptLogKind> kinds;
    for (const auto& entry : engine.workspace.runtime_log) kinds.push_back(entry.kind);
    EXPECT_EQ(kinds, (std::vector<ScriptLogKind>{ScriptLogKind::Info, ScriptLogKind::Pass, ScriptLogKind::Fail,
                                                 ScriptLogKind::Event, ScriptLogKind::Event, ScriptLogKind::Info}));
}

TEST(ScriptRuntime, MessageSignalAndErrorDispatch) {
    auto engine = engine_with({armed("a",
                                     "on message bus 2 0x100 {\n  log(\"bus2\");\n}\n"
                                     "on message rx 0x100 {\n  log(\"rx\");\n}\n"
                                     "on message tx 0x100 {\n  log(\"tx\");\n}\n"
                                     "on error bus 3 {\n  log(\"error3\");\n}\n"
                                     "on error {\n  log(\"error\");\n}\n"
                                     "on signal EngineStatus.Temp {\n  log(Temp);\n}\n"
                                     "on signal Muxed.B {\n  log(\"B\");\n}\n"
                                     "on signal Muxed.A {\n  log(\"A\");\n}\n")});
    RecordingHost host;
    host.databases = engine_dbc();
    step_script_runtime(engine, host);
    feed_frame_to_scripts(engine, host, frame(0x100, {0, 0, 60}, 1, true));
    feed_frame_to_scripts(engine, host, frame(0x100, {}, 2, false));
    CanFrame error = frame(0x100, {}, 3);
    error.is_error = true;
    feed_frame_to_scripts(engine, host, error);
    feed_frame_to_scripts(engine, host, frame(0x200, {1, 5}));  // mode 1: only B is active
    EXPECT_EQ(test::log_texts(engine.workspace), (std::vector<std::string>{"rx", "20", "bus2", "tx", "error3", "error", "B"}));
}

TEST(ScriptRuntime, OutcomesDisarm) {
    auto engine = engine_with({armed("stopper", "on message 0x1 {\n  send_message(0x5);\n  stop;\n}\non message 0x1 {\n  log(\"never\");\n}"),
                               armed("aborter", "on message 0x1 {\n  send_message(0x6);\n  abort(\"why\");\n}"),
                               armed("failer", "on message 0x1 {\n  log(1 / 0);\n}")});
    RecordingHost host;
    step_script_runtime(engine, host);
    feed_frame_to_scripts(engine, host, frame(0x1, {}));
    EXPECT_EQ(engine.workspace.action_queue.size(), 1u);  // the aborted script's action is gone
    EXPECT_EQ(engine.workspace.status_text, "failer runtime error: division by zero in script expression");
    step_script_runtime(engine, host);
    ASSERT_EQ(host.transmitted.size(), 1u);
    EXPECT_EQ(host.transmitted[0].id, 0x5u);
    for (const auto& script : engine.workspace.scripts) EXPECT_FALSE(script.running || script.active) << script.name;
    EXPECT_EQ(test::log_texts(engine.workspace),
              (std::vector<std::string>{"Script stopped by stop;", "Script aborted: why",
                                        "Runtime error: division by zero in script expression",
                                        "TX 0x005 Ch 1 [00 00 00 00 00 00 00 00]"}));
}

// Two scripts of one name are two scripts: one that ends early drops the
// actions it queued and not the other's, and each line bears its own run's
// number, an executed action's line that of the run that queued it.
TEST(ScriptRuntime, TwoScriptsOfOneNameKeepTheirOwnActionsAndRunNumbers) {
    for (const char* ending : {"abort(\"why\");", "log(1 / 0);"}) {
        SCOPED_TRACE(ending);
        auto engine = engine_with({armed("twin", "on message 0x1 {\n  send_message(0x5);\n  log(\"first\");\n}"),
                                   armed("twin", std::string("on message 0x1 {\n  send_message(0x6);\n  log(\"second\");\n  ") +
                                                     ending + "\n}")});
        RecordingHost host;
        step_script_runtime(engine, host);
        engine.workspace.scripts[0].run_number = 3;
        engine.workspace.scripts[1].run_number = 5;
        feed_frame_to_scripts(engine, host, frame(0x1, {}));
        engine.workspace.scripts[0].run_number = 4;  // a later run's number goes to no line of this one
        step_script_runtime(engine, host);
        ASSERT_EQ(host.transmitted.size(), 1u);
        EXPECT_EQ(host.transmitted[0].id, 0x5u);
        EXPECT_TRUE(engine.workspace.scripts[0].running);
        std::vector<std::pair<std::string, std::uint64_t>> lines;
        for (const ScriptLogEntry& entry : engine.workspace.runtime_log) lines.emplace_back(entry.message.substr(0, 8), entry.run_number);
        EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::uint64_t>>{
                             {"first", 3}, {"second", 5}, {std::string(ending).starts_with("abort") ? "Script a" : "Runtime ", 5}, {"TX 0x005", 3}}));
    }
}

// The workspace's status line names the script and how its run ended.
TEST(ScriptRuntime, OutcomesNameTheScriptInTheStatusLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"stop;", "ender stopped."},
        {"abort(\"why\");", "ender aborted: why"},
        {"log(1 / 0);", "ender runtime error: division by zero in script expression"},
    };
    for (const auto& [statement, status] : cases) {
        auto engine = engine_with({armed("ender", std::string("on message 0x1 {\n  ") + statement + "\n}")});
        RecordingHost host;
        step_script_runtime(engine, host);
        feed_frame_to_scripts(engine, host, frame(0x1, {}));
        EXPECT_EQ(engine.workspace.status_text, status) << statement;
    }
}

// A long abort text, an unknown name and a script's long name are quoted cut
// in the status line, which the window draws every frame.
TEST(ScriptRuntime, TheStatusLineQuotesLongTextsCut) {
    const std::string huge(900'000, 'n');
    // An expression is charged by its characters: a name that fits the budget.
    const std::string variable(100'000, 'v');
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"ender", "abort(\"" + huge + "\");", "ender aborted: " + quoted_name(huge)},
        {"ender", "log(" + variable + ");", "ender runtime error: unknown variable '" + quoted_name(variable) + "'"},
        {"ender", "set_sysvar(\"" + huge + "\", 1);", "ender runtime error: unknown system variable '" + quoted_name(huge) + "'"},
        {huge, "stop;", quoted_name(huge) + " stopped."},
    };
    for (const auto& [name, statement, status] : cases) {
        auto engine = engine_with({armed(name, "on message 0x1 {\n  " + statement + "\n}")});
        RecordingHost host;
        step_script_runtime(engine, host);
        feed_frame_to_scripts(engine, host, frame(0x1, {}));
        EXPECT_EQ(engine.workspace.status_text, status) << statement.substr(0, 40);
    }
}

TEST(ScriptRuntime, UpdateBudgetSkipsFrames) {
    auto engine = engine_with({armed("busy", "on message 0x1 {\n  let n = 0;\n  for i in 0..256 {\n    n += 1;\n  }\n}")});
    RecordingHost host;
    step_script_runtime(engine, host);
    for (int i = 0; i < 600; ++i) feed_frame_to_scripts(engine, host, frame(0x1, {}));
    step_script_runtime(engine, host);
    ASSERT_FALSE(host.console.empty());
    // 514 steps a run, 17 for offering the frame and walking to the block: 471 frames fit.
    EXPECT_EQ(host.console.back(), "Scripts skipped 129 frame(s) of busy: step budget of this update used up");
    EXPECT_TRUE(engine.workspace.scripts[0].running);
}

TEST(ScriptRuntime, BudgetErrorNamesTheScriptAndTheLine) {
    std::string sum = "1";
    for (int i = 1; i < 20'000; ++i) sum += " + 1";
    auto engine = engine_with({armed("heavy", "on message 0x1 {\n  let x = 0;\n  for a in 0..256 {\n    for b in 0..256 {\n      x = " +
                                                   sum + ";\n    }\n  }\n}")});
    RecordingHost host;
    step_script_runtime(engine, host);
    // On a thread of its own, whose block cache has never read these lines: the block is read at this run.
    std::thread([&] { feed_frame_to_scripts(engine, host, frame(0x1, {})); }).join();
    EXPECT_EQ(engine.workspace.status_text, "heavy runtime error: script step budget exceeded (100000 steps) at line 5");
    EXPECT_FALSE(engine.workspace.scripts[0].running);
    const auto& lines = engine.workspace.event_index.scripts[0].blocks[0].lines;
    std::size_t characters = 0;
    for (const auto& line : lines) characters += line.size();
    const std::uint64_t compile = lines.size() * kScriptStepsPerCompiledLine + script_character_steps(characters);
    // Found among the blocks read before: the lines hashed, besides.
    const std::uint64_t lookup = script_character_steps(characters);
    // The start event, dispatched in the step that began this update, counts in it too; the
    // block was read ahead of its run, in the update's steps.
    EXPECT_EQ(engine.runtime.schedule.update_steps_used, kScriptStepsPerEvent + kScriptBlockStepBudget + 1 + kScriptStepsPerEvent +
                                                    kScriptStepsPerBlockRun + compile + lookup);
    step_script_runtime(engine, host);
    EXPECT_EQ(host.console.back(), "#1 [heavy] Runtime error: script step budget exceeded (100000 steps) at line 5");
}

TEST(ScriptRuntime, StopBlocksSendWhileFramesCanLeave) {
    auto engine = engine_with({});
    engine.workspace.scripts.push_back(armed("bye", ""));
    engine.workspace.scripts[0].source_start_stop = "on stop {\n  send_message(0x7FF, [1]);\n  log(round(elapsed_ms() * 0) + 1);\n}";
    RecordingHost host;
    step_script_runtime(engine, host);
    stop_scripts_for_measurement_end(engine, host);
    ASSERT_EQ(host.transmitted.size(), 1u);
    EXPECT_EQ(host.console, (std::vector<std::string>{"#1 [bye] 1", "#1 [bye] TX 0x7FF Ch 1 [01]"}));
    // Once the measurement has stopped, a stop block's frame is refused.
    host.measuring_flag = true;
    step_script_runtime(engine, host);
    host.measuring_flag = false;
    step_script_runtime(engine, host);
    EXPECT_EQ(host.console.back(), "#2 [bye] Measurement not started");
}

TEST(ScriptRuntime, EditsApplyAtTheNextFrame) {
    auto engine = engine_with({armed("edit", "on message 0x1 {\n  log(\"old\");\n}")});
    RecordingHost host;
    step_script_runtime(engine, host);
    feed_frame_to_scripts(engine, host, frame(0x1, {}));
    engine.workspace.scripts[0].source_msg_sig = "on message 0x1 {\n  log(\"new\");\n}";
    // An edit that does not sync its script says so; the runtime reads the sections only then.
    engine.workspace.sources_dirty = true;
    step_script_runtime(engine, host);
    feed_frame_to_scripts(engine, host, frame(0x1, {}));
    EXPECT_EQ(test::log_texts(engine.workspace), (std::vector<std::string>{"old", "new"}));
    EXPECT_EQ(engine.workspace.scripts[0].run_number, 1u);
}

TEST(ScriptRuntime, ProjectLoadDisarmsFailingArmedScripts) {
    ScriptWorkspaceState workspace;
    workspace.scripts = {armed("good", "on message 0x1 {\n}"), armed("bad", "on message 0x1 {\n  if(x) {\n  }\n}")};
    recheck_armed_scripts(workspace);
    EXPECT_TRUE(workspace.scripts[0].running);
    EXPECT_FALSE(workspace.scripts[1].running);
    EXPECT_EQ(workspace.scripts[1].error_text, "Line 2 (msg/sig, line 2): unsupported statement 'if(x) {'.");
}

TEST(ScriptRuntime, RefusedActionsAreReportedOncePerUpdate) {
    auto engine = engine_with({armed("flood", "on message 0x1 {\n  for i in 0..256 {\n    mark_event(x);\n  }\n}")});
    RecordingHost host;
    step_script_runtime(engine, host);
    for (int i = 0; i < 300; ++i) {
        feed_frame_to_scripts(engine, host, frame(0x1, {}));
        test::begin_fresh_update(engine);
    }
    EXPECT_EQ(engine.workspace.action_queue.size(), kMaxPendingScriptActions);
    host.console.clear();
    step_script_runtime(engine, host);
    const auto refused = std::count_if(host.console.begin(), host.console.end(),
                                       [](const std::string& line) { return line.starts_with("Refused "); });
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(std::count(host.console.begin(), host.console.end(), "#1 [flood] marked: x"), 499);  // the log lists keep their newest 500
    // The actions run under the update's budget: those it leaves wait for the
    // next updates, which ask for them, and none is refused again.
    const auto& queue = engine.workspace.action_queue;
    const std::size_t most_per_update = kScriptUpdateStepBudget / kScriptStepsPerAction + 1;
    EXPECT_LE(kMaxPendingScriptActions - queue.size(), most_per_update);
    EXPECT_FALSE(queue.empty());
    int updates = 1;
    while (!queue.empty() && updates < 20) {
        const std::size_t before = queue.size();
        const int repaints = host.repaints;
        host.console.clear();
        step_script_runtime(engine, host);
        ++updates;
        EXPECT_GT(before, queue.size());
        EXPECT_LE(before - queue.size(), most_per_update);
        if (!queue.empty()) {
            EXPECT_GT(host.repaints, repaints);
        }
        EXPECT_TRUE(std::ranges::none_of(host.console, [](const std::string& line) { return line.starts_with("Refused "); }));
    }
    EXPECT_TRUE(queue.empty());
    EXPECT_GE(updates, static_cast<int>(kMaxPendingScriptActions / most_per_update) + 1);
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

TEST(ScriptRuntime, StartOrderRunNumbersAndElapsedTime) {
    auto engine = engine_with({armed("first", ""), armed("second", "")});
    engine.workspace.scripts[0].source_start_stop = "on start {\n  log(elapsed_ms() < 1000);\n}\non stop {\n  log(\"first stops\");\n}";
    engine.workspace.scripts[1].source_start_stop = "on start {\n  log(\"second\");\n}";
    engine.workspace.scripts[1].source_msg_sig =
        "on message 0x1 {\n  log(\"one\");\n  stop;\n}\non message 0x1 {\n  log(\"two\");\n}";
    RecordingHost host;
    step_script_runtime(engine, host);
    EXPECT_EQ(host.console.size(), 2u);
    // A condition is no number: the start block of "first" fails.
    EXPECT_EQ(engine.workspace.scripts[0].running, false);
    EXPECT_EQ(engine.workspace.status_text, "first runtime error: invalid expression 'elapsed_ms() < 1000'");
    EXPECT_EQ(host.console[1], "#1 [second] second");

    engine.workspace.scripts[0].source_start_stop = "on start {\n  log(round(elapsed_ms()));\n}\non stop {\n  log(elapsed_ms() >= 50);\n}";
    engine.workspace.sources_dirty = true;
    engine.workspace.scripts[0].running = true;
    // The start block sees the time since its own start: no more than the step that ran it took.
    const auto before_start = std::chrono::steady_clock::now();
    step_script_runtime(engine, host);
    const double start_step_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before_start).count();
    const std::string prefix = "#2 [first] ";
    ASSERT_TRUE(host.console.back().starts_with(prefix)) << host.console.back();
    const double seen_ms = std::stod(host.console.back().substr(prefix.size()));
    EXPECT_GE(seen_ms, 0.0);
    EXPECT_LE(seen_ms, std::round(start_step_ms)) << host.console.back();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // Disarming runs the stop blocks in the next step, which still see the time since the start.
    engine.workspace.scripts[0].source_start_stop = "on stop {\n  assert(elapsed_ms() >= 50, \"late enough\");\n}";
    engine.workspace.sources_dirty = true;
    engine.workspace.scripts[0].running = false;
    step_script_runtime(engine, host);
    EXPECT_EQ(host.console.back(), "#2 [first] late enough");
    EXPECT_EQ(engine.workspace.runtime_log.back().kind, ScriptLogKind::Pass);

    // Two blocks of one key run in source order; `stop;` in the first keeps the second from running.
    feed_frame_to_scripts(engine, host, frame(0x1, {}));
    step_script_runtime(engine, host);
    EXPECT_EQ(host.console.back(), "#1 [second] Script stopped by stop;");
    EXPECT_EQ(std::count(host.console.begin(), host.console.end(), "#1 [second] two"), 0);
    EXPECT_EQ(engine.workspace.status_text, "second stopped.");
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

// 2,000 start blocks and 2,000 stop blocks, each logging its number (fewer
// in one update than the 500 lines the log keeps), and a message block: at
// measurement start the blocks share one update's step budget; those past it
// run in the next steps, all of them, in their order, each such step asks for
// the next update, and the script's frames wait until its start blocks have
// run. At the measurement's stop every stop block runs before it returns (the
// senders close after it), each with the room of an update, in their order.
TEST(ScriptRuntime, StartAndStopBlocksShareTheUpdateBudgetAndNoneIsSkipped) {
    constexpr int kBlocks = 2'000;
    const auto blocks = [](const char* event) {
        std::string out;
        for (int i = 0; i < kBlocks; ++i) {
            out += fmt::format("on {} {{\n  let n = 0;\n  for i in 0..4 {{\n    for j in 0..256 {{\n      n += 1;\n    }}\n  }}\n  log({});\n}}\n", event, i);
        }
        return out;
    };
    auto engine = engine_with({armed("many", "on message 0x1 {\n  log(\"frame\");\n}")});
    engine.workspace.scripts[0].source_start_stop = blocks("start") + blocks("stop");
    engine.workspace.scripts[0].running = false;
    arm_script(engine.workspace, 0);
    ASSERT_TRUE(engine.workspace.scripts[0].running) << engine.workspace.scripts[0].error_text.value_or("");
    RecordingHost host;
    std::vector<std::string> logged;
    int steps_taken = 0;
    const auto step = [&](const std::function<void()>& run) {
        run();
        ++steps_taken;
        EXPECT_LE(engine.runtime.schedule.update_steps_used, kScriptUpdateStepBudget + kScriptBlockStepBudget);
        for (const auto& line : host.console) {
            if (line.starts_with("#1 [many] ")) logged.push_back(line.substr(10));
        }
        host.console.clear();
        // Frames offered while start blocks wait reach no block of the script.
        feed_frame_to_scripts(engine, host, frame(0x1, {}));
        end_script_frames(engine);
    };
    // A step that leaves blocks waiting asks for the next update.
    const auto update = [&] {
        const int repaints = host.repaints;
        step_script_runtime(engine, host);
        if (!engine.runtime.schedule.due.empty()) {
            EXPECT_GT(host.repaints, repaints);
        }
    };
    step(update);
    EXPECT_FALSE(engine.runtime.schedule.due.empty());
    while (!engine.runtime.schedule.due.empty() && steps_taken < 100) step(update);
    EXPECT_GT(steps_taken, 2);
    step(update);
    const int start_steps = steps_taken;
    step([&] {
        stop_scripts_for_measurement_end(engine, host);
        EXPECT_TRUE(engine.runtime.schedule.due.empty());
        host.measuring_flag = false;
    });
    EXPECT_EQ(steps_taken - start_steps, 1);
    step(update);

    std::vector<std::string> expected;
    for (int i = 0; i < kBlocks; ++i) expected.push_back(std::to_string(i));
    // The frame offered once the start blocks have run, and the one after it.
    expected.insert(expected.end(), {"frame", "frame"});
    for (int i = 0; i < kBlocks; ++i) expected.push_back(std::to_string(i));
    EXPECT_EQ(logged, expected);
}

// A fake processor clock that moves 1 ms each time it is read.
std::chrono::nanoseconds fake_clock_now{};
std::chrono::nanoseconds fake_clock() {
    fake_clock_now += std::chrono::milliseconds(1);
    return fake_clock_now;
}
// The same, a quarter of a millisecond a read.
std::chrono::nanoseconds quarter_ms_clock() {
    fake_clock_now += std::chrono::microseconds(250);
    return fake_clock_now;
}

// The processor-time backstop, forced by a clock that moves 1 ms a read: a
// block its step budget would let run on ends with an error naming its script
// and the time bound, which it alone used up, and a flood of cheap frames ends
// the update's share long before its step budget, the frames after it skipped
// and counted in a line that names the script and the time bound; the next
// update starts afresh.
TEST(ScriptRuntime, ProcessorTimeEndsAnUpdateItsStepsWouldNot) {
    struct Case {
        const char* label;
        std::string source;
        std::optional<std::string> status;
    };
    const std::vector<Case> cases = {
        {"a block of 32,768 rounds, within its step budget", "on message 0x1 {\n  let x = 0;\n  for a in 0..256 {\n    for b in 0..128 {\n      x += 1;\n    }\n  }\n}",
         "load runtime error: script processor time bound exceeded (50 ms) at line"},
        {"cheap frames", "on message 0x1 {\n  let x = 1;\n}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto engine = engine_with({armed("load", c.source)});
        engine.runtime.schedule.clock = fake_clock;
        RecordingHost host;
        step_script_runtime(engine, host);
        for (int update = 0; update < 2; ++update) {
            const std::uint64_t reads_before = static_cast<std::uint64_t>(fake_clock_now.count());
            for (int i = 0; i < 2'000; ++i) feed_frame_to_scripts(engine, host, frame(0x1, {}));
            end_script_frames(engine);
            const auto reads = (static_cast<std::uint64_t>(fake_clock_now.count()) - reads_before) / 1'000'000;
            // The clock is read every few hundred steps, and the update ends at its 50 ms.
            EXPECT_LE(reads, static_cast<std::uint64_t>(kScriptProcessorTimeBudget.count()) + 2);
            EXPECT_LT(engine.runtime.schedule.update_steps_used, (reads + 1) * 2 * kScriptStepsPerClockCheck);
            // A block that alone takes the bound ends its script: no frame is skipped for it.
            EXPECT_EQ(engine.runtime.schedule.skipped_frames > 0, !c.status);
            step_script_runtime(engine, host);
            EXPECT_EQ(std::count_if(host.console.begin(), host.console.end(),
                                    [](const std::string& line) {
                                        return line.starts_with("Scripts skipped ") &&
                                               line.ends_with(" frame(s) of load: the processor time bound of this update (50 ms) ran out");
                                    }),
                      c.status ? 0 : 1);
            host.console.clear();
            if (c.status) break;
        }
        if (c.status) {
            // The clock is read at whichever step of the loop comes due: its line or its body's.
            EXPECT_TRUE(engine.workspace.status_text == *c.status + " 4" || engine.workspace.status_text == *c.status + " 5")
                << engine.workspace.status_text;
            EXPECT_FALSE(engine.workspace.scripts[0].running);
        } else {
            EXPECT_TRUE(engine.workspace.scripts[0].running);
        }
    }
}

// A long line is cut where it is made: a 200 KB log() line is kept in the
// runtime log and reaches the Console as its first 4 KiB and the count of the
// rest, and a 10 MB script name does not make its lines long.
TEST(ScriptRuntime, LongLogLinesAreCutWhereTheyAreMade) {
    const std::string literal(200'000, 'A');
    const std::string cut = std::string(kLineKeptBytes, 'A') + fmt::format("… ({} more bytes)", 200'000 - kLineKeptBytes);
    struct Case {
        const char* label;
        std::string name;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"a 200 KB line", "s", literal},
        {"a 10 MB script name", std::string(10'000'000, 'n'), "short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto engine = engine_with({armed(c.name, "on message 0x100 {\n  log(\"" + c.logged + "\");\n}\n")});
        RecordingHost host;
        step_script_runtime(engine, host);
        feed_frame_to_scripts(engine, host, frame(0x100, {}));
        step_script_runtime(engine, host);
        ASSERT_FALSE(engine.workspace.runtime_log.empty());
        for (const ScriptLogEntry& entry : engine.workspace.runtime_log) EXPECT_LE(entry.message.size(), kLongestLine);
        ASSERT_FALSE(host.console.empty());
        for (const std::string& line : host.console) EXPECT_LE(line.size(), kLongestLine);
        if (c.logged == literal) {
            EXPECT_EQ(engine.workspace.runtime_log.back().message, cut);
            EXPECT_EQ(host.console.back(), "#1 [s] " + cut);
        }
    }
}

// 10,000 waiting worker reports, each a 200 KB line cut where the worker made
// it, reach the Console over several updates, oldest first, each update
// within its bound of reports and bytes: those read before the worker stops
// and those it leaves behind alike.
TEST(ScriptRuntime, WorkerReportsAreTakenOverSeveralUpdatesInOrder) {
    constexpr std::size_t kReports = 10'000;
    auto engine = engine_with({});
    RecordingHost host;  // no TX worker: the first update stops the worker
    auto [commands, command_receiver] = unbounded_channel<ScriptWorkerStop>();
    auto [reports, report_receiver] = unbounded_channel<ScriptWorkerReport>();
    auto counts = std::make_shared<ScriptWorkerLogCounts>();
    ScriptWorkspaceState worker_copy;
    const std::string literal(200'000, 'A');
    std::string message;
    for (std::size_t i = 0; i < kReports; ++i) {
        message = fmt::format("{:05} ", i);
        message += literal;
        push_script_run_log(worker_copy, "timer", 0, ScriptLogKind::Info, message);
        ASSERT_TRUE(reports.send(std::move(worker_copy.console_queue.back())));
        worker_copy.console_queue.clear();
        counts->pending.fetch_add(1);
    }
    engine.runtime.worker.handle.emplace(ScriptWorkerHandle{commands, std::move(report_receiver), counts, std::thread{}});
    std::size_t next = 0;
    int updates = 0;
    while (next < kReports && updates < 1'000) {
        host.console.clear();
        step_script_runtime(engine, host);
        ++updates;
        std::size_t bytes = 0;
        for (const std::string& line : host.console) {
            ASSERT_EQ(line.substr(0, 16), fmt::format("#0 [timer] {:05}", next)) << "update " << updates;
            EXPECT_TRUE(line.ends_with(fmt::format("… ({} more bytes)", 6 + literal.size() - kLineKeptBytes)));
            bytes += line.size();
            ++next;
        }
        EXPECT_GE(host.console.size(), 1u);
        EXPECT_LE(host.console.size(), kMaxWorkerReportsPerUpdate);
        EXPECT_LE(bytes, kMaxWorkerReportBytesPerUpdate + host.console.size() * 16);
    }
    EXPECT_EQ(next, kReports);
    EXPECT_GE(updates, int(kReports * kLineKeptBytes / kMaxWorkerReportBytesPerUpdate));
    EXPECT_FALSE(engine.runtime.worker.handle);
    EXPECT_TRUE(engine.runtime.worker.unread_reports.empty());
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

// A message block of `lines` lines: a literal logged, padded with lets.
std::string block_of_lines(int lines, std::string_view first = "log(\"ran\");") {
    std::string out = fmt::format("on message 0x1 {{\n  {}\n", first);
    for (int i = 1; i < lines; ++i) out += "  let a = 1;\n";
    return out + "}";
}

// A script larger than the size limit is refused unread at Chk, Arm and the
// check of a project's armed scripts, with its name, its size and the limit;
// its sections stay as they were and are written back unchanged. One at the
// limit passes.
TEST(ScriptSizeLimit, ALargerScriptIsRefusedAtEveryCheckAndKeptAsItWas) {
    const auto sized = [](std::size_t bytes) {
        // "on message 0x1 {\n  log(\"" + text + "\");\n}": 29 bytes besides the text.
        return fmt::format("on message 0x1 {{\n  log(\"{}\");\n}}", std::string(bytes - 29, 'x'));
    };
    for (const std::size_t bytes : {kMaxScriptSourceBytes, kMaxScriptSourceBytes + 1, 4 * kMaxScriptSourceBytes}) {
        SCOPED_TRACE(bytes);
        ScriptWorkspaceState workspace = test::workspace_with();
        ScriptItem item = armed("big", sized(bytes));
        item.running = false;
        ASSERT_EQ(item.source.size(), bytes);
        workspace.scripts = {item};
        const bool larger = bytes > kMaxScriptSourceBytes;
        const std::string refusal =
            fmt::format("Script 'big' is {} bytes, larger than the limit of 1,048,576 bytes.", format_thousands(bytes));
        EXPECT_EQ(check_script_syntax_button(workspace, 0), !larger);
        arm_script(workspace, 0);
        EXPECT_EQ(workspace.scripts[0].running, !larger);
        if (larger) {
            EXPECT_EQ(workspace.scripts[0].error_text, refusal);
            EXPECT_EQ(workspace.status_text, "Script syntax error.");
        }
        // A project that stored it armed: refused at open, its text written back as it was read.
        workspace.scripts[0].running = true;
        const std::string stored = serialize_script_workspace_text(workspace);
        auto opened = deserialize_script_workspace_text(stored);
        ASSERT_TRUE(opened) << opened.error();
        recheck_armed_scripts(*opened);
        EXPECT_EQ(opened->scripts[0].running, !larger);
        if (larger) {
            EXPECT_EQ(opened->scripts[0].error_text, refusal);
        }
        EXPECT_EQ(opened->scripts[0].source_msg_sig, item.source_msg_sig);
        opened->scripts[0].running = true;
        EXPECT_EQ(serialize_script_workspace_text(*opened), stored);
    }
}

// An armed script edited past the size limit runs no more: the next update disarms it with the refusal.
TEST(ScriptSizeLimit, AnArmedScriptEditedPastTheLimitIsDisarmed) {
    auto engine = engine_with({armed("grown", "on message 0x1 {\n  log(\"small\");\n}")});
    RecordingHost host;
    step_script_runtime(engine, host);
    ASSERT_TRUE(engine.workspace.scripts[0].active);
    engine.workspace.scripts[0].source_msg_sig = block_of_lines(1, fmt::format("log(\"{}\");", std::string(kMaxScriptSourceBytes, 'x')));
    engine.workspace.sources_dirty = true;
    step_script_runtime(engine, host);
    feed_frame_to_scripts(engine, host, frame(0x1, {}));
    EXPECT_FALSE(engine.workspace.scripts[0].running);
    EXPECT_FALSE(engine.workspace.scripts[0].active);
    ASSERT_TRUE(engine.workspace.scripts[0].error_text.has_value());
    EXPECT_TRUE(engine.workspace.scripts[0].error_text->starts_with("Script 'grown' is ")) << *engine.workspace.scripts[0].error_text;
    EXPECT_TRUE(test::log_texts(engine.workspace).empty());
}

// Reading a block into statements is charged to the update with its run: a
// block started is read and run whole, though its reading alone passes the
// update's budget, and a later update reads nothing again.
TEST(ScriptCompileCharge, ABlockReadIntoStatementsRunsWholeAndIsNotReadAgain) {
    constexpr int kLines = 10'000;  // 32 steps a line to read: more than one update's budget
    auto engine = engine_with({armed("long", block_of_lines(kLines))});
    RecordingHost host;
    step_script_runtime(engine, host);
    // On a thread of its own, whose cache of blocks read has never seen these lines.
    std::thread([&] {
        feed_frame_to_scripts(engine, host, frame(0x1, {}));
        EXPECT_EQ(test::log_texts(engine.workspace), std::vector<std::string>{"ran"});
        EXPECT_EQ(engine.runtime.schedule.skipped_frames, 0u);
        EXPECT_GE(engine.runtime.schedule.update_steps_used, std::uint64_t{kLines} * kScriptStepsPerCompiledLine);
        step_script_runtime(engine, host);
        feed_frame_to_scripts(engine, host, frame(0x1, {}));
        EXPECT_EQ(test::log_texts(engine.workspace).back(), "ran");
        EXPECT_EQ(test::log_texts(engine.workspace).size(), 2u);
        // The block's own lines and steps; nothing read again.
        EXPECT_LT(engine.runtime.schedule.update_steps_used, std::uint64_t{kLines} * 4);
    }).join();
}

// A step reads no script's sections while none changed: with a 4 MB script in
// the list it allocates as often as with none.
TEST(ScriptSectionSync, AStepReadsTheSectionsOnlyAfterAChange) {
    std::size_t allocations[2] = {0, 0};
    for (const bool with_script : {false, true}) {
        auto engine = engine_with({});
        if (with_script) {
            engine.workspace.scripts = {armed("idle", block_of_lines(1, fmt::format("log(\"{}\");", std::string(4 << 20, 'x'))))};
            engine.workspace.scripts[0].running = false;
        }
        RecordingHost host;
        host.measuring_flag = false;
        step_script_runtime(engine, host);
        const std::size_t before = test::allocations_on_this_thread();
        for (int i = 0; i < 20; ++i) step_script_runtime(engine, host);
        allocations[with_script ? 1 : 0] = test::allocations_on_this_thread() - before;
    }
    EXPECT_EQ(allocations[1], allocations[0]);
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

// The engine's DBC with a 64-byte message besides.
DbcDatabaseMap dbc_with_wide_message() {
    const std::string text = std::string(kEngineDbc) + "\nBO_ 768 Wide: 64 ECU\n SG_ X : 0|8@1+ (1,0) [0|255] \"\" ECU\n";
    auto parsed = parse_dbc_text(text);
    EXPECT_TRUE(parsed) << parsed.error();
    return DbcDatabaseMap{{1, std::make_shared<const DbcDatabase>(*parsed, "engine.dbc", text)}};
}

// set_signal is charged as send_message is, by the bytes of the frame it
// builds (its message's length in the DBC, 8 for a message the DBC lacks), so
// that a block's budget holds as many of them as of sends of that length: a
// loop of 65,536 ends with the step budget's error having queued a few hundred.
TEST(ScriptActionCharge, SetSignalIsChargedByTheBytesOfTheFrameItBuilds) {
    struct Case {
        const char* call;
        std::uint64_t frame_bytes;
    };
    const std::vector<Case> cases = {
        {"set_signal(\"Wide\", \"X\", 1)", 64},
        {"set_signal(\"EngineStatus\", \"RPM\", 1)", 8},
        {"set_signal(1, \"EngineStatus\", \"RPM\", 1)", 8},
        {"set_signal(\"Absent\", \"RPM\", 1)", 8},
        {"send_message(0x200, [1, 2, 3, 4, 5, 6, 7, 8])", 8},
    };
    constexpr std::uint64_t kRounds = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        auto engine = engine_with({armed("sets", fmt::format("on message 0x1 {{\n  for i in 0..{} {{\n    {};\n  }}\n}}", kRounds, c.call))});
        RecordingHost host;
        host.databases = dbc_with_wide_message();
        step_script_runtime(engine, host);
        feed_frame_to_scripts(engine, host, frame(0x1, {}));
        const std::uint64_t steps = engine.runtime.schedule.update_steps_used;
        EXPECT_GE(steps, kRounds * c.frame_bytes * kScriptStepsPerSentByte);
        EXPECT_LE(steps, kRounds * (c.frame_bytes * kScriptStepsPerSentByte + 16) + 2'000);
        EXPECT_EQ(engine.workspace.action_queue.size(), kRounds);
    }
    auto engine = engine_with({armed("flood", "on message 0x1 {\n  for a in 0..256 {\n    for b in 0..256 {\n      set_signal(\"EngineStatus\", \"RPM\", b);\n    }\n  }\n}")});
    RecordingHost host;
    host.databases = dbc_with_wide_message();
    step_script_runtime(engine, host);
    feed_frame_to_scripts(engine, host, frame(0x1, {}));
    EXPECT_TRUE(engine.workspace.status_text.starts_with("flood runtime error: script step budget exceeded (100000 steps)"))
        << engine.workspace.status_text;
    EXPECT_TRUE(engine.workspace.action_queue.empty());  // a failed script's actions go
    EXPECT_FALSE(engine.workspace.scripts[0].running);
}

// (id, first byte) of each frame handed to the host, in order.
std::vector<std::pair<std::uint32_t, std::uint8_t>> sent_frames(const RecordingHost& host) {
    std::vector<std::pair<std::uint32_t, std::uint8_t>> out;
    for (const CanFrame& sent : host.transmitted) out.emplace_back(sent.id, sent.data().empty() ? 0 : sent.data()[0]);
    return out;
}

// The actions of an update run under its budget: what it leaves runs in the
// next update ahead of that update's own actions, send_message and set_signal
// in one order; at the measurement's stop the actions waiting run while the
// senders are open, and those the stop's budget leaves are counted as not
// sent, none dropped silently.
TEST(ScriptActionCharge, ActionsRunUnderTheUpdateBudgetAndCarryOverInOrder) {
    constexpr int kRounds = 200;
    auto engine = engine_with({armed("pairs", fmt::format("on message 0x1 {{\n  for i in 0..{} {{\n    send_message(0x200, [i]);\n"
                                                          "    set_signal(\"EngineStatus\", \"RPM\", i);\n  }}\n}}", kRounds))});
    RecordingHost host;
    host.databases = engine_dbc();
    step_script_runtime(engine, host);
    std::vector<std::pair<std::uint32_t, std::uint8_t>> expected;
    // Frames of one update whose actions are more than its budget can run (the steps set back to let them in).
    const auto offer = [&](int frames) {
        for (int f = 0; f < frames; ++f) {
            test::begin_fresh_update(engine);
            feed_frame_to_scripts(engine, host, frame(0x1, {}));
            test::begin_fresh_update(engine);
            for (int i = 0; i < kRounds; ++i) {
                expected.emplace_back(0x200, static_cast<std::uint8_t>(i));
                expected.emplace_back(0x100, static_cast<std::uint8_t>(i));
            }
        }
    };
    const auto& queue = engine.workspace.action_queue;
    const std::size_t most_per_update = kScriptUpdateStepBudget / kScriptStepsPerAction + 1;
    offer(80);
    ASSERT_EQ(queue.size(), 80u * 2 * kRounds);
    int updates = 0;
    while (!queue.empty() && updates < 20) {
        const std::size_t before = queue.size();
        step_script_runtime(engine, host);
        ++updates;
        EXPECT_LE(before - queue.size(), most_per_update);
        EXPECT_LE(engine.runtime.schedule.update_steps_used, kScriptUpdateStepBudget + 64);
        // The second update's frame queues its actions behind those carried.
        if (updates == 1) offer(1);
    }
    EXPECT_TRUE(queue.empty());
    EXPECT_GT(updates, 2);
    EXPECT_EQ(sent_frames(host), expected);

    // The stop: those waiting run before it returns, the rest are counted.
    offer(50);
    const std::size_t waiting = queue.size();
    const std::size_t sent_before = host.transmitted.size();
    host.console.clear();
    stop_scripts_for_measurement_end(engine, host);
    const std::size_t sent_at_stop = host.transmitted.size() - sent_before;
    EXPECT_GT(sent_at_stop, 0u);
    EXPECT_LT(sent_at_stop, waiting);
    EXPECT_TRUE(queue.empty());
    const std::string not_sent = fmt::format("{} script action(s) not sent: the measurement stopped before their turn", waiting - sent_at_stop);
    EXPECT_EQ(std::count(host.console.begin(), host.console.end(), not_sent), 1);
    EXPECT_TRUE(std::ranges::none_of(host.console, [](const std::string& line) { return line.ends_with("Measurement not started"); }));
}

// Every stop block runs before the measurement's senders close, each under
// its own block budget and processor-time bound: 200 stop blocks that
// together take more than one update's steps and time each send their frame
// at the stop (under a clock moving a quarter of a millisecond a read, within the
// stop's second), and one cut by its time bound (reported as such) cuts no other.
TEST(ScriptStopBlocks, EveryStopBlockSendsBeforeTheSendersClose) {
    constexpr int kBlocks = 200;
    std::string source;
    for (int i = 0; i < kBlocks; ++i) {
        source += fmt::format("on stop {{\n  let n = 0;\n  for i in 0..4 {{\n    for j in 0..256 {{\n      n += 1;\n    }}\n  }}\n"
                              "  send_message(0x300, [{}]);\n}}\n", i);
        if (i == kBlocks / 2) source += "on stop {\n  let x = 0;\n  for a in 0..256 {\n    for b in 0..128 {\n      x += 1;\n    }\n  }\n}\n";
    }
    auto engine = engine_with({armed("bye", "")});
    engine.workspace.scripts[0].source_start_stop = source;
    engine.workspace.sources_dirty = true;
    engine.runtime.schedule.clock = quarter_ms_clock;
    RecordingHost host;
    step_script_runtime(engine, host);
    ASSERT_TRUE(engine.workspace.scripts[0].active);
    stop_scripts_for_measurement_end(engine, host);
    EXPECT_TRUE(engine.runtime.schedule.due.empty());
    std::vector<std::pair<std::uint32_t, std::uint8_t>> expected;
    for (int i = 0; i < kBlocks; ++i) expected.emplace_back(0x300, static_cast<std::uint8_t>(i));
    EXPECT_EQ(sent_frames(host), expected);
    const auto cut = std::count_if(host.console.begin(), host.console.end(), [](const std::string& line) {
        return line.starts_with("#1 [bye] Runtime error: script processor time bound exceeded (50 ms) at line ");
    });
    EXPECT_EQ(cut, 1);
    EXPECT_TRUE(std::ranges::none_of(host.console, [](const std::string& line) { return line.ends_with("Measurement not started"); }));
}


// A measurement's stop holds the window for its bound alone: 600 stop blocks
// of 10,000 steps each are more than its steps allow, so those that fit run
// and send before the senders close, the rest run in the updates after it,
// each update within its own budget, and their frames are counted, not sent,
// in one line.
TEST(ScriptStopBlocks, TheStopsStepsAreBoundedAndTheBlocksLeftRunAfterIt) {
    constexpr int kBlocks = 600;
    std::string source;
    for (int i = 0; i < kBlocks; ++i) {
        source += fmt::format("on stop {{\n  let n = 0;\n  for i in 0..20 {{\n    for j in 0..250 {{\n      n += 1;\n    }}\n  }}\n"
                              "  log(\"b{}\");\n  send_message(0x300, [{}]);\n}}\n", i, i % 256);
    }
    auto engine = engine_with({armed("bye", "")});
    engine.workspace.scripts[0].source_start_stop = source;
    engine.workspace.sources_dirty = true;
    engine.workspace.max_runtime_logs = 20'000;
    RecordingHost host;
    step_script_runtime(engine, host);
    ASSERT_TRUE(engine.workspace.scripts[0].active);
    stop_scripts_for_measurement_end(engine, host);
    host.measuring_flag = false;
    EXPECT_LE(engine.runtime.schedule.stop_steps_used, kScriptStopStepBudget + kScriptUpdateStepBudget);
    EXPECT_GE(engine.runtime.schedule.stop_steps_used, kScriptStopStepBudget);
    const std::size_t sent_at_stop = host.transmitted.size();
    EXPECT_GT(sent_at_stop, 400u);
    EXPECT_LT(sent_at_stop, static_cast<std::size_t>(kBlocks));
    EXPECT_FALSE(engine.runtime.schedule.due.empty());
    int updates = 0;
    while (!engine.runtime.schedule.due.empty() && updates < 100) {
        step_script_runtime(engine, host);
        ++updates;
        EXPECT_LE(engine.runtime.schedule.update_steps_used, kScriptUpdateStepBudget + kScriptBlockStepBudget);
    }
    EXPECT_TRUE(engine.runtime.schedule.due.empty());
    EXPECT_GT(updates, 1);
    EXPECT_EQ(host.transmitted.size(), sent_at_stop);
    // Every block ran, in order, those after the stop too.
    std::vector<std::string> ran;
    for (const auto& line : host.console) {
        if (line.starts_with("#1 [bye] b")) ran.push_back(line.substr(9));
    }
    std::vector<std::string> expected;
    for (int i = 0; i < kBlocks; ++i) expected.push_back(fmt::format("b{}", i));
    EXPECT_EQ(ran, expected);
    const std::string not_sent = fmt::format("{} frames of stop blocks not sent: the stop's bound ran out", kBlocks - sent_at_stop);
    EXPECT_EQ(std::count(host.console.begin(), host.console.end(), not_sent), 1);
    EXPECT_TRUE(std::ranges::none_of(host.console, [](const std::string& line) { return line.ends_with("Measurement not started"); }));
}

// The stop sends at most an update's frames: 20,000 cheap stop blocks all run
// at the stop, the frames past an update's action steps are counted, not sent.
TEST(ScriptStopBlocks, TheStopSendsAtMostAnUpdatesFrames) {
    constexpr std::size_t kBlocks = 20'000;
    std::string source;
    for (std::size_t i = 0; i < kBlocks; ++i) source += "on stop {\n  send_message(0x300, [1]);\n}\n";
    auto engine = engine_with({armed("bye", "")});
    engine.workspace.scripts[0].source_start_stop = source;
    engine.workspace.sources_dirty = true;
    RecordingHost host;
    step_script_runtime(engine, host);
    stop_scripts_for_measurement_end(engine, host);
    EXPECT_TRUE(engine.runtime.schedule.due.empty());
    const std::size_t sent = host.transmitted.size();
    EXPECT_GT(sent, 1'000u);
    EXPECT_LE(sent, kScriptUpdateStepBudget / kScriptStepsPerAction + 1);
    const std::string not_sent = fmt::format("{} frames of stop blocks not sent: the stop's bound ran out", kBlocks - sent);
    EXPECT_EQ(std::count(host.console.begin(), host.console.end(), not_sent), 1);
}

// A block that starts after another script's block used most of the update's
// processor time runs whole under its own bound: nothing is cut and both
// scripts stay armed. Together they want more time than an update has, so each
// gets its share: each skips some frames and sends in as many updates as the other.
TEST(ScriptRuntime, ABlockStartedLateInTheUpdateRunsWholeAndItsScriptStaysArmed) {
    const auto loop = [](int id) {
        return fmt::format("on message 0x1 {{\n  let x = 0;\n  for a in 0..20 {{\n    for b in 0..256 {{\n      x += 1;\n    }}\n  }}\n"
                           "  send_message({}, [1]);\n}}", id);
    };
    auto engine = engine_with({armed("first", loop(2)), armed("second", loop(3))});
    engine.runtime.schedule.clock = fake_clock;
    RecordingHost host;
    step_script_runtime(engine, host);
    constexpr int kUpdates = 12;
    for (int update = 0; update < kUpdates; ++update) {
        feed_frame_to_scripts(engine, host, frame(0x1, {}));
        end_script_frames(engine);
        step_script_runtime(engine, host);
    }
    for (const auto& script : engine.workspace.scripts) {
        EXPECT_TRUE(script.running) << script.name;
        EXPECT_TRUE(script.active) << script.name;
    }
    EXPECT_TRUE(std::ranges::none_of(host.console, [](const std::string& line) { return line.find("error") != std::string::npos; }));
    std::size_t sent[2] = {0, 0};
    for (const CanFrame& frame : host.transmitted) ++sent[frame.id == 2 ? 0 : 1];
    EXPECT_GE(sent[0], kUpdates / 3);
    EXPECT_GE(sent[1], kUpdates / 3);
    EXPECT_LE(sent[0] > sent[1] ? sent[0] - sent[1] : sent[1] - sent[0], 1u);
    for (const std::string_view name : {"first", "second"}) {
        EXPECT_TRUE(std::ranges::any_of(host.console, [&](const std::string& line) {
            return line.starts_with("Scripts skipped ") && line.find(name) != std::string::npos;
        })) << name;
    }
}

}  // namespace
}  // namespace narvo
