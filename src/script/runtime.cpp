#include "script/runtime.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "base/line_cut.hpp"
#include "base/quoted_name.hpp"
#include "base/thread_start.hpp"
#include "script/actions.hpp"
#include "script/interpreter.hpp"
#include "script/step_costs.hpp"
#include "script/section_lines.hpp"
#include "script/syntax_check.hpp"
#include "script/fingerprint.hpp"
#include "script/timer_worker.hpp"
#include "script/timer_worker_control.hpp"

namespace narvo {

namespace {

std::uint64_t source_fingerprint(const ScriptWorkspaceState& workspace) {
    Fingerprint hash;
    hash.number(workspace.scripts.size());
    for (const auto& script : workspace.scripts) hash.text(script.source);
    return hash.value();
}

enum class EventType { Start, Stop, Error, Message, Signal };

struct ScriptEvent {
    EventType type = EventType::Start;
    std::uint32_t bus = 0;
    std::uint32_t id = 0;
    std::string_view name;
    ScriptDirection direction = ScriptDirection::Any;
};

template <typename Map, typename Key>
const std::vector<std::size_t>* lookup(const Map& map, const Key& key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

// The four keys of a frame event: its bus or none, its direction or Any.
template <typename Visit>
void for_each_frame_key(const ScriptEvent& event, Visit visit) {
    for (const ScriptEventIndex::Bus bus : {ScriptEventIndex::Bus(event.bus), ScriptEventIndex::Bus()}) {
        visit(bus, event.direction);
        if (event.direction != ScriptDirection::Any) visit(bus, ScriptDirection::Any);
    }
}

// The places of the script's blocks that run for the event, in source order.
std::vector<std::size_t> blocks_for(const ScriptParse& parse, const ScriptEvent& event) {
    std::vector<std::size_t> places;
    const auto add = [&](const std::vector<std::size_t>* list) {
        if (list) places.insert(places.end(), list->begin(), list->end());
    };
    switch (event.type) {
    case EventType::Start: return parse.start_blocks;
    case EventType::Stop: return parse.stop_blocks;
    case EventType::Error:
        add(lookup(parse.error_blocks, ScriptEventIndex::Bus(event.bus)));
        add(lookup(parse.error_blocks, ScriptEventIndex::Bus()));
        break;
    case EventType::Message:
        for_each_frame_key(event, [&](ScriptEventIndex::Bus bus, ScriptDirection direction) {
            add(lookup(parse.message_blocks, ScriptMessageKey{bus, event.id, direction}));
        });
        break;
    case EventType::Signal:
        for_each_frame_key(event, [&](ScriptEventIndex::Bus bus, ScriptDirection direction) {
            add(lookup(parse.signal_blocks, ScriptSignalLookup{bus, event.name, direction}));
        });
        break;
    }
    std::sort(places.begin(), places.end());
    return places;
}

// Whether the update may run one more block: its steps and its processor time
// are not used up. The clock starts at the update's first block and is read
// again every kScriptStepsPerClockCheck steps.
bool update_has_room(ScriptRuntime& runtime) {
    if (runtime.update_out_of_time || runtime.update_steps_used >= kScriptUpdateStepBudget) return false;
    if (!runtime.update_clock_start) {
        runtime.update_clock_start = runtime.clock();
        runtime.next_clock_check = runtime.update_steps_used + kScriptStepsPerClockCheck;
    } else if (runtime.update_steps_used >= runtime.next_clock_check) {
        runtime.next_clock_check = runtime.update_steps_used + kScriptStepsPerClockCheck;
        runtime.update_out_of_time = runtime.clock() - *runtime.update_clock_start >= kScriptProcessorTimeBudget;
    }
    return !runtime.update_out_of_time;
}

void end_script(ScriptWorkspaceState& workspace, std::size_t index) {
    ScriptItem& script = workspace.scripts[index];
    script.running = false;
    script.active = false;
}

// Runs the script's blocks for the event from its `next` on (at most
// `most_blocks` of them), each charged to the update with the walk to it and
// the reading of its lines into statements; false when the block `next`
// names waits: the update had no room left for it (or for its run once it was
// read), or `most_blocks` ran.
bool dispatch_script_event(ScriptWorkspaceState& workspace, ScriptRuntime& runtime, std::size_t index,
                           const ScriptEvent& event, ScriptContextVariables& context, std::size_t& next,
                           const ScriptActionTargets& targets,
                           std::size_t most_blocks = std::numeric_limits<std::size_t>::max()) {
    if (index >= workspace.scripts.size() || index >= workspace.event_index.scripts.size()) return true;
    // The name is read in place: a script may carry a long one, and events are many.
    const std::string& name = workspace.scripts[index].name;
    const ScriptParse& parse = workspace.event_index.scripts[index];
    if (next == 0) runtime.update_steps_used += kScriptStepsPerEvent;
    const std::vector<std::size_t> places = blocks_for(parse, event);
    std::size_t ran = 0;
    for (; next < places.size(); ++next) {
        if (ran++ == most_blocks || !update_has_room(runtime)) return false;
        const ScriptEventBlock& block = parse.blocks[places[next]];
        // Reading the block's lines is the update's work like any other: the
        // block runs when the update has room left after it, else in a later one.
        if (const std::uint64_t compiled = compile_script_event_block(block); compiled > 0) {
            runtime.update_steps_used += compiled;
            if (!update_has_room(runtime)) return false;
        }
        if (const auto start = workspace.script_start_times.find(index); start != workspace.script_start_times.end()) {
            context.elapsed_ms = std::chrono::duration<double, std::milli>(ScriptClock::now() - start->second).count();
        } else {
            context.elapsed_ms.reset();
        }
        std::uint64_t used = 0;
        std::uint64_t compiled = 0;
        bool timed_out = false;
        // The block reads the clock where the update would read it next, and
        // the update's count goes on from the block's: each stretch of
        // kScriptStepsPerClockCheck steps reads it once, in a block or between.
        const std::uint64_t block_start = runtime.update_steps_used;
        const ScriptTimeLimit limit{runtime.clock, *runtime.update_clock_start + kScriptProcessorTimeBudget,
                                    std::max<std::uint64_t>(1, runtime.next_clock_check - std::min(block_start, runtime.next_clock_check))};
        const bool ran_first = runtime.update_blocks_run++ == 0;
        const std::size_t queued_before = workspace.action_queue.size();
        ScriptBlockOutcome outcome = run_script_event_block(workspace, index, name, block, context, parse.functions,
                                                            kScriptBlockStepBudget, &used, &compiled, &limit, &timed_out,
                                                            &targets);
        runtime.update_steps_used += kScriptStepsPerBlockRun + used + compiled;
        runtime.next_clock_check = block_start + script_next_clock_check(limit, used);
        runtime.update_out_of_time = runtime.update_out_of_time || timed_out;
        // The update's processor time ran out under a block that others ran
        // before: the block is skipped as the step budget skips one, its
        // actions dropped and its script kept armed; a start or stop block
        // runs again in the next update, a frame counts as skipped.
        if (timed_out && !ran_first) {
            if (workspace.action_queue.size() > queued_before) {
                workspace.action_queue.erase(workspace.action_queue.begin() + static_cast<std::ptrdiff_t>(queued_before),
                                             workspace.action_queue.end());
            }
            return false;
        }
        // A stop block that ends early (an error, its time bound, an abort or
        // `stop;`) ends itself alone: the script's other stop blocks still run
        // and the frames they asked for are sent.
        const bool stopping = event.type == EventType::Stop;
        switch (outcome.kind) {
        case ScriptOutcomeKind::Completed:
        case ScriptOutcomeKind::Return: continue;
        case ScriptOutcomeKind::Stop:
            end_script(workspace, index);
            workspace.status_text = fmt::format("{} stopped.", quoted_name(name));
            push_script_log(workspace, name, ScriptLogKind::Event, "Script stopped by stop;");
            if (stopping) continue;
            ++next;
            return true;
        case ScriptOutcomeKind::Abort:
        case ScriptOutcomeKind::Error: {
            end_script(workspace, index);
            if (!stopping) {
                std::erase_if(workspace.action_queue, [&](const ScriptActionEntry& action) { return action.script_name == name; });
            }
            const bool abort = outcome.kind == ScriptOutcomeKind::Abort;
            workspace.status_text = fmt::format("{} {}: {}", quoted_name(name), abort ? "aborted" : "runtime error", outcome.text);
            push_script_log(workspace, name, ScriptLogKind::Fail,
                            fmt::format("{}: {}", abort ? "Script aborted" : "Runtime error", outcome.text));
            if (stopping) continue;
            ++next;
            return true;
        }
        }
    }
    return true;
}

bool is_frame_action(const ScriptActionEntry& action) {
    return action.action == "send_message" || action.action == "set_signal";
}

// Removes the frame actions from `from` on; the number removed.
std::uint64_t drop_frame_actions(std::vector<ScriptActionEntry>& queue, std::size_t from) {
    if (from >= queue.size()) return 0;
    const auto frames = std::remove_if(queue.begin() + static_cast<std::ptrdiff_t>(from), queue.end(), is_frame_action);
    const auto dropped = static_cast<std::uint64_t>(queue.end() - frames);
    queue.erase(frames, queue.end());
    return dropped;
}

ScriptActionTargets action_targets(const ScriptHost& host) { return {&host.dbcs(), script_default_bus(host)}; }

// Runs the start and stop blocks due, in order, while the update has room
// (at most `most_blocks` of them); the rest wait for the next update. False
// when some wait.
bool run_lifecycle_blocks(ScriptEngine& engine, const ScriptHost& host,
                          std::size_t most_blocks = std::numeric_limits<std::size_t>::max()) {
    ScriptWorkspaceState& workspace = engine.workspace;
    ScriptRuntime& runtime = engine.runtime;
    const ScriptActionTargets targets = action_targets(host);
    std::size_t ran = 0;
    while (!runtime.lifecycle.empty()) {
        ScriptLifecycleBlocks& due = runtime.lifecycle.front();
        ScriptContextVariables context;
        const ScriptEvent event{due.start ? EventType::Start : EventType::Stop, 0, 0, {}, ScriptDirection::Any};
        const std::size_t before = due.next;
        const std::size_t queued_before = workspace.action_queue.size();
        const bool all = dispatch_script_event(workspace, runtime, due.script_index, event, context, due.next, targets,
                                               most_blocks - ran);
        ran += due.next - before;
        if (due.after_close) runtime.unsent_stop_frames += drop_frame_actions(workspace.action_queue, queued_before);
        if (!all) return false;
        // The time since the start is kept until the stop blocks have run.
        if (!due.start && due.script_index < workspace.scripts.size() && !workspace.scripts[due.script_index].active) {
            workspace.script_start_times.erase(due.script_index);
        }
        runtime.lifecycle.pop_front();
    }
    return true;
}

// Whether a signal block could run for the frame: its message's name stands in
// a signal key of the frame's bus (or none) and direction (or Any).
bool signals_listened(const ScriptEventIndex& index, const ScriptEvent& event, const DbcDatabaseMap& dbcs) {
    if (index.signal_messages.empty()) return false;
    const auto found = dbcs.find(event.bus);
    if (found == dbcs.end() || !found->second) return false;
    const Message* message = found->second->message_by_id(event.id);
    if (!message) return false;
    bool listened = false;
    for_each_frame_key(event, [&](ScriptEventIndex::Bus bus, ScriptDirection direction) {
        listened = listened || index.signal_messages.contains(ScriptSignalLookup{bus, message->message_name, direction});
    });
    return listened;
}

// The frame's context with its signals decoded, charged to the update.
ScriptContextVariables decode_frame_context(const CanFrame& frame, const DbcDatabaseMap& dbcs, std::uint64_t& steps) {
    ScriptContextVariables context = build_script_frame_context(frame, dbcs);
    std::size_t characters = 0;
    for (const auto& [name, value] : context.signals) characters += name.size();
    steps += context.signals.size() / 2 * kScriptStepsPerDecodedSignal + script_character_steps(characters);
    return context;
}

void append_candidates(std::vector<std::size_t>& out, const std::vector<std::size_t>* list) {
    if (list) out.insert(out.end(), list->begin(), list->end());
}

// Executes one action; the steps it took: its walk and log line, its text
// read twice (parsed, then copied into its line), its name copied, and the
// hexadecimal text of its frame's bytes in its log line and that line's copy.
// The bytes themselves were charged to the block that asked for them.
std::uint64_t execute_window_action(ScriptWorkspaceState& workspace, ScriptHost& host, const ScriptActionEntry& action) {
    const std::string& name = action.script_name;
    std::uint64_t steps =
        kScriptStepsPerAction + script_character_steps(kScriptNameCopiesPerEntry * name.size() + 2 * action.detail.size());
    if (action.action == "mark_event") {
        push_script_log(workspace, name, ScriptLogKind::Event, fmt::format("marked: {}", action.detail));
        return steps;
    }
    if (action.action != "send_message" && action.action != "set_signal") {
        push_script_log(workspace, name, ScriptLogKind::Fail, fmt::format("Unsupported action: {}", action.action));
        return steps;
    }
    auto frame = build_script_action_frame(action, ScriptActionSide::Window, host.dbcs(), script_default_bus(host),
                                           *workspace.cells);
    if (!frame) {
        push_script_log(workspace, name, ScriptLogKind::Fail, std::move(frame.error()));
        return steps;
    }
    steps += script_character_steps(kScriptLogCharactersPerFrameByte * frame->data().size());
    if (host.measuring()) {
        push_script_log(workspace, name, ScriptLogKind::Event, fmt::format("TX {}", script_frame_text(*frame)));
    } else {
        push_script_log(workspace, name, ScriptLogKind::Fail, "Measurement not started");
    }
    host.transmit(std::move(*frame));
    return steps;
}

// Executes the actions waiting, in order, while the update has room; the rest
// wait at the front of the queue for the next update. The number executed.
std::size_t execute_window_actions(ScriptEngine& engine, ScriptHost& host) {
    ScriptWorkspaceState& workspace = engine.workspace;
    std::vector<ScriptActionEntry>& queue = workspace.action_queue;
    std::size_t done = 0;
    // An action never adds to the queue, so its entries stay in place.
    while (done < queue.size() && update_has_room(engine.runtime)) {
        engine.runtime.update_steps_used += execute_window_action(workspace, host, queue[done]);
        ++done;
    }
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(done));
    return done;
}

void start_script(ScriptEngine& engine, std::size_t index) {
    ScriptWorkspaceState& workspace = engine.workspace;
    ScriptItem& script = workspace.scripts[index];
    ++script.run_number;
    script.active = true;
    workspace.script_start_times[index] = ScriptClock::now();
    rebuild_script_event_index(workspace);
    engine.runtime.lifecycle.push_back(ScriptLifecycleBlocks{index, true, 0});
}

void stop_script(ScriptEngine& engine, std::size_t index) {
    engine.workspace.scripts[index].active = false;
    rebuild_script_event_index(engine.workspace);
    engine.runtime.lifecycle.push_back(ScriptLifecycleBlocks{index, false, 0});
}

// Brings the joined sources in step with their sections, once after a change:
// whoever changes a section syncs its script or sets sources_dirty.
void sync_changed_sources(ScriptWorkspaceState& workspace) {
    if (!workspace.sources_dirty) return;
    for (ScriptItem& script : workspace.scripts) {
        script.sync_sections();
        // A script edited past the size limit while armed runs no more.
        if (script.running) {
            if (auto too_large = script_size_error(script)) {
                script.error_text = std::move(too_large);
                script.running = false;
            }
        }
    }
    rebuild_script_event_index(workspace);
}

void apply_arming(ScriptEngine& engine, bool measuring) {
    ScriptWorkspaceState& workspace = engine.workspace;
    sync_changed_sources(workspace);
    const std::size_t count = workspace.scripts.size();
    for (std::size_t i = 0; i < count && i < workspace.scripts.size(); ++i) {
        ScriptItem& script = workspace.scripts[i];
        if (script.enabled && script.running && measuring) {
            if (!script.active) start_script(engine, i);
        } else if (script.active) {
            stop_script(engine, i);
        }
    }
}

// A new update: its steps and its processor time start afresh.
void begin_update(ScriptRuntime& runtime) {
    runtime.update_steps_used = 0;
    runtime.update_clock_start.reset();
    runtime.update_out_of_time = false;
    runtime.update_blocks_run = 0;
}

// The frames the last update skipped and the actions refused, each in one
// line, after the actions' own lines so that no trim of the log drops them.
void report_limits(ScriptEngine& engine) {
    auto& runtime = engine.runtime;
    if (runtime.skipped_frames > 0 && runtime.skipped_for_time) {
        push_runtime_line(engine.workspace,
                          fmt::format("Scripts skipped {} frame(s): the processor time bound of this update ({} ms) ran out",
                                      runtime.skipped_frames, kScriptProcessorTimeBudget.count()));
    } else if (runtime.skipped_frames > 0) {
        push_runtime_line(engine.workspace, fmt::format("Scripts skipped {} frame(s): step budget of this update used up",
                                                        runtime.skipped_frames));
    }
    runtime.skipped_frames = 0;
    runtime.skipped_for_time = false;
    const bool stop_blocks_left = std::ranges::any_of(runtime.lifecycle, &ScriptLifecycleBlocks::after_close);
    if (runtime.unsent_stop_frames > 0 && !stop_blocks_left) {
        push_runtime_line(engine.workspace, fmt::format("{} frames of stop blocks not sent: the stop's bound ran out",
                                                        runtime.unsent_stop_frames));
        runtime.unsent_stop_frames = 0;
    }
    if (engine.workspace.refused_actions > 0) {
        push_runtime_line(engine.workspace, fmt::format("Refused {} script action(s): {} actions already wait",
                                                        engine.workspace.refused_actions, kMaxPendingScriptActions));
        engine.workspace.refused_actions = 0;
    }
}

// "#{run} [{script}] {message}", cut as every line is: a long script name is not copied whole.
void move_console_lines(ScriptWorkspaceState& workspace, ScriptHost& host) {
    while (!workspace.console_queue.empty()) {
        ScriptLogEntry entry = std::move(workspace.console_queue.front());
        workspace.console_queue.pop_front();
        std::string text = entry.script_name.empty()
                               ? std::move(entry.message)
                               : cut_line({"#", std::to_string(entry.run_number), " [", entry.script_name, "] ", entry.message});
        host.console_line(std::move(entry.time_text), std::move(text));
    }
}

void move_samples(ScriptWorkspaceState& workspace, ScriptHost& host) {
    std::deque<SystemVariableSample> samples;
    {
        auto queue = workspace.cells->samples.lock();
        samples.swap(*queue);
    }
    for (const auto& sample : samples) {
        host.push_sample(SourceSample{SystemVariableId{sample.name}, sample.value, sample.time_us});
    }
    if (!samples.empty()) host.request_repaint();
}

}  // namespace

ScriptEngine& ScriptEngine::operator=(ScriptEngine&& other) noexcept {
    if (this != &other) {
        stop_script_worker(runtime);
        workspace = std::move(other.workspace);
        runtime = std::move(other.runtime);
        timer_tx_reports = std::move(other.timer_tx_reports);
    }
    return *this;
}

ScriptEngine::~ScriptEngine() { stop_script_worker(runtime); }

std::uint32_t script_default_bus(const ScriptHost& host) { return std::max<std::uint32_t>(1, host.transmit_bus()); }

void rebuild_script_event_index(ScriptWorkspaceState& workspace) {
    if (!workspace.sources_dirty && workspace.event_index.built &&
        workspace.event_index.scripts.size() == workspace.scripts.size()) {
        return;
    }
    workspace.sources_dirty = false;
    const std::uint64_t fingerprint = source_fingerprint(workspace);
    if (workspace.event_index.built && fingerprint == workspace.event_index.fingerprint &&
        workspace.event_index.scripts.size() == workspace.scripts.size()) {
        return;
    }
    // A source past the size limit never runs: it is not read.
    std::vector<std::string_view> sources;
    for (const auto& script : workspace.scripts) {
        sources.push_back(script.source.size() <= kMaxScriptSourceBytes ? std::string_view(script.source) : std::string_view());
    }
    workspace.event_index = build_script_event_index(sources, fingerprint);
}

void feed_frame_to_scripts(ScriptEngine& engine, ScriptHost& host, const CanFrame& frame) {
    ScriptWorkspaceState& workspace = engine.workspace;
    ScriptRuntime& runtime = engine.runtime;
    if (runtime.update_out_of_time || runtime.update_steps_used >= kScriptUpdateStepBudget) {
        ++runtime.skipped_frames;
        runtime.skipped_for_time = runtime.skipped_for_time || runtime.update_out_of_time;
        return;
    }
    rebuild_script_event_index(workspace);
    const ScriptEventIndex& index = workspace.event_index;
    const ScriptDirection direction = frame.is_rx ? ScriptDirection::Rx : ScriptDirection::Tx;
    const ScriptEvent message{EventType::Message, frame.bus, frame.id & kFrameIdMask, {}, direction};
    std::vector<std::size_t> candidates;
    std::optional<ScriptContextVariables> context;
    if (frame.is_error) {
        append_candidates(candidates, lookup(index.error_map, ScriptEventIndex::Bus(frame.bus)));
        append_candidates(candidates, lookup(index.error_map, ScriptEventIndex::Bus()));
    } else {
        if (std::ranges::binary_search(index.message_ids, message.id)) {
            for_each_frame_key(message, [&](ScriptEventIndex::Bus bus, ScriptDirection d) {
                append_candidates(candidates, lookup(index.message_map, ScriptMessageKey{bus, message.id, d}));
            });
        }
        // The signals are decoded only for a message some signal block names.
        if (signals_listened(index, message, host.dbcs())) {
            context = decode_frame_context(frame, host.dbcs(), runtime.update_steps_used);
            for (const auto& [name, value] : context->signals) {
                if (name.find('.') == std::string::npos) continue;
                for_each_frame_key(message, [&](ScriptEventIndex::Bus bus, ScriptDirection d) {
                    append_candidates(candidates, lookup(index.signal_map, ScriptSignalLookup{bus, name, d}));
                });
            }
        }
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    std::erase_if(candidates, [&](std::size_t i) {
        return i >= workspace.scripts.size() || !workspace.scripts[i].enabled || !workspace.scripts[i].active;
    });
    // A frame no enabled, active script listens to costs nothing more.
    if (candidates.empty()) return;
    // Every candidate gets the whole context: a Signal event for each decoded signal.
    if (!context) context = decode_frame_context(frame, host.dbcs(), runtime.update_steps_used);
    workspace.cells->window_turn.begin();
    const ScriptActionTargets targets = action_targets(host);
    bool whole = true;
    for (const std::size_t i : candidates) {
        if (!whole || !update_has_room(runtime)) {
            whole = false;
            break;
        }
        if (!workspace.scripts[i].enabled || !workspace.scripts[i].active) continue;
        std::size_t next = 0;
        if (frame.is_error) {
            whole = dispatch_script_event(workspace, runtime, i,
                                          ScriptEvent{EventType::Error, frame.bus, 0, {}, ScriptDirection::Any}, *context, next,
                                          targets);
            continue;
        }
        whole = dispatch_script_event(workspace, runtime, i, message, *context, next, targets);
        for (const auto& [name, value] : context->signals) {
            if (!whole || !workspace.scripts[i].running) break;
            if (name.find('.') == std::string::npos) continue;
            next = 0;
            whole = dispatch_script_event(workspace, runtime, i,
                                          ScriptEvent{EventType::Signal, frame.bus, message.id, name, direction}, *context, next,
                                          targets);
        }
    }
    // A frame whose blocks the update's steps or its processor time cut short counts as skipped.
    if (!whole || runtime.update_out_of_time) {
        ++runtime.skipped_frames;
        runtime.skipped_for_time = runtime.skipped_for_time || runtime.update_out_of_time;
    }
}

void end_script_frames(ScriptEngine& engine) { engine.workspace.cells->window_turn.end(); }

void step_script_runtime(ScriptEngine& engine, ScriptHost& host) {
    ScriptWorkspaceState& workspace = engine.workspace;
    end_script_frames(engine);
    // This update begins with the start and stop blocks due.
    begin_update(engine.runtime);
    apply_arming(engine, host.measuring());
    run_lifecycle_blocks(engine, host);
    // Start and stop blocks left for later updates need them to come, idle window or not.
    if (!engine.runtime.lifecycle.empty()) host.request_repaint();
    // Reports first: a worker replaced below would take its unread reports with it.
    if (take_worker_reports(engine)) host.request_repaint();
    keep_worker_matched(engine, host);
    execute_window_actions(engine, host);
    // Actions left for later updates need them to come, idle window or not.
    if (!workspace.action_queue.empty()) host.request_repaint();
    report_limits(engine);
    move_console_lines(workspace, host);
    move_samples(workspace, host);
}

void stop_scripts_for_measurement_end(ScriptEngine& engine, ScriptHost& host) {
    ScriptWorkspaceState& workspace = engine.workspace;
    ScriptRuntime& runtime = engine.runtime;
    take_worker_reports(engine);
    end_script_frames(engine);
    stop_script_worker(runtime);
    for (std::size_t i = 0; i < workspace.scripts.size(); ++i) {
        if (workspace.scripts[i].active) stop_script(engine, i);
    }
    // The actions waiting, then each block due with the actions it queued,
    // every block with the room of a new update and its lines moved to the
    // Console as an update's are, all within the stop's bound; the actions
    // share one update's steps. The senders close after them.
    std::uint64_t not_sent = 0;
    std::uint64_t action_steps = 0;
    const auto run_actions = [&](bool of_blocks) {
        begin_update(runtime);
        runtime.update_steps_used = action_steps;
        execute_window_actions(engine, host);
        action_steps = runtime.update_steps_used;
        if (of_blocks) runtime.unsent_stop_frames += drop_frame_actions(workspace.action_queue, 0);
        not_sent += workspace.action_queue.size();
        workspace.action_queue.clear();
        move_console_lines(workspace, host);
    };
    run_actions(false);
    runtime.stop_steps_used = 0;
    const std::chrono::nanoseconds clock_start = runtime.clock();
    while (!runtime.lifecycle.empty() && runtime.stop_steps_used < kScriptStopStepBudget &&
           runtime.clock() - clock_start < kScriptStopProcessorTimeBudget) {
        begin_update(runtime);
        run_lifecycle_blocks(engine, host, 1);
        runtime.stop_steps_used += runtime.update_steps_used;
        run_actions(true);
    }
    // The blocks the bound left run in the next updates, script by script.
    for (ScriptLifecycleBlocks& due : runtime.lifecycle) due.after_close = true;
    if (!runtime.lifecycle.empty()) host.request_repaint();
    if (not_sent > 0) {
        push_runtime_line(workspace, fmt::format("{} script action(s) not sent: the measurement stopped before their turn",
                                                 not_sent));
    }
    report_limits(engine);
    move_console_lines(workspace, host);
    move_samples(workspace, host);
}

void recheck_armed_scripts(ScriptWorkspaceState& workspace) {
    const std::vector<std::string> names = workspace.declared_names();
    for (ScriptItem& script : workspace.scripts) {
        if (!script.running) continue;
        script.sync_sections();
        // check_script_item_syntax refuses a script past the size limit unread.
        if (auto failure = check_script_item_syntax(script, names)) {
            script.error_text = *failure;
            script.running = false;
        }
    }
}

}  // namespace narvo
