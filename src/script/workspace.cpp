/*
 * Holds the script workspace's own operations: converting a script between one source text and its
 * four sections, copying the workspace for the worker, and writing logs, actions and variable
 * samples. Log lines go through one function into both the runtime log and the console queue,
 * which are then trimmed to the same bound. Variable values, the measurement's epoch and the
 * samples lie in shared cells behind locks. Samples are recorded between begin_script_measurement,
 * which sets the epoch, and end_script_measurement, which clears it.
 */
#include "script/workspace.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>

#include "base/line_cut.hpp"
#include "base/text_trim.hpp"
#include "script/text.hpp"
#include "script/work_meter.hpp"

namespace narvo {

namespace {

// The order must match the values of ScriptSection: split_legacy_source fills an array indexed by
// section and copies it here by position. It is also the order in which sync_sections joins the
// text.
std::array<std::string*, 4> sections_of(ScriptItem& item) {
    return {&item.source_start_stop, &item.source_timer, &item.source_msg_sig, &item.source_fn};
}

// The section a line outside any block chooses.
ScriptSection section_of_line(std::string_view trimmed) {
    // The trailing space keeps a word that merely begins with "fn" from matching. "on error" is
    // tested without one, so a brace may follow it directly. Whatever matches nothing goes to the
    // start/stop section.
    if (trimmed.starts_with("fn ")) return kSectionFn;
    if (trimmed.starts_with("on timer ")) return kSectionTimer;
    if (trimmed.starts_with("on message ") || trimmed.starts_with("on signal ") || trimmed.starts_with("on error")) {
        return kSectionMsgSig;
    }
    return kSectionStartStop;
}

// The lines are views into the source text, which must stay unchanged until they have been joined
// here.
void append_lines(std::array<std::string, 4>& sections, ScriptSection section, std::vector<std::string_view>& lines) {
    std::string block;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) block += '\n';
        block += lines[i];
    }
    append_script_section_block(sections[section], block);
    lines.clear();
}

template <typename Deque>
void keep_newest(Deque& list, std::size_t bound) {
    while (list.size() > bound) list.pop_front();
}

}  // namespace

// The first identity is 1, which leaves 0 for actions whose script index is out of range.
std::uint64_t next_script_identity() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

// Blocks are separated by one empty line; a blank block adds nothing.
void append_script_section_block(std::string& section, std::string_view block) {
    const std::string_view trimmed = trim_script_text(block);
    if (trimmed.empty()) return;
    if (!trim_script_text(section).empty()) section += "\n\n";
    section += trimmed;
}

// Divides an old single source into sections, once per item. Text already present in any section
// wins, and the source is then not split.
void ScriptItem::split_legacy_source() {
    if (sections_known) return;
    sections_known = true;
    for (const std::string* section : sections_of(*this)) {
        if (!trim_script_text(*section).empty()) return;
    }
    if (trim_script_text(source).empty()) return;
    std::array<std::string, 4> sections;
    std::vector<std::string_view> pending;
    ScriptSection current = kSectionStartStop;
    bool open = false;
    long depth = 0;
    for (const std::string_view line : split_script_lines(source)) {
        const std::string_view t = trim_script_text(line);
        // Outside a block each line that is not blank chooses the section again, while the pending
        // lines stay together. A comment line above "on timer 100 {" therefore moves to the timer
        // section with that block.
        if (!open && !t.empty()) {
            current = section_of_line(t);
            open = script_code_part(t).find('{') != std::string_view::npos;
            // A stray closing brace cannot push the depth below 0. A block opened and closed on
            // one line has depth 0 and is finished by the check below.
            depth = std::max(0L, script_brace_count(t));
        } else if (open) {
            depth += script_brace_count(t);
        }
        pending.push_back(line);
        if (open && depth < 1) {
            append_lines(sections, current, pending);
            open = false;
            depth = 0;
        }
    }
    // Keeps the text after the last block, or a block that was not closed.
    if (!pending.empty()) append_lines(sections, current, pending);
    auto targets = sections_of(*this);
    for (std::size_t i = 0; i < 4; ++i) *targets[i] = std::move(sections[i]);
}

