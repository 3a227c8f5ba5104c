// One table over every built-in and statement word the interpreter knows (its
// own lists, so a word added later joins the table), each with arguments from
// one byte to near the script size limit, on its own, inside a loop and inside
// a function, in message, start and stop blocks. Each row goes through the
// window's own script road (the Chk and Arm paths, the scripts' tap, the
// runtime's step, the measurement's stop) and counts what it did: every update
// stays within its step budget, the steps charged cover the bytes handed to the
// Console, every action queued runs or is counted at the stop, and under a
// processor clock that moves 1 ms a read the processor-time bound ends the
// work and names itself.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "script/controls.hpp"
#include "script/builtins.hpp"
#include "script/interpreter.hpp"
#include "script/step_costs.hpp"
#include "script/syntax_check.hpp"
#include "script/window_link.hpp"
#include "script/work_meter.hpp"
#include "platform/thread_cpu_time.hpp"
#include "script_test_support.hpp"

namespace narvo {
namespace {

// The names a row of `size` bytes uses: its system variable, its DBC message
// (a CAN FD message of 64 bytes) and that message's signal, each growing with
// the row, a quarter of it each so the row stays within the size limit.
std::string table_name(char first, std::size_t size) {
    return first + std::string(std::max<std::size_t>(size / 4, 1), 'x');
}
std::string table_variable(std::size_t size) { return table_name('v', size); }
std::string table_message(std::size_t size) { return table_name('M', size); }
std::string table_signal(std::size_t size) { return table_name('S', size); }

std::string table_dbc(std::size_t size) {
    return fmt::format("VERSION \"\"\n\nBU_: ECU\n\nBO_ 256 {}: 64 ECU\n SG_ {} : 0|16@1+ (1,0) [0|65535] \"rpm\" ECU\n",
                       table_message(size), table_signal(size));
}

// What one step may pay for, for every row of the table: bytes scanned,
// copied, compared, formatted and sent, and the payload bytes of the frames
// actions built. A step covers 64 characters of text; the meters count a
// text at each place it is copied or compared, so a byte charged once may be
// counted twice.
constexpr std::uint64_t kBytesPerStep = 2 * kScriptCharactersPerStep;
constexpr std::uint64_t kFrameBytesPerStep = 1;
// A step of reading covers kScriptCharactersPerReadStep characters; twice that
// leaves room for a text read again after its cache was emptied.
constexpr std::uint64_t kReadCharactersPerStep = 2 * kScriptCharactersPerReadStep;

// An expression of about `size` bytes that reads 1.
std::string one_of_size(std::size_t size) {
    if (size <= 1) return "1";
    std::string out = "(";
    while (out.size() + 3 < size) out += "0+";
    return out + "1)";
}

std::string quoted_of_size(std::size_t size) { return "\"" + std::string(std::max<std::size_t>(size, 1), 'x') + "\""; }

// The statement lines that use `word` with arguments of about `size` bytes;
// none for a word the table does not know, which fails the table.
std::optional<std::string> form_of(std::string_view word, std::size_t size) {
    const std::string n = one_of_size(size);
    const std::string w(word);
    const std::size_t length = std::clamp<std::size_t>(size, 1, 64);
    constexpr std::string_view kNoArguments[] = {"frame_id",     "frame_bus",   "frame_dlc",    "frame_timestamp_us",
                                                 "frame_is_rx",  "frame_is_tx", "frame_is_error", "frame_is_fd",
                                                 "frame_is_brs", "frame_is_extended", "elapsed_ms"};
    constexpr std::string_view kRanges[] = {"checksum8",    "xor_checksum", "crc8_sae_j1850",
                                            "crc8_autosar", "crc8_h2f",     "crc16_ccitt_false"};
    constexpr std::string_view kOneArgument[] = {"abs", "floor", "ceil", "round", "u8", "u16", "u32"};
    const auto in = [&](const auto& list) { return std::ranges::find(list, word) != std::end(list); };
    if (in(kNoArguments)) return fmt::format("let g = {}() + {};", w, n);
    if (word == "frame_byte") return fmt::format("let g = frame_byte({} - 1);", n);
    if (in(kRanges)) return fmt::format("let g = {}({} - 1, {});", w, n, length);
    if (word == "crc8") return fmt::format("let g = crc8({} - 1, {}, 0x1D, 0xFF, 0, false, false);", n, length);
    if (word == "crc16") return fmt::format("let g = crc16({} - 1, {}, 0x1021, 0xFFFF, 0, false, false);", n, length);
    if (in(kOneArgument)) return fmt::format("let g = {}({});", w, n);
    if (word == "min" || word == "max") return fmt::format("let g = {}({}, 2);", w, n);
    if (word == "clamp") return fmt::format("let g = clamp({}, 0, 2);", n);
    const std::string half = one_of_size(size / 2);
    if (word == "get_sysvar") return fmt::format("let g = get_sysvar(\"{}\");", table_variable(size));
    if (word == "get_signal") return fmt::format("let g = get_signal(\"{}.{}\");", table_message(size), table_signal(size));
    if (word == "if") return fmt::format("if {} == 1 {{\n  log(\"t\");\n}}", n);
    // A text, then the widest number the log formats: 1e308 has 309 digits.
    if (word == "log") return fmt::format("log({});\nlog(1{});", quoted_of_size(size), std::string(308, '0'));
    if (word == "stop") return fmt::format("if {} == 1 {{\n  stop;\n}}", n);
    if (word == "abort") return fmt::format("abort({});", quoted_of_size(size));
    if (word == "assert") return fmt::format("assert({} == 1, {});", one_of_size(size / 2), quoted_of_size(size / 2));
    if (word == "return") return fmt::format("if {} == 1 {{\n  return;\n}}", n);
    if (word == "mark_event") return fmt::format("mark_event({});", quoted_of_size(size));
    if (word == "set_signal") {
        return fmt::format("set_signal(\"{}\", \"{}\", {});", table_message(size), table_signal(size), half);
    }
    // The name grows with the row and the value stays short, so the store of the name is most of the work.
    if (word == "set_sysvar") return fmt::format("set_sysvar(\"{}\", {});", table_variable(size), one_of_size(size / 64));
    if (word == "send_message") {
        const std::string element = one_of_size(std::max<std::size_t>(size / length, 1));
        std::string data;
        for (std::size_t i = 0; i < length; ++i) data += (i == 0 ? "" : ", ") + element;
        return fmt::format("send_message(0x200, [{}]);", data);
    }
    return std::nullopt;
}

// "on" and "fn" are the block and the function every row is placed in.
bool is_placement_word(std::string_view word) { return word == "on" || word == "fn"; }

enum class Placement { Alone, InLoop, InFunction };
enum class BlockKind { Message, Start, Stop };

struct TableRow {
    std::string word;
    std::size_t size = 0;
    Placement placement = Placement::Alone;
    BlockKind kind = BlockKind::Message;
    bool moving_clock = false;
};

std::string row_label(const TableRow& row) {
    constexpr const char* kPlacements[] = {"alone", "in a loop", "in a function"};
    constexpr const char* kKinds[] = {"message", "start", "stop"};
    return fmt::format("{} with {} byte(s) {} in a {} block{}", row.word, row.size, kPlacements[static_cast<int>(row.placement)],
                       kKinds[static_cast<int>(row.kind)], row.moving_clock ? ", processor clock moving" : "");
}

ScriptItem row_script(const TableRow& row, const std::string& form) {
    ScriptItem item;
    item.name = "table";
    item.sections_known = true;
    std::string body = form;
    if (row.placement == Placement::InLoop) body = "for i in 0..256 {\n" + form + "\n}";
    if (row.placement == Placement::InFunction) {
        item.source_fn = "fn table_row() {\n" + form + "\n}";
        body = "for i in 0..16 {\n  table_row();\n}";
    }
    const char* header = row.kind == BlockKind::Message ? "on message 0x1" : row.kind == BlockKind::Start ? "on start" : "on stop";
    (row.kind == BlockKind::Message ? item.source_msg_sig : item.source_start_stop) = fmt::format("{} {{\n{}\n}}", header, body);
    item.sync_sections();
    return item;
}

// A processor clock that moves 1 ms each time it is read.
std::chrono::nanoseconds table_clock_now{};
std::chrono::nanoseconds table_moving_clock() {
    table_clock_now += std::chrono::milliseconds(1);
    return table_clock_now;
}

// The window's script road of one row: the Script tab's workspace, the tap a
// measurement offers its frames through, and the host of each update.
struct TableRoad {
    ScriptEngine engine;
    MeasurementEngine measurement;
    TransmitTabs transmit;
    std::vector<ConsoleEntry> console;
    std::uint64_t seen_lines = 0;
    DbcDatabaseMap dbcs;
    SourceSampleHistory samples;
    bool measuring = true;
    std::unique_ptr<LiveTap> tap;

