/*
 * Carries out changes to a tab by resetting its run, updating its settings and status lines, and
 * starting detached loader threads whose receivers are kept in the tabs object. Nothing here waits
 * for a loader: the driver polls the receivers, and dropping a buffer receiver is what makes its
 * loader stop. A reset raises the tab's run id, so late results of the old run no longer match. A
 * replay still at the worker is stopped either directly or by leaving schedule_started set on an
 * inactive tab, which the driver answers with a stop command.
 */
#include "log_stream/control.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "base/thread_start.hpp"
#include "log_stream/eligibility.hpp"
#include "log_stream/filters.hpp"

namespace narvo {

namespace {

// Order counts: the same two logs listed the other way round are a different list and are
// summarised again.
bool same_list(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_path_ignoring_case(a[i], b[i])) return false;
    }
    return true;
}

// The first spelling and position win: offering A.blf and then a.BLF leaves only A.blf. Blank
// paths are ignored, so a list can end up empty.
void offer_path(std::vector<std::string>& list, const std::string& path) {
    if (is_blank(path)) return;
    for (const auto& listed : list) {
        if (same_path_ignoring_case(listed, path)) return;
    }
    list.push_back(path);
}

// The replay's counts start again; what it skipped for want of an input is reported first.
void restart_counts(LogStreamTabState& state, const LogStreamLink& link) {
    report_frames_without_input(state, link);
    state.sent_count = 0;
    state.skipped_count = 0;
}

// Names each bus that the tab's filters let frames through on and that has no hardware input.
void warn_buses_without_input(LogStreamTabState& state, const LogStreamLink& link) {
    if (!state.summary) return;
    state.eligibility.update(state.settings, *state.summary, state.summary_generation);
    for (const auto& [bus, frames] : state.eligibility.total().eligible_by_bus) {
        if (frames == 0 || link.input_buses.contains(bus)) continue;
        link.warning(fmt::format("Bus {} has no hardware input: Log Stream will skip its frames.", bus));
    }
}

// The run and its preparation end: flags and frames go.
void drop_run(LogStreamTabState& state) {
    state.armed = false;
    state.active = false;
    state.buffer_complete = false;
    state.buffer_preparing = false;
    state.pending_frames.clear();
    state.frames_at_worker = 0;
}

// The same, and whatever the old run still reports is ignored.
void reset_run(LogStreamTabState& state) {
    drop_run(state);
    // Buffer messages and worker events carry the id of the run they belong to, and the driver
    // compares it with this one before applying them.
    ++state.run_id;
}

void start_summary_thread(LogStreamTabs& tabs, std::uint64_t tab, std::vector<std::string> paths,
                          const LogStreamLink& link) {
    // Summary messages are applied without a run id check, so replacing the receiver is what keeps
    // an older load's results away from this tab. It is stored before the thread starts, so the
    // tab can be polled whether or not the start succeeds.
    auto [sender, receiver] = unbounded_channel<SourceSummaryMessage>();
    tabs.summary_receivers.insert_or_assign(tab, std::move(receiver));
    auto thread = start_thread("Source Logs summary loader", [sender = std::move(sender), paths = std::move(paths)] {
        run_source_summary_loader(sender, paths);
    });
    // A loader that never ran is found gone at the next poll and fails the tab.
    if (!thread) {
        link.error(thread.error());
        return;
    }
    thread->detach();
}

}  // namespace

void start_source_summary_load(LogStreamTabs& tabs, std::uint64_t tab, const std::vector<std::string>& paths,
                               bool append, const LogStreamLink& link) {
    if (paths.empty()) return;
    const auto existing = tabs.tabs.find(tab);
    std::vector<std::string> list;
    if (append && existing != tabs.tabs.end()) {
        for (const auto& path : existing->second.settings.source_paths) offer_path(list, path);
    }
    for (const auto& path : paths) offer_path(list, path);
    if (existing != tabs.tabs.end()) {
        const auto& state = existing->second;
        // A tab whose summary load failed has no summary and is in none of these states, so adding
        // the same paths again gives it another try.
        const bool worked_on = state.summary.has_value() || state.source_state == SourceState::SummaryLoading ||
                               state.source_state == SourceState::PreparingBuffer;
        if (worked_on && same_list(state.settings.source_paths, list)) return;
    }
    if (list.empty()) return;
    LogStreamTabState& state = tabs.tabs[tab];
    state.settings.source_paths = list;
    // Filters of logs that stay in the list keep their settings; those of logs no longer listed
    // are removed, with paths compared as in the list itself.
    std::erase_if(state.settings.source_filters, [&](const PlaybackSourceFilter& filter) {
        for (const auto& path : list) {
            if (same_path_ignoring_case(filter.path, path)) return false;
        }
        return true;
    });
    state.source_state = SourceState::SummaryLoading;
    state.summary.reset();
    state.summary_progress.emplace(0, 100);
    state.sources_line = "Loading Source Logs summary...";
    state.settings.include_buses.clear();
    // This leaves schedule_started as it is. If the worker still has a replay of this tab,
    // schedule_log_streams finds the tab inactive but started and sends the stop.
    reset_run(state);
    restart_counts(state, link);
    state.status_text = "Loading Source Logs summary...";
    // With the receiver gone, a buffer loader still reading finds its channel closed at its next
    // send and returns.
    tabs.buffer_receivers.erase(tab);
    start_summary_thread(tabs, tab, std::move(list), link);
}

