#pragma once

// The Narvo Script interpreter: numeric expressions (each distinct text read
// once) and conditions, the built-in functions, and the statement
// executor that runs one block's lines. A run is bounded by the work it does
// (script/budget.hpp): each statement line, `for` round and user-function
// call is one step, expression terms and text take steps too, so no text
// makes a run slow. Expressions and blocks nest at most 64 deep.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "script/blocks.hpp"
#include "script/budget.hpp"
#include "script/frame_context.hpp"
#include "script/locals.hpp"
#include "script/workspace.hpp"

namespace narvo {

inline constexpr int kMaxScriptNesting = 64;
inline constexpr std::uint64_t kScriptForIterationLimit = 256;
// The work around the statements, in steps of the same length: reading one
// line of a block or function into statements (at its first run; charged to
// the update rather than the block, which runs its statements on its own
// budget), walking to a block an event runs (the execution lock, the time
// since the script's start), offering an event to a script (finding its
// blocks of the event's key), decoding one signal of a frame (its value and
// its two names, besides their characters) and marking an event (its log
// line, its action and their Console copies).
inline constexpr std::uint64_t kScriptStepsPerCompiledLine = 32;
inline constexpr std::uint64_t kScriptStepsPerBlockRun = 16;
inline constexpr std::uint64_t kScriptStepsPerEvent = 1;
inline constexpr std::uint64_t kScriptStepsPerDecodedSignal = 16;
inline constexpr std::uint64_t kScriptStepsPerMarkedEvent = 64;
inline constexpr std::uint64_t kScriptNameCopiesPerEntry = 4;
// Built-ins are charged by the bytes they touch: a byte of a checksum or CRC
// range (read from the frame and folded in bit by bit), a data byte of
// send_message (evaluated, formatted into the action, parsed into its frame).
inline constexpr std::uint64_t kScriptStepsPerCheckedByte = 8;
inline constexpr std::uint64_t kScriptStepsPerSentByte = 32;
// A new local past the first kLinearLocals is a hashed entry: stored twice
// and allocated, it costs this many steps more than its statement.
inline constexpr std::uint64_t kScriptStepsPerHashedLocal = 4;

// Reading an expression or condition text into its tree (once per text and
// thread, before its first evaluation) builds a node for each few characters:
// a step for each kScriptCharactersPerReadStep, charged before the reading.
inline constexpr std::uint64_t kScriptCharactersPerReadStep = 4;
inline constexpr std::uint64_t script_reading_steps(std::size_t characters) {
    return characters / kScriptCharactersPerReadStep;
}

enum class ScriptOutcomeKind : std::uint8_t { Completed, Return, Stop, Abort, Error };

struct ScriptBlockOutcome {
    ScriptOutcomeKind kind = ScriptOutcomeKind::Completed;
    std::optional<double> value;  // Return
    std::string text;             // Abort reason or Error message

    static ScriptBlockOutcome error(std::string message) {
        return ScriptBlockOutcome{ScriptOutcomeKind::Error, std::nullopt, std::move(message)};
    }
    friend bool operator==(const ScriptBlockOutcome&, const ScriptBlockOutcome&) = default;
};

// A value, or the outcome that ends the evaluation (an error, or the stop or
// abort of a user function called inside it).
template <typename T>
using ScriptValue = std::expected<T, ScriptBlockOutcome>;

// A block's statements as read once, for running.
struct ScriptBlockTree;

// A number that no earlier run had.
std::uint64_t next_script_run_serial();

// What a run's set_signal resolves its message against, to charge the bytes
// of the frame it builds: the DBC of each bus and the default bus.
struct ScriptActionTargets {
    const DbcDatabaseMap* dbcs = nullptr;
    std::uint32_t default_bus = 1;
};
// The frame of a message no DBC defines: 8 bytes.
inline constexpr std::size_t kScriptPlainFrameBytes = 8;

// What one block run shares across its statements, bodies and calls.
struct ScriptRun : ScriptBudget {
    ScriptRun(ScriptWorkspaceState& run_workspace, std::size_t index, std::string_view name,
              const ScriptContextVariables& variables, const ScriptFunctionTable& table,
              std::uint64_t budget = kScriptBlockStepBudget, const ScriptTimeLimit* limit = nullptr)
        : ScriptBudget(budget, limit), workspace(run_workspace), script_index(index), script_name(name),
          context(variables), functions(table) {}

