#include "script/runtime.hpp"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "base/line_cut.hpp"
#include "base/quoted_name.hpp"
#include "script/actions.hpp"
#include "script/frame_context.hpp"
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

void end_script(ScriptWorkspaceState& workspace, std::size_t index) {
    ScriptItem& script = workspace.scripts[index];
    script.running = false;
    script.active = false;
}

// Runs one block whole, under its own step budget and a processor-time bound
// that ends at `deadline`: charged to the update and to its script's share
// with the reading of its lines into statements. How it ended.
ScriptBlockOutcome run_block(ScriptWorkspaceState& workspace, ScriptSchedule& schedule, std::size_t index,
                             const ScriptParse& parse, const ScriptEventBlock& block, ScriptContextVariables& context,
                             const ScriptActionTargets& targets, std::chrono::nanoseconds deadline) {
    // The name is read in place: a script may carry a long one, and events are many.
    const std::string& name = workspace.scripts[index].name;
    const std::uint64_t steps_before = schedule.update_steps_used;
    schedule.enter(index);
    schedule.update_steps_used += compile_script_event_block(block);
    if (const auto start = workspace.script_start_times.find(index); start != workspace.script_start_times.end()) {
        context.elapsed_ms = std::chrono::duration<double, std::milli>(ScriptClock::now() - start->second).count();
    } else {
        context.elapsed_ms.reset();
    }
    std::uint64_t used = 0;
    std::uint64_t compiled = 0;
    // The block reads the clock where the update would read it next, and the
    // update's count goes on from the block's: each stretch of
    // kScriptStepsPerClockCheck steps reads it once, in a block or between.
    const std::uint64_t block_start = schedule.update_steps_used;
    const ScriptTimeLimit limit{schedule.clock, deadline,
                                std::max<std::uint64_t>(1, schedule.next_clock_check -
                                                               std::min(block_start, schedule.next_clock_check))};
    ScriptBlockOutcome outcome = run_script_event_block(workspace, index, name, block, context, parse.functions,
                                                        kScriptBlockStepBudget, &used, &compiled, &limit, nullptr, &targets);
    schedule.update_steps_used += kScriptStepsPerBlockRun + used + compiled;
    schedule.next_clock_check = block_start + script_next_clock_check(limit, used);
    schedule.charge(index, schedule.update_steps_used - steps_before, limit.last_reading);
    return outcome;
}

// How the blocks of one event go: a frame's blocks of a script all run once
// the first may, under one processor-time bound; start and stop blocks each
// ask the schedule and take a bound of their own, and with `one_block` one runs.
struct EventTurn {
    std::optional<std::chrono::nanoseconds> frame_deadline;
    bool one_block = false;
};

// Whether the turn's bound lets the event's next block start, after `ran` of
// its blocks in this turn: a frame's next block always may.
bool may_start_block(const std::vector<ScriptItem>& scripts, ScriptSchedule& schedule, std::size_t index,
                     const EventTurn& turn, std::size_t ran) {
    if (turn.frame_deadline) return true;
    return !(turn.one_block && ran > 0) && schedule.may_run(scripts, index);
}

// Where the processor-time bound of the turn's next block ends.
std::chrono::nanoseconds turn_deadline(const ScriptSchedule& schedule, const EventTurn& turn) {
    return turn.frame_deadline.value_or(schedule.block_deadline());
}