// Rebuilds the source from the trimmed sections and returns true when it changed. A legacy source
// that began with a function ends with it after the first call, because functions are joined last.
bool ScriptItem::sync_sections() {
    split_legacy_source();
    std::string joined;
    for (const std::string* section : sections_of(*this)) {
        const std::string_view trimmed = trim_script_text(*section);
        if (trimmed.empty()) continue;
        if (!joined.empty()) joined += "\n\n";
        joined += trimmed;
    }
    if (joined == source) return false;
    source = std::move(joined);
    return true;
}

std::size_t ScriptWorkspaceState::log_bound() const {
    // A setting of 0 keeps 1 line, and 50,000 keeps 20,000.
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(max_runtime_logs, 1, 20'000));
}

bool ScriptWorkspaceState::declares(std::string_view name) const {
    return std::any_of(system_variables.begin(), system_variables.end(),
                       [&](const SystemVariable& variable) { return variable.name == name; });
}

std::vector<std::string> ScriptWorkspaceState::declared_names() const {
    std::vector<std::string> names;
    for (const auto& variable : system_variables) names.push_back(variable.name);
    return names;
}

// Copies the record and the start times but shares the cells, so the worker sees the same variable
// values and window turn. Logs and queues are not carried over.
ScriptWorkspaceState ScriptWorkspaceState::snapshot() const {
    ScriptWorkspaceState copy;
    copy.record() = record();
    copy.script_start_times = script_start_times;
    copy.cells = cells;
    return copy;
}

ScriptWorkspaceState ScriptWorkspaceState::make_default() {
    ScriptWorkspaceState workspace;
    workspace.scripts = default_script_items();
    workspace.selected_script = 0;
    for (const char* name : {"crc_eq_val", "crc_func_val", "crc_eq_count", "crc_func_count"}) {
        workspace.system_variables.push_back(SystemVariable{name, 0.0});
    }
    workspace.status_text = "Script runtime is not attached yet.";
    workspace.ai_include_api = true;
    workspace.ai_include_script = true;
    workspace.ai_include_system_variables = true;
    return workspace;
}

// Takes the execution lock before the store lock; code that needs both must keep this order or
// risk a deadlock. Holding the store throughout hides the half-filled state from other threads.
void reset_system_variable_store(ScriptWorkspaceState& workspace) {
    auto execution = workspace.cells->execution.lock();
    auto store = workspace.cells->store.lock();
    store->clear();
    for (const auto& variable : workspace.system_variables) store->insert_or_assign(variable.name, variable.initial_value);
}

// Returns a copy made under the lock, so the caller can read it with no lock held.
SystemVariableValues copy_system_variables(ScriptWorkspaceState& workspace) {
    auto store = workspace.cells->store.lock();
    return *store;
}

std::string script_time_text() {
    const std::time_t now = std::time(nullptr);
    // Reading the time zone costs more than a log line: once a second per thread.
    thread_local std::time_t cached_second = -1;
    thread_local std::string cached_text;
    if (now == cached_second) return cached_text;
    cached_second = now;
    std::tm local{};
    localtime_r(&now, &local);
    std::array<char, 16> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%H:%M:%S", &local);
    cached_text.assign(text.data(), length);
    return cached_text;
}

void add_script_log_entry(ScriptWorkspaceState& workspace, ScriptLogEntry entry) {
    // Copied here and moved in the next line; the order matters, since a moved entry would leave
    // the log without its text.
    workspace.runtime_log.push_back(entry);
    workspace.console_queue.push_back(std::move(entry));
    trim_script_logs(workspace);
}

namespace {

const ScriptItem* script_at(const ScriptWorkspaceState& workspace, std::size_t index) {
    return index < workspace.scripts.size() ? &workspace.scripts[index] : nullptr;
}

}  // namespace

void push_script_run_log(ScriptWorkspaceState& workspace, std::string_view script_name, std::uint64_t run_number,
                         ScriptLogKind kind, std::string_view message) {
    // The name and the line, into the log and the Console's queue.
    script_work_meter.copied += 2 * (script_name.size() + std::min(message.size(), kLineKeptBytes));
    add_script_log_entry(workspace, ScriptLogEntry{script_time_text(), std::string(script_name), cut_line(message), run_number, kind});
}

// An index out of range still logs the line under the given name, with run number 0.
void push_script_log(ScriptWorkspaceState& workspace, std::size_t script_index, std::string_view script_name,
                     ScriptLogKind kind, std::string_view message) {
    const ScriptItem* script = script_at(workspace, script_index);
    push_script_run_log(workspace, script_name, script ? script->run_number : 0, kind, message);
}

// For lines that belong to no script: the name is empty and the run number 0.
void push_runtime_line(ScriptWorkspaceState& workspace, std::string_view message) {
    add_script_log_entry(workspace, ScriptLogEntry{script_time_text(), {}, cut_line(message), 0, ScriptLogKind::Fail});
}

void push_script_action(ScriptWorkspaceState& workspace, std::size_t script_index, std::string_view script_name,
                        std::string_view action, std::string detail) {
    // A full queue refuses the new action and counts it, whereas a full log gives up its oldest
    // line.
    if (workspace.action_queue.size() >= kMaxPendingScriptActions) {
        ++workspace.refused_actions;
        return;
    }
    script_work_meter.copied += script_name.size() + detail.size();
    const ScriptItem* script = script_at(workspace, script_index);
    workspace.action_queue.push_back(ScriptActionEntry{script_time_text(), std::string(script_name), std::string(action),
                                                       std::move(detail), script ? script->run_number : 0,
                                                       script ? script->identity : 0});
}

void trim_script_logs(ScriptWorkspaceState& workspace) {
    const std::size_t bound = workspace.log_bound();
    keep_newest(workspace.runtime_log, bound);
    keep_newest(workspace.console_queue, bound);
}

// Does nothing outside a measurement. Times are microseconds since the epoch, with 0 for a moment
// before it, and a full queue loses its oldest sample.
void record_system_variable_sample(ScriptWorkspaceState& workspace, std::string_view name, double value) {
    std::optional<ScriptClock::time_point> epoch;
    {
        // The epoch is copied and its lock released before the samples are locked, so the two
        // locks are not held together.
        auto cell = workspace.cells->epoch.lock();
        epoch = *cell;
    }
    if (!epoch) return;
    const auto elapsed = ScriptClock::now() - *epoch;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    SystemVariableSample sample{std::string(name), micros < 0 ? 0 : static_cast<std::uint64_t>(micros), value};
    auto queue = workspace.cells->samples.lock();
    if (queue->size() >= kMaxSystemVariableSamples) queue->pop_front();
    queue->push_back(std::move(sample));
}

// Sets the epoch, discards old samples and then adds one sample at time 0 for each stored
// variable, so a variable that does not change still has a value.
void begin_script_measurement(ScriptWorkspaceState& workspace, ScriptClock::time_point start) {
    {
        auto epoch = workspace.cells->epoch.lock();
        *epoch = start;
    }
    std::optional<SystemVariableValues> values;
    {
        auto store = workspace.cells->store.lock();
        // A store marked broken is not read; the measurement then begins with an empty sample
        // queue.
        if (!store.broken()) values = *store;
    }
    auto queue = workspace.cells->samples.lock();
    queue->clear();
    if (!values) return;
    for (const auto& [name, value] : *values) queue->push_back(SystemVariableSample{name, 0, value});
}

// Without an epoch no more samples are recorded, while those already queued stay for their reader.
void end_script_measurement(ScriptWorkspaceState& workspace) {
    auto epoch = workspace.cells->epoch.lock();
    epoch->reset();
}

}  // namespace narvo