    // Code keeps what it found during this run under this number.
    const std::uint64_t serial = next_script_run_serial();

    ScriptWorkspaceState& workspace;
    std::size_t script_index = 0;
    std::string_view script_name;
    // The steps of the script's name in one log line or action: it is copied
    // into the entry and the Console's line and compared to find its run.
    std::uint64_t name_steps = script_character_steps(kScriptNameCopiesPerEntry * script_name.size());
    const ScriptContextVariables& context;
    const ScriptFunctionTable& functions;
    std::vector<std::string_view> call_stack;
    // The bodies of the functions this run called, alive until it ends.
    std::vector<std::shared_ptr<const ScriptBlockTree>> called_bodies;
    // The source line of the running code's first line (the block's, or the
    // called function's), and the running statement's place among its lines:
    // both 0 while no code runs.
    std::size_t first_line = 0;
    std::size_t line = 0;
    // The outcome that ended the last evaluation, statement or body that
    // reported an end (an error, a return, a stop or an abort).
    ScriptBlockOutcome ending;
    const ScriptActionTargets* targets = nullptr;  // none: a set_signal's frame counts 8 bytes
    // The steps of the code this run read into statements, outside its budget.
    std::uint64_t compile_steps = 0;
    int block_depth = 0;
    int expression_depth = 0;
};

struct ScriptExecContext {
    ScriptRun& run;
    ScriptLocals& locals;
};

// ---- the budget ------------------------------------------------------------

// "script step budget exceeded ({budget} steps) at line {n}": the source line
// of the statement being run; when the time limit ended the run,
// "script processor time bound exceeded (50 ms) at line {n}".
ScriptBlockOutcome script_budget_error(const ScriptRun& run);

// ---- expressions ----------------------------------------------------------

struct ScriptExpressionTree;
struct ScriptConditionTree;

// An expression or condition text in code that was read once, with the tree it
// reads to, taken at its first evaluation. Trees live in per-thread caches, so a
// site is only ever filled and run by one thread.
struct ScriptExpressionSite {
    std::string_view text;
    mutable std::shared_ptr<const ScriptExpressionTree> tree;
};
struct ScriptConditionSite {
    std::string_view text;
    mutable std::shared_ptr<const ScriptConditionTree> tree;
};
// A call of a user function: its name and its argument texts. The function
// table of a run stays as it is while the run lasts, so the function found,
// with its body, is kept for the rest of that run, which holds the body until
// it ends. A site does not own the body: bodies call each other, and would
// otherwise keep each other alive.
struct ScriptCallSite {
    std::string_view name;
    std::vector<ScriptExpressionSite> arguments;
    mutable const ScriptBlockTree* body_in_run = nullptr;  // held by the run found_in_run names
    mutable std::uint64_t found_in_run = 0;  // the run's serial, 0 before any
    mutable const ScriptFunctionTable::value_type* function = nullptr;  // nullptr: no such function
};

// The whole text as one expression ("invalid expression '{}'" when text remains).
// Each distinct text is read once; later evaluations run what was read.
ScriptValue<double> evaluate_script_argument(std::string_view text, ScriptExecContext& ctx);
ScriptValue<double> evaluate_script_argument(const ScriptExpressionSite& site, ScriptExecContext& ctx);
ScriptValue<bool> evaluate_script_condition(std::string_view text, ScriptExecContext& ctx);
// The same into `out`; false when the evaluation ends, with its outcome in ctx.run.ending.
bool evaluate_script_value(const ScriptExpressionSite& site, ScriptExecContext& ctx, double& out);
bool evaluate_script_truth(const ScriptConditionSite& site, ScriptExecContext& ctx, bool& out);
// Argument texts as sites.
std::vector<ScriptExpressionSite> script_expression_sites(std::span<const std::string_view> texts);
// Finite, within 2^-52 of a whole number in 0..4294967295; else
// "{} expects an unsigned 32-bit integer operand, got {}".
std::expected<std::uint32_t, std::string> script_operand_u32(double value, std::string_view symbol);
// The number text rule.
std::string format_script_number(double value);
// Parentheses that wrap the whole text removed, repeatedly.
std::string_view strip_script_parentheses(std::string_view text);

// ---- built-ins --------------------------------------------------------------

// The built-ins' names and the statement words, in the order the runtime knows them.
std::span<const std::string_view> script_builtin_names();
std::span<const std::string_view> script_statement_words();
// The reserved names: the built-ins and the statement words.
bool is_reserved_script_name(std::string_view name);
bool is_builtin_script_function(std::string_view name);
// The built-in's place among the built-ins, or -1.
int script_builtin_index(std::string_view name);
// Letters, digits, '_' and '.': the characters of a name after its first.
bool is_script_name_char(char c);
// The local's value, looked for first at `slot` (its place when last found
// here, updated), or nullptr.
[[gnu::always_inline]] inline double* find_script_local(ScriptLocals& locals, std::string_view name, std::uint32_t& slot) {
    if (slot < locals.size() && same_script_name(locals[slot].first, name)) return &locals[slot].second;
    return locals.search(name, slot);
}
// A name not followed by '(': the locals, then the context variables.
ScriptValue<double> read_script_variable(std::string_view name, std::uint32_t& slot, ScriptExecContext& ctx);
// A call: the built-in of `builtin_index`, else a user function. Its value
// into `out`; false when the call ends the evaluation, with the outcome in
// ctx.run.ending.
bool evaluate_script_call(const ScriptCallSite& call, int builtin_index, ScriptExecContext& ctx, double& out);
std::uint8_t compute_script_crc8(std::span<const std::uint8_t> bytes, std::uint8_t polynomial, std::uint8_t initial,
                                 std::uint8_t xor_out, bool reflect_in, bool reflect_out);
std::uint16_t compute_script_crc16(std::span<const std::uint8_t> bytes, std::uint16_t polynomial, std::uint16_t initial,
                                   std::uint16_t xor_out, bool reflect_in, bool reflect_out);

// ---- statements -------------------------------------------------------------

// Runs one block under the execution lock with fresh locals. `steps_used`
// gets the steps its budget counted, `compile_steps` those of the code it read
// into statements besides.
ScriptBlockOutcome run_script_event_block(ScriptWorkspaceState& workspace, std::size_t script_index,
                                          std::string_view script_name, const ScriptEventBlock& block,
                                          const ScriptContextVariables& context, const ScriptFunctionTable& functions,
                                          std::uint64_t step_budget = kScriptBlockStepBudget,
                                          std::uint64_t* steps_used = nullptr, std::uint64_t* compile_steps = nullptr,
                                          const ScriptTimeLimit* time_limit = nullptr, bool* timed_out = nullptr,
                                          const ScriptActionTargets* targets = nullptr);
// Reads the block into statements ahead of its run (its holder keeps them, so
// the run reads nothing); the steps that took: finding or reading its lines, 0
// once the holder has them.
std::uint64_t compile_script_event_block(const ScriptEventBlock& block);
// A user function's returned value into `out`; false with the outcome in
// ctx.run.ending when the call gives none ("function '{}' returned no value").
bool call_script_function_value(const ScriptCallSite& call, ScriptExecContext& ctx, double& out);

// ---- send_message and set_signal ------------------------------------------

std::expected<std::string, std::string> normalize_send_message(std::string_view statement, ScriptExecContext& ctx);
std::expected<std::string, std::string> normalize_set_signal(std::string_view statement, ScriptExecContext& ctx);
// The elements of a "[...]" text, or "Data must be an array like [0x01, 0x02]: {}".
std::expected<std::vector<std::string_view>, std::string> split_script_data_array(std::string_view text);
std::expected<std::vector<std::uint8_t>, std::string> parse_script_payload(std::string_view text);
// Hexadecimal first (optional 0x), then decimal; "Invalid data byte: {}".
std::expected<std::uint8_t, std::string> parse_script_data_byte(std::string_view text);

}  // namespace narvo