// Hands on how a block ended. One that ends early (an error, its bound, an
// abort or `stop;`) ends its script and says so; besides a stop block's, its
// script's actions are dropped with it. Whether the event's later blocks
// still run: a stop block that ends its script ends itself alone, so the
// script's other stop blocks still run and the frames they asked for are
// sent; any other ends the event's blocks.
bool hand_on_outcome(ScriptWorkspaceState& workspace, std::size_t index, const ScriptBlockOutcome& outcome,
                     bool stopping) {
    const std::string& name = workspace.scripts[index].name;
    switch (outcome.kind) {
    case ScriptOutcomeKind::Completed:
    case ScriptOutcomeKind::Return: return true;
    case ScriptOutcomeKind::Stop:
        end_script(workspace, index);
        workspace.status_text = fmt::format("{} stopped.", quoted_name(name));
        push_script_log(workspace, index, name, ScriptLogKind::Event, "Script stopped by stop;");
        return stopping;
    case ScriptOutcomeKind::Abort:
    case ScriptOutcomeKind::Error: {
        end_script(workspace, index);
        if (!stopping) {
            const std::uint64_t script = workspace.scripts[index].identity;
            std::erase_if(workspace.action_queue, [&](const ScriptActionEntry& action) { return action.script == script; });
        }
        const bool abort = outcome.kind == ScriptOutcomeKind::Abort;
        workspace.status_text = fmt::format("{} {}: {}", quoted_name(name), abort ? "aborted" : "runtime error", outcome.text);
        push_script_log(workspace, index, name, ScriptLogKind::Fail,
                        fmt::format("{}: {}", abort ? "Script aborted" : "Runtime error", outcome.text));
        return stopping;
    }
    }
    return true;
}

// Runs the script's blocks for the event from its `next` on, each whole:
// each starts when the turn's bound lets it, and how it ended decides
// whether the next follows. False when the block `next` names waits for a
// later turn.
bool dispatch_script_event(ScriptWorkspaceState& workspace, ScriptSchedule& schedule, std::size_t index,
                           const ScriptEvent& event, ScriptContextVariables& context, std::size_t& next,
                           const ScriptActionTargets& targets, EventTurn turn) {
    if (index >= workspace.scripts.size() || index >= workspace.event_index.scripts.size()) return true;
    const ScriptParse& parse = workspace.event_index.scripts[index];
    if (next == 0) schedule.update_steps_used += kScriptStepsPerEvent;
    const std::vector<std::size_t> places = blocks_for(parse, event);
    for (std::size_t ran = 0; next < places.size(); ++ran) {
        if (!may_start_block(workspace.scripts, schedule, index, turn, ran)) return false;
        const ScriptEventBlock& block = parse.blocks[places[next++]];
        const ScriptBlockOutcome outcome =
            run_block(workspace, schedule, index, parse, block, context, targets, turn_deadline(schedule, turn));
        if (!hand_on_outcome(workspace, index, outcome, event.type == EventType::Stop)) return true;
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

constexpr std::string_view kStopBlocksRunText = "Stop blocks of the stopped measurement still run.";
constexpr std::string_view kStopBlocksDoneText = "Stop blocks of the stopped measurement done.";

// Runs the start and stop blocks due, in the order they became due, each
// script's while the schedule lets it; a script that waits holds back its own
// later blocks, not the others'. With `one_block`, one block at most. The
// number of blocks run.
std::size_t run_due_blocks(ScriptEngine& engine, const ScriptHost& host, bool one_block = false) {
    ScriptWorkspaceState& workspace = engine.workspace;
    ScriptSchedule& schedule = engine.runtime.schedule;
    const ScriptActionTargets targets = action_targets(host);
    const bool stopped_measurement = schedule.after_close_due();
    std::vector<std::uint64_t> waiting;
    std::size_t ran = 0;
    for (auto due = schedule.due.begin(); due != schedule.due.end() && !(one_block && ran > 0);) {
        const auto place = ScriptSchedule::place_of(workspace.scripts, due->script);
        if (!place || std::ranges::find(waiting, due->script) != waiting.end()) {
            ++due;
            continue;
        }
        ScriptContextVariables context;
        const ScriptEvent event{due->start ? EventType::Start : EventType::Stop, 0, 0, {}, ScriptDirection::Any};
        const std::size_t before = due->next;
        const std::size_t queued_before = workspace.action_queue.size();
        const bool all = dispatch_script_event(workspace, schedule, *place, event, context, due->next, targets,
                                               EventTurn{std::nullopt, one_block});
        ran += due->next - before;
        if (due->after_close) schedule.unsent_stop_frames += drop_frame_actions(workspace.action_queue, queued_before);
        if (!all) {
            waiting.push_back(due->script);
            ++due;
            continue;
        }
        if (due->start) {
            schedule.shares[*place].start_due = false;
        } else if (!workspace.scripts[*place].active) {
            // The time since the start is kept until the stop blocks have run.
            workspace.script_start_times.erase(*place);
        }
        due = schedule.due.erase(due);
    }
    if (stopped_measurement && !schedule.after_close_due() && workspace.status_text == kStopBlocksRunText) {
        workspace.status_text = kStopBlocksDoneText;
    }
    return ran;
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
        push_script_run_log(workspace, name, action.run_number, ScriptLogKind::Event, fmt::format("marked: {}", action.detail));
        return steps;
    }
    if (action.action != "send_message" && action.action != "set_signal") {
        push_script_run_log(workspace, name, action.run_number, ScriptLogKind::Fail, fmt::format("Unsupported action: {}", action.action));
        return steps;
    }
    auto frame = build_script_action_frame(action, ScriptActionSide::Window, host.dbcs(), script_default_bus(host),
                                           *workspace.cells);
    if (!frame) {
        push_script_run_log(workspace, name, action.run_number, ScriptLogKind::Fail, std::move(frame.error()));
        return steps;
    }
    steps += script_character_steps(kScriptLogCharactersPerFrameByte * frame->data().size());
    if (host.measuring()) {
        push_script_run_log(workspace, name, action.run_number, ScriptLogKind::Event, fmt::format("TX {}", script_frame_text(*frame)));
    } else {
        push_script_run_log(workspace, name, action.run_number, ScriptLogKind::Fail, "Measurement not started");
    }
    host.transmit(std::move(*frame));
    return steps;
}

// Executes the actions waiting, in order, while the update has room; the rest
// wait at the front of the queue for the next update. The number executed.
std::size_t execute_window_actions(ScriptEngine& engine, ScriptHost& host) {
    ScriptWorkspaceState& workspace = engine.workspace;
    ScriptSchedule& schedule = engine.runtime.schedule;
    std::vector<ScriptActionEntry>& queue = workspace.action_queue;
    std::size_t done = 0;
    // An action never adds to the queue, so its entries stay in place.
    while (done < queue.size() && schedule.update_has_room()) {
        schedule.update_steps_used += execute_window_action(workspace, host, queue[done]);
        ++done;
    }
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(done));
    return done;
}