void arm_log_stream(LogStreamTabs& tabs, std::uint64_t tab, const LogStreamLink& link, bool measuring,
                    bool reset_counts) {
    const auto found = tabs.tabs.find(tab);
    if (found == tabs.tabs.end()) return;
    LogStreamTabState& state = found->second;
    // Sent before the checks below, so a tab that turns out not to be ready for arming does not
    // leave its old replay running at the worker.
    if (state.schedule_started) (void)stop_log_stream_scheduler(link.worker, tab);
    if (!state.summary) {
        state.armed = false;
        state.active = false;
        state.status_text = "Select Source Logs before arming Log Stream.";
        return;
    }
    if (state.summary->playable_frames == 0) {
        state.armed = false;
        state.active = false;
        state.status_text = "Source Logs have no playable frames.";
        return;
    }
    for (const auto& path : state.settings.source_paths) {
        std::error_code error;
        // The overload with an error code does not throw for a failed lookup but returns false, so
        // a path that cannot be examined is reported as missing too.
        if (std::filesystem::exists(std::filesystem::path(path), error)) continue;
        const std::string message = fmt::format("Missing Source Log: {}", source_log_file_name(path));
        drop_run(state);
        state.source_state = SourceState::Failed;
        state.sources_line = message;
        state.status_text = message;
        link.error(message);
        return;
    }
    LogStreamBufferJob job;
    job.source_paths = state.settings.source_paths;
    job.filters = compile_log_stream_filters(state.settings);
    // reset_run clears the flag, so it is carried over by hand. A tab being armed again thus stays
    // armed while its buffer fills, and activate_log_streams still finds it if a measurement
    // starts meanwhile.
    const bool armed = state.armed;
    reset_run(state);
    state.armed = armed;
    // Must be read after reset_run has raised the id; with the earlier value the driver would
    // discard every message of this loader as stale.
    job.run_id = state.run_id;
    state.schedule_started = false;
    state.finish_sent = false;
    state.buffer_preparing = true;
    state.source_state = SourceState::PreparingBuffer;
    state.sources_line = "Preparing Log Stream buffer...";
    // A looping replay passes false, so its totals run on: two passes of 500 sent frames end as
    // 1000, not 500.
    if (reset_counts) {
        restart_counts(state, link);
    }
    state.status_text = "Preparing Log Stream buffer...";
    tabs.buffer_receivers.erase(tab);
    auto [sender, receiver] = bounded_channel<LogStreamBufferMessage>(kLogStreamBufferChannelCapacity);
    tabs.buffer_receivers.insert_or_assign(tab, std::move(receiver));
    job.sender = std::move(sender);
    auto thread = start_thread("Log Stream buffer loader",
                               [job = std::move(job)]() mutable { load_log_stream_buffer(std::move(job)); });
    // The receiver is already in place, so a loader that never started shows up as a disconnected
    // channel at the next poll, which then fails the tab and clears buffer_preparing.
    if (!thread) {
        link.error(thread.error());
    } else {
        thread->detach();
    }
    // `measuring` affects nothing but this text. The actual start is decided by check_readiness,
    // which looks at link.measuring once enough frames have arrived.
    if (measuring) state.status_text = "Preparing Log Stream buffer. Log Stream will start automatically.";
}

void rearm_log_streams(LogStreamTabs& tabs, const LogStreamLink& link) {
    std::vector<std::uint64_t> active;
    for (const auto& [tab, state] : tabs.tabs) {
        if (state.active) active.push_back(tab);
    }
    for (const auto tab : active) {
        const auto found = tabs.tabs.find(tab);
        if (found == tabs.tabs.end()) continue;
        LogStreamTabState& state = found->second;
        // Set before arming because arm_log_stream preserves the flag it finds; the tab then
        // counts as armed throughout the new preparation.
        state.armed = true;
        state.active = false;
        restart_counts(state, link);
        state.status_text = "Armed. Start measurement to start Log Stream.";
        arm_log_stream(tabs, tab, link, false, true);
    }
}