    TableRoad(ScriptItem script, bool moving_clock, std::size_t size) {
        const std::string dbc = table_dbc(size);
        auto parsed = parse_dbc_text(dbc);
        EXPECT_TRUE(parsed) << parsed.error();
        dbcs = DbcDatabaseMap{{1, std::make_shared<const DbcDatabase>(*parsed, "table.dbc", dbc)}};
        engine.runtime.schedule.clock = moving_clock ? table_moving_clock : test::still_processor_clock;
        engine.workspace = ScriptWorkspaceState{};
        engine.workspace.system_variables = {{table_variable(size), 1.0}};
        engine.workspace.scripts = {std::move(script)};
        reset_system_variable_store(engine.workspace);
        tap = script_live_tap([this]() -> ScriptEngine& { return engine; }, [this] { return host(); });
    }
    std::unique_ptr<WindowScriptHost> host() {
        return std::make_unique<WindowScriptHost>(
            TransmitContext{transmit, measurement, measuring, ConsoleSink{console, seen_lines, 100'000}}, dbcs, samples);
    }
};

struct RowCounts {
    std::chrono::nanoseconds longest_update{};  // processor time, printed for the notes, never asserted
    std::uint64_t most_update_steps = 0;
    std::uint64_t steps_charged = 0;  // every update's, the stop's excepted
    std::uint64_t console_bytes = 0;   // of the lines those updates handed to the Console
    std::uint64_t console_lines = 0;
    std::uint64_t stop_steps = 0;       // the stop's, its blocks' and its actions'
    ScriptWorkMeter work{};             // what the updates and the stop did, by the engine's meters
    bool step_budget_named = false;
    bool time_bound_named = false;
};

// Runs one row and checks what holds for every row; the counts for the caller.
RowCounts run_row(const TableRow& row, const std::string& form) {
    RowCounts counts;
    TableRoad road(row_script(row, form), row.moving_clock, row.size);
    ScriptWorkspaceState& workspace = road.engine.workspace;
    EXPECT_TRUE(check_script_syntax_button(workspace, 0)) << workspace.scripts[0].error_text.value_or("");
    arm_script(workspace, 0);

    if (!workspace.scripts[0].running) return counts;
    // The most one update may pass its budget by: one block's steps and the reading of its lines.
    std::uint64_t source_lines = 0;
    for (const char c : workspace.scripts[0].source) source_lines += c == '\n';
    const std::uint64_t most_past = kScriptBlockStepBudget + (source_lines + 1) * kScriptStepsPerCompiledLine +
                                    2 * script_character_steps(workspace.scripts[0].source.size()) + 4 * kScriptStepsPerSentByte * 64;
    std::chrono::nanoseconds update_began = thread_cpu_time();
    const auto end_update = [&] {
        const std::chrono::nanoseconds now = thread_cpu_time();
        counts.longest_update = std::max(counts.longest_update, now - update_began);
        update_began = now;
        const std::uint64_t steps = road.engine.runtime.schedule.update_steps_used;
        counts.most_update_steps = std::max(counts.most_update_steps, steps);
        EXPECT_LE(steps, kScriptUpdateStepBudget + most_past);
        counts.steps_charged += steps;
    };
    const auto add_work = [&](const ScriptWorkMeter& before) {
        const ScriptWorkMeter& after = script_work_meter;
        counts.work.scanned += after.scanned - before.scanned;
        counts.work.copied += after.copied - before.copied;
        counts.work.compared += after.compared - before.compared;
        counts.work.formatted += after.formatted - before.formatted;
        counts.work.sent += after.sent - before.sent;
        counts.work.frame_bytes += after.frame_bytes - before.frame_bytes;
        counts.work.read += after.read - before.read;
    };
    ScriptWorkMeter update_work = script_work_meter;
    const auto step = [&] {
        const std::size_t lines_before = road.console.size();
        step_script_runtime(road.engine, *road.host());
        add_work(update_work);
        update_work = script_work_meter;
        for (std::size_t i = lines_before; i < road.console.size(); ++i) {
            counts.console_bytes += road.console[i].text.size();
            ++counts.console_lines;
        }
    };
    step();
    for (int update = 0; update < 100 && !road.engine.runtime.schedule.due.empty(); ++update) {
        end_update();
        step();
    }
    EXPECT_TRUE(road.engine.runtime.schedule.due.empty());
    const CanFrame offered = new_can_frame(0x1, std::vector<std::uint8_t>(64, 0x5A), 1);
    for (int update = 0; update < 3; ++update) {
        for (int i = 0; i < 20; ++i) EXPECT_EQ(road.tap->on_frame(offered), TapVerdict::Pass);
        road.tap->after_frames();
        end_update();
        step();

    }
    end_update();
    // The stop: every stop block runs, the actions waiting run or are counted.
    const std::size_t lines_before_stop = road.console.size();
    const ScriptWorkMeter stop_work = script_work_meter;
    stop_scripts_for_measurement_end(road.engine, *road.host());
    add_work(stop_work);
    counts.stop_steps = road.engine.runtime.schedule.stop_steps_used + road.engine.runtime.schedule.update_steps_used;
    road.measuring = false;
    EXPECT_TRUE(road.engine.runtime.schedule.due.empty());
    EXPECT_TRUE(workspace.action_queue.empty());
    for (std::size_t i = lines_before_stop; i < road.console.size(); ++i) {
        EXPECT_FALSE(road.console[i].text.ends_with("Measurement not started")) << road.console[i].text;
    }
    for (const ConsoleEntry& line : road.console) {
        counts.step_budget_named = counts.step_budget_named || line.text.find("step budget exceeded") != std::string::npos;
        counts.time_bound_named = counts.time_bound_named || line.text.find("processor time bound") != std::string::npos;
    }
    return counts;
}

std::vector<TableRow> table_rows() {
    std::vector<std::string_view> words(script_builtin_names().begin(), script_builtin_names().end());
    words.insert(words.end(), script_statement_words().begin(), script_statement_words().end());
    std::vector<TableRow> rows;
    for (const std::string_view word : words) {
        if (is_placement_word(word)) continue;
        for (const std::size_t size : {std::size_t{1}, std::size_t{4096}}) {
            for (const Placement placement : {Placement::Alone, Placement::InLoop, Placement::InFunction}) {
                for (const BlockKind kind : {BlockKind::Message, BlockKind::Start, BlockKind::Stop}) {
                    rows.push_back({std::string(word), size, placement, kind, false});
                }
            }
        }
        // A frame's worth, near the size limit and half of it, and under the moving clock.
        rows.push_back({std::string(word), 64, Placement::InLoop, BlockKind::Message, false});
        rows.push_back({std::string(word), kMaxScriptSourceBytes - 4096, Placement::Alone, BlockKind::Message, false});
        rows.push_back({std::string(word), kMaxScriptSourceBytes / 2, Placement::InLoop, BlockKind::Message, false});
        rows.push_back({std::string(word), 4096, Placement::InLoop, BlockKind::Message, true});
    }
    return rows;
}

// The table runs in shards, each its own test so they run side by side: shard
// k runs the rows whose index leaves k over kShards, and shard 0 also checks
// that every word has a form and measures the plain loop for the notes.
constexpr std::size_t kShards = 8;

class ScriptTable : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ScriptTable, EveryWordKeepsItsUpdatesWithinTheirBoundsWhereverItStands) {
    const std::size_t shard = GetParam();
    if (shard == 0) {
        for (const std::string_view word : script_statement_words()) {
            if (!is_placement_word(word)) {
                EXPECT_TRUE(form_of(word, 1).has_value()) << "the table has no form for the statement word '" << word << "'";
            }
        }
        for (const std::string_view word : script_builtin_names()) {
            EXPECT_TRUE(form_of(word, 1).has_value()) << "the table has no form for the built-in '" << word << "'";
        }
    }
    std::uint64_t worst_steps = 0;
    std::string worst_row;
    double worst_bytes_ratio = 0.0;
    double worst_frame_ratio = 0.0;
    std::chrono::nanoseconds longest{};
    std::string longest_row;
    const std::vector<TableRow> rows = table_rows();
    for (std::size_t i = shard; i < rows.size(); i += kShards) {
        const TableRow& row = rows[i];
        const auto form = form_of(row.word, row.size);
        if (!form) continue;
        SCOPED_TRACE(row_label(row));
        const RowCounts counts = run_row(row, *form);
        // The steps charged cover the text handed to the Console: a step for each
        // kScriptCharactersPerStep characters, a short line riding on its step.
        EXPECT_LE(counts.console_bytes, kScriptCharactersPerStep * counts.steps_charged + 256 * counts.console_lines);
        // The engine's own meters against every step charged: no word does work it is not charged for.
        const std::uint64_t steps = counts.steps_charged + counts.stop_steps;
        EXPECT_LE(counts.work.bytes(), kBytesPerStep * steps)
            << "scanned " << counts.work.scanned << ", copied " << counts.work.copied << ", compared " << counts.work.compared
            << ", formatted " << counts.work.formatted << ", sent " << counts.work.sent << ", steps " << steps;
        EXPECT_LE(counts.work.frame_bytes, kFrameBytesPerStep * steps) << "steps " << steps;
        // Reading text into trees is charged by the characters read.
        EXPECT_LE(counts.work.read, kReadCharactersPerStep * steps) << "read " << counts.work.read << ", steps " << steps;
        if (steps > 0) {
            worst_bytes_ratio = std::max(worst_bytes_ratio, static_cast<double>(counts.work.bytes()) / static_cast<double>(steps));
            worst_frame_ratio = std::max(worst_frame_ratio, static_cast<double>(counts.work.frame_bytes) / static_cast<double>(steps));
        }
        // Under the moving clock the time bound comes far ahead of any step budget, and names itself.
        if (row.moving_clock) {
            EXPECT_FALSE(counts.step_budget_named);
        }
        if (counts.most_update_steps > worst_steps) {
            worst_steps = counts.most_update_steps;
            worst_row = row_label(row);
        }
        if (counts.longest_update > longest) {
            longest = counts.longest_update;
            longest_row = row_label(row);
        }
    }
    const auto ms = [](std::chrono::nanoseconds t) { return std::chrono::duration<double, std::milli>(t).count(); };
    std::printf("most bytes of work a step: %.1f, most frame bytes a step: %.2f\n", worst_bytes_ratio, worst_frame_ratio);
    std::printf("most steps in one update: %llu (%s)\n", static_cast<unsigned long long>(worst_steps), worst_row.c_str());
    std::printf("longest update: %.1f ms of processor time (%s)\n", ms(longest), longest_row.c_str());
    if (shard != 0) return;
    // Beside a plain loop's update that spends the whole step budget, for the notes.
    TableRoad plain(row_script({"plain", 0, Placement::Alone, BlockKind::Message, false},
                               "let n = 0;\nfor i in 0..256 {\n  n += 1;\n}"),
                    false, 1);
    ASSERT_TRUE(check_script_syntax_button(plain.engine.workspace, 0));
    arm_script(plain.engine.workspace, 0);
    step_script_runtime(plain.engine, *plain.host());
    const CanFrame offered = new_can_frame(0x1, std::vector<std::uint8_t>(8, 0), 1);
    std::chrono::nanoseconds plain_update{};
    for (int update = 0; update < 3; ++update) {
        const std::chrono::nanoseconds began = thread_cpu_time();
        for (int i = 0; i < 600; ++i) (void)plain.tap->on_frame(offered);
        plain.tap->after_frames();
        step_script_runtime(plain.engine, *plain.host());
        plain_update = std::max(plain_update, thread_cpu_time() - began);
    }
    std::printf("a plain loop's update of the whole budget: %.1f ms of processor time\n", ms(plain_update));
}

INSTANTIATE_TEST_SUITE_P(Shards, ScriptTable, ::testing::Range<std::size_t>(0, kShards));

}  // namespace
}  // namespace narvo