// The start or stop blocks of the script at `index` become due.
void make_due(ScriptEngine& engine, std::size_t index, bool start) {
    ScriptWorkspaceState& workspace = engine.workspace;
    rebuild_script_event_index(workspace);
    std::size_t count = 0;
    if (index < workspace.event_index.scripts.size()) {
        const ScriptParse& parse = workspace.event_index.scripts[index];
        count = (start ? parse.start_blocks : parse.stop_blocks).size();
    }
    engine.runtime.schedule.due.push_back(ScriptDueBlocks{workspace.scripts[index].identity, start, 0, count});
}

void start_script(ScriptEngine& engine, std::size_t index) {
    ScriptWorkspaceState& workspace = engine.workspace;
    ScriptItem& script = workspace.scripts[index];
    ++script.run_number;
    script.active = true;
    workspace.script_start_times[index] = ScriptClock::now();
    make_due(engine, index, true);
}

void stop_script(ScriptEngine& engine, std::size_t index) {
    engine.workspace.scripts[index].active = false;
    make_due(engine, index, false);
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

// The due blocks left out (of a deleted script, or of the last measurement
// once a new one began), in one line ahead of the lines of the blocks that run.
void report_dropped_blocks(ScriptEngine& engine) {
    std::uint64_t& dropped = engine.runtime.schedule.dropped_blocks;
    if (dropped == 0) return;
    push_runtime_line(engine.workspace, fmt::format("{} stop blocks of the last measurement not run", dropped));
    dropped = 0;
}

// The frames the last update skipped, with the scripts that skipped them, and
// the actions refused, each in one line, after the actions' own lines so that
// no trim of the log drops them.
void report_limits(ScriptEngine& engine) {
    ScriptSchedule& schedule = engine.runtime.schedule;
    if (schedule.skipped_frames > 0) {
        const std::string names = schedule.take_skipping_names(engine.workspace.scripts);
        push_runtime_line(engine.workspace,
                          schedule.skipped_for_time
                              ? fmt::format("Scripts skipped {} frame(s) of {}: the processor time bound of this update ({} ms) ran out",
                                            schedule.skipped_frames, names, kScriptProcessorTimeBudget.count())
                              : fmt::format("Scripts skipped {} frame(s) of {}: step budget of this update used up",
                                            schedule.skipped_frames, names));
    }
    schedule.skipped_frames = 0;
    schedule.skipped_for_time = false;
    if (schedule.unsent_stop_frames > 0 && !schedule.after_close_due()) {
        push_runtime_line(engine.workspace, fmt::format("{} frames of stop blocks not sent: the stop's bound ran out",
                                                        schedule.unsent_stop_frames));
        schedule.unsent_stop_frames = 0;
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

// The scripts whose signal blocks name a signal of the frame's message, found
// without decoding it: for a frame skipped whole, to name the scripts.
void append_signal_listeners(std::vector<std::size_t>& out, const ScriptEventIndex& index, const ScriptEvent& event,
                             const DbcDatabaseMap& dbcs) {
    const auto found = dbcs.find(event.bus);
    if (found == dbcs.end() || !found->second) return;
    const Message* message = found->second->message_by_id(event.id);
    if (!message) return;
    const std::string prefix = message->message_name + ".";
    for (const ScriptEventIndex::Bus bus : {ScriptEventIndex::Bus(event.bus), ScriptEventIndex::Bus()}) {
        for (auto it = index.signal_map.lower_bound(ScriptSignalLookup{bus, prefix, ScriptDirection::Rx});
             it != index.signal_map.end() && std::get<0>(it->first) == bus && std::get<1>(it->first).starts_with(prefix); ++it) {
            const ScriptDirection direction = std::get<2>(it->first);
            if (direction == event.direction || direction == ScriptDirection::Any) append_candidates(out, &it->second);
        }
    }
}

}  // namespace

ScriptEngine& ScriptEngine::operator=(ScriptEngine&& other) noexcept {
    if (this != &other) {
        stop_script_worker(runtime.worker);
        workspace = std::move(other.workspace);
        runtime = std::move(other.runtime);
        timer_tx_reports = std::move(other.timer_tx_reports);
    }
    return *this;
}

ScriptEngine::~ScriptEngine() { stop_script_worker(runtime.worker); }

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
    ScriptSchedule& schedule = engine.runtime.schedule;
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
        // An update with no room left decodes nothing: its frames are only counted.
        const bool listened = signals_listened(index, message, host.dbcs());
        if (listened && schedule.update_out_of_room()) {
            append_signal_listeners(candidates, index, message, host.dbcs());
        } else if (listened) {
            context = decode_frame_context(frame, host.dbcs(), schedule.update_steps_used);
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
    bool skipped = false;
    const auto skip = [&](std::size_t i) {
        schedule.skip_frame(i);
        skipped = true;
    };
    // Read again: what the decode took may have used up the update.
    if (schedule.update_out_of_room()) {
        for (const std::size_t i : candidates) skip(i);
    } else {
        // Every candidate gets the whole context: a Signal event for each decoded signal.
        if (!context) context = decode_frame_context(frame, host.dbcs(), schedule.update_steps_used);
        workspace.cells->window_turn.begin();
        const ScriptActionTargets targets = action_targets(host);
        // Each script's blocks of the frame run whole once the first may, or none does.
        for (const std::size_t i : candidates) {
            if (!workspace.scripts[i].active) continue;
            if (!schedule.may_see_frame(workspace.scripts, i)) {
                skip(i);
                continue;
            }
            const EventTurn turn{schedule.block_deadline()};
            std::size_t next = 0;
            if (frame.is_error) {
                dispatch_script_event(workspace, schedule, i, ScriptEvent{EventType::Error, frame.bus, 0, {}, ScriptDirection::Any},
                                      *context, next, targets, turn);
                continue;
            }
            dispatch_script_event(workspace, schedule, i, message, *context, next, targets, turn);
            for (const auto& [name, value] : context->signals) {
                if (!workspace.scripts[i].running) break;
                if (name.find('.') == std::string::npos) continue;
                next = 0;
                dispatch_script_event(workspace, schedule, i, ScriptEvent{EventType::Signal, frame.bus, message.id, name, direction},
                                      *context, next, targets, turn);
            }
        }
    }
    if (skipped) {
        ++schedule.skipped_frames;
        schedule.skipped_for_time = schedule.skipped_for_time || schedule.update_out_of_time;
    }
}

void end_script_frames(ScriptEngine& engine) {
    engine.runtime.schedule.end_stretch();
    engine.workspace.cells->window_turn.end();
}

void step_script_runtime(ScriptEngine& engine, ScriptHost& host) {
    ScriptWorkspaceState& workspace = engine.workspace;
    ScriptSchedule& schedule = engine.runtime.schedule;
    end_script_frames(engine);
    // This update begins with the start and stop blocks due; a measurement
    // that began ends what is left of the last one's.
    schedule.begin_update();
    const bool measuring = host.measuring();
    schedule.drop_stale(workspace.scripts, measuring);
    report_dropped_blocks(engine);
    apply_arming(engine, measuring);
    schedule.share(workspace.scripts, kScriptUpdateStepBudget, kScriptProcessorTimeBudget, false);
    run_due_blocks(engine, host);
    // Start and stop blocks left for later updates need them to come, idle window or not.
    if (!schedule.due.empty()) host.request_repaint();
    // Reports first: a worker replaced below would take its unread reports with it.
    if (take_worker_reports(engine.runtime.worker, workspace)) host.request_repaint();
    keep_worker_matched(engine.runtime.worker, workspace, host, schedule.clock);
    execute_window_actions(engine, host);
    // Actions left for later updates need them to come, idle window or not.
    if (!workspace.action_queue.empty()) host.request_repaint();
    report_limits(engine);
    move_console_lines(workspace, host);
    move_samples(workspace, host);
    schedule.end_stretch();
}

void stop_scripts_for_measurement_end(ScriptEngine& engine, ScriptHost& host) {
    ScriptWorkspaceState& workspace = engine.workspace;
    ScriptRuntime& runtime = engine.runtime;
    ScriptSchedule& schedule = runtime.schedule;
    take_worker_reports(runtime.worker, workspace);
    end_script_frames(engine);
    stop_script_worker(runtime.worker);
    for (std::size_t i = 0; i < workspace.scripts.size(); ++i) {
        if (workspace.scripts[i].active) stop_script(engine, i);
    }
    // The actions waiting, then each block due with the actions it queued,
    // every block with the room of a new update and its lines moved to the
    // Console as an update's are, each script within its share of the stop's
    // bound; the actions share one update's steps. The senders close after them.
    std::uint64_t not_sent = 0;
    std::uint64_t action_steps = 0;
    const auto run_actions = [&](bool of_blocks) {
        schedule.begin_update();
        schedule.update_steps_used = action_steps;
        execute_window_actions(engine, host);
        action_steps = schedule.update_steps_used;
        if (of_blocks) schedule.unsent_stop_frames += drop_frame_actions(workspace.action_queue, 0);
        not_sent += workspace.action_queue.size();
        workspace.action_queue.clear();
        move_console_lines(workspace, host);
    };
    run_actions(false);
    schedule.stop_steps_used = 0;
    schedule.share(workspace.scripts, kScriptStopStepBudget, kScriptStopProcessorTimeBudget, true);
    for (;;) {
        // Each turn's processor time, read around it, goes to the script whose block ran.
        std::vector<ScriptShare> shares_before = schedule.shares;
        const std::chrono::nanoseconds turn_start = schedule.clock();
        schedule.begin_update();
        if (run_due_blocks(engine, host, true) == 0) break;
        schedule.stop_steps_used += schedule.update_steps_used;
        run_actions(true);
        const std::size_t ran = schedule.running;
        if (ran < schedule.shares.size() && ran < shares_before.size()) {
            schedule.shares[ran].time_ns = shares_before[ran].time_ns - (schedule.clock() - turn_start).count();
        }
    }
    // The blocks the bound left run in the next updates, script by script, on fresh shares.
    for (ScriptDueBlocks& due : schedule.due) due.after_close = true;
    schedule.shares.clear();
    if (!schedule.due.empty()) {
        workspace.status_text = kStopBlocksRunText;
        host.request_repaint();
    }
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