void activate_log_streams(LogStreamTabs& tabs, const LogStreamLink& link) {
    std::vector<std::uint64_t> prepare_again;
    for (auto& [tab, state] : tabs.tabs) {
        if (!state.armed) continue;
        // Only a partly read buffer goes straight to running, with its loader supplying the rest.
        // A short log that was read to its end while armed is therefore loaded once more, and
        // starts when that buffer is ready.
        if (state.pending_frames.empty() || state.buffer_complete) {
            prepare_again.push_back(tab);
            continue;
        }
        state.active = true;
        restart_counts(state, link);
        state.status_text = "Log Stream running.";
    }
    for (const auto tab : prepare_again) arm_log_stream(tabs, tab, link, true, true);
}

void report_frames_without_input(LogStreamTabState& state, const LogStreamLink& link) {
    for (const auto& [bus, frames] : state.skipped_without_input) {
        link.warning(fmt::format("Skipped {} frame(s) for Bus {}: no hardware input.", frames, bus));
    }
    state.skipped_without_input.clear();
}

void end_log_stream_replay(LogStreamTabs& tabs, std::uint64_t tab, const std::string& text, const LogStreamLink& link) {
    const auto found = tabs.tabs.find(tab);
    if (found == tabs.tabs.end()) return;
    LogStreamTabState& state = found->second;
    report_frames_without_input(state, link);
    // schedule_started is deliberately not cleared here: it is the mark by which
    // schedule_log_streams knows that the worker must still be told to stop.
    reset_run(state);
    state.finish_sent = false;
    state.status_text = text;
    tabs.buffer_receivers.erase(tab);
}

void stop_log_stream(LogStreamTabs& tabs, std::uint64_t tab, const LogStreamLink& link) {
    const auto found = tabs.tabs.find(tab);
    if (found == tabs.tabs.end()) return;
    LogStreamTabState& state = found->second;
    if (state.schedule_started) (void)stop_log_stream_scheduler(link.worker, tab);
    reset_run(state);
    // The stop has already been requested above, so clearing the flag keeps the driver from
    // sending a second one.
    state.schedule_started = false;
    state.finish_sent = false;
    restart_counts(state, link);
    state.status_text = "Stopped.";
    if (state.summary) {
        state.source_state = SourceState::Ready;
        state.sources_line = source_logs_ready_line(*state.summary);
    }
    tabs.buffer_receivers.erase(tab);
}

void remove_source_log(LogStreamTabs& tabs, std::uint64_t tab, const std::string& path, const LogStreamLink& link) {
    const auto found = tabs.tabs.find(tab);
    if (found == tabs.tabs.end()) return;
    LogStreamTabState& state = found->second;
    std::vector<std::string> remaining;
    for (const auto& listed : state.settings.source_paths) {
        if (!same_path_ignoring_case(listed, path)) remaining.push_back(listed);
    }
    // If `path` was not listed, the list is unchanged and the call returns early while a summary
    // exists or is being loaded. Otherwise the remaining logs are summarised afresh.
    if (!remaining.empty()) {
        start_source_summary_load(tabs, tab, remaining, false, link);
        return;
    }
    state.settings.source_paths.clear();
    state.settings.source_filters.clear();
    state.settings.pass_messages.clear();
    state.settings.stop_messages.clear();
    state.settings.blocked_buses.clear();
    state.summary.reset();
    state.summary_progress.reset();
    state.source_state = SourceState::None;
    state.sources_line = "Select Source Logs.";
    reset_run(state);
    restart_counts(state, link);
    state.status_text = "Source Logs cleared.";
    tabs.summary_receivers.erase(tab);
    tabs.buffer_receivers.erase(tab);
}

void offer_log_stream_request(std::optional<LogStreamTabRequest>& slot, LogStreamTabRequest request) {
    // Priority is the position in the variant, so reordering its alternatives changes it. A Stop
    // (3) survives a later AddSourceLogs (0) from the same tab, while a request of equal rank
    // replaces the earlier one.
    if (slot && slot->tab == request.tab && slot->kind.index() > request.kind.index()) return;
    slot = std::move(request);
}

void apply_log_stream_request(LogStreamTabs& tabs, LogStreamTabRequest request, const LogStreamLink& link) {
    const std::uint64_t tab = request.tab;
    std::visit(
        [&](auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, log_stream_request::AddSourceLogs>) {
                start_source_summary_load(tabs, tab, kind.paths, true, link);
            } else if constexpr (std::is_same_v<K, log_stream_request::RemoveSourceLog>) {
                remove_source_log(tabs, tab, kind.path, link);
            } else if constexpr (std::is_same_v<K, log_stream_request::Arm>) {
                arm_log_stream(tabs, tab, link, link.measuring, true);
                // buffer_preparing is set only if every check in arm_log_stream passed, so a
                // refused arming gives no bus warnings. Loops and automatic re-arming call
                // arm_log_stream directly and do not repeat them.
                const auto armed = tabs.tabs.find(tab);
                if (armed != tabs.tabs.end() && armed->second.buffer_preparing) warn_buses_without_input(armed->second, link);
            } else {
                stop_log_stream(tabs, tab, link);
            }
        },
        request.kind);
}

}  // namespace narvo
