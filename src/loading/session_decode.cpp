#include "loading/session_decode.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "base/saturating.hpp"
#include "base/thread_start.hpp"
#include "loading/chunk_merge.hpp"
#include "loading/chunk_worker.hpp"
#include "loading/frame_sink.hpp"
#include "loading/session_folder.hpp"
#include "session/paths.hpp"
#include "platform/read_file.hpp"

namespace narvo {

namespace {

std::uint64_t since_origin(std::uint64_t time, std::uint64_t origin) { return time > origin ? time - origin : 0; }

void send_failure(const Sender<LogLoadMessage>& loader, std::vector<std::filesystem::path> paths, std::string text) {
    LoadFinished finished;
    finished.result = std::unexpected(std::move(text));
    finished.paths = std::move(paths);
    (void)loader.send(std::move(finished));
}

// Chunk file i takes its times and counts from the manifest entry of the
// same file name, never from entry i: with a chunk file missing, the entries
// and the files no longer line up by position.
void index_chunks_by_name(SessionDecodeShared& shared, const LogSessionManifest& manifest) {
    std::map<std::string, const LogChunkMetadata*> by_name;
    for (const LogChunkMetadata& chunk : manifest.chunks) by_name.emplace(chunk.file, &chunk);
    std::uint64_t before = 0;
    for (const auto& file : shared.chunk_files) {
        shared.frames_before.push_back(before);
        const auto entry = by_name.find(file.filename().string());
        if (entry == by_name.end()) {
            shared.start_us.push_back(0);
            shared.span_us.push_back(0);
            continue;
        }
        const LogChunkMetadata& chunk = *entry->second;
        const std::uint64_t start = since_origin(chunk.start_timestamp_us, shared.timeline_origin_us);
        shared.start_us.push_back(start);
        shared.span_us.push_back(since_origin(since_origin(chunk.end_timestamp_us, shared.timeline_origin_us), start));
        before = saturating_add(before, chunk.frame_count);
    }
}

// The manifest's entries of the decoded chunk files, with the session's
// origin: global frame indexes then count only frames that are on disk. None
// when a decoded file has no entry or the entries' counts disagree with the
// frames decoded, since indexes into the chunks would then be wrong.
std::optional<LogSessionManifest> decoded_chunks_manifest(const LogSessionManifest& manifest,
                                                          const SessionDecodeShared& shared,
                                                          std::uint64_t decoded_frames) {
    std::map<std::string, const LogChunkMetadata*> by_name;
    for (const LogChunkMetadata& chunk : manifest.chunks) by_name.emplace(chunk.file, &chunk);
    LogSessionManifest present = manifest;
    present.chunks.clear();
    present.total_frames = 0;
    present.timeline_origin_us = shared.timeline_origin_us;
    for (const auto& file : shared.chunk_files) {
        const auto entry = by_name.find(file.filename().string());
        if (entry == by_name.end()) return std::nullopt;
        present.chunks.push_back(*entry->second);
        if (present.total_frames > UINT64_MAX - entry->second->frame_count) return std::nullopt;
        present.total_frames += entry->second->frame_count;
    }
    if (present.total_frames != decoded_frames) return std::nullopt;
    return present;
}

LoadFinished finished_from(LoadSessionState&& state, FrameList tail, SessionDecodeRequest& request,
                           std::optional<LogSessionManifest> session_manifest, bool with_statistics) {
    if (state.rooms_backing.valid()) state.rooms_backing.wait();
    LoadFinished finished;
    finished.result = std::move(tail);
    finished.session_folder = request.paths.front();
    finished.session_manifest = std::move(session_manifest);
    finished.paths = std::move(request.paths);
    finished.error_frames = std::move(state.error_frames);
    finished.seen_buses = seen_bus_numbers(state.bus_counters);
    finished.bus_counters = std::move(state.bus_counters);
    finished.message_frame_counts = message_counts_of(state.summary.rows, std::move(state.counts_room));
    finished.seen_messages = BusMessageSet(finished.message_frame_counts, std::move(state.seen_room));
    if (with_statistics) finished.signal_stats = std::move(state.signal_stats);
    finished.summary = std::move(state.summary);
    finished.total_frames = state.total_frames;
    finished.total_error_frames = state.total_error_frames;
    return finished;
}

// Backs the rooms of the load's message counts and seen messages for at
// least `messages` messages (an eighth more, for messages later chunks add),
// on a thread of its own (here, when none can be started), so the loader
// goes on merging. Called while chunks are still to come: filling the rooms
// after the last chunk then stops on no page fault.
void back_message_rooms(LoadSessionState& state, std::size_t messages) {
    if (messages <= state.rooms_messages) return;
    if (state.rooms_backing.valid()) state.rooms_backing.wait();
    state.rooms_messages = messages + messages / 8;
    state.rooms_backing = std::async(std::launch::async | std::launch::deferred, [&state, wanted = state.rooms_messages] {
        state.counts_room.reserve_backed(wanted);
        state.seen_room.reserve_backed(wanted);
    });
}

// The session's last frames are the tail of the last chunk that has frames.
// Only the last chunk file's summary keeps a whole tail; when the chunk files
// after the tail's chunk held no frames, that chunk is read again for it.
std::expected<void, std::string> read_whole_tail(LoadSessionState& state, const SessionDecodeShared& shared,
                                                 const Sender<LogLoadMessage>& loader) {
    const std::size_t wanted = std::min<std::uint64_t>(state.tail_chunk_frames, kChunkTailFrames);
    if (state.tail_frames.size() >= wanted) return {};
    ChunkDecodeContext::GroupBuffers group_buffers;
    auto summary = decode_chunk_summary(shared, state.tail_chunk, loader, group_buffers, kChunkTailFrames);
    if (!summary) return std::unexpected(std::move(summary.error()));
    state.tail_frames = std::move(summary->tail_frames);
    return {};
}

// A chunk's summary that came before those of the chunks ahead of it were
// merged. While the loader waits for them, the message summary rows of held
// chunks that follow one another are joined (joining is associative), so that
// once the missing chunk comes a single join is left, not one per held chunk.
struct HeldChunk {
    ChunkSummary summary;
    // Its rows went into those of the held chunk before it.
    bool rows_joined_earlier = false;
};
using HeldChunks = std::map<std::uint64_t, HeldChunk>;

void join_held_rows(HeldChunk& earlier, HeldChunk& later, std::size_t threads) {
    merge_message_summary(earlier.summary.summary_rows, earlier.summary.summary_index, std::move(later.summary.summary_rows),
                          std::move(later.summary.summary_index), threads);
    later.summary.summary_rows = {};
    later.summary.summary_index.clear();
    later.rows_joined_earlier = true;
}

// Chunk `index`, just held and not yet mergeable, takes the rows of the held
// chunks right after it, and gives its own to the held chunks right before it.
void join_held_neighbours(HeldChunks& held, std::uint64_t index, std::size_t threads) {
    const auto chunk = held.find(index);
    const auto next = std::next(chunk);
    if (next != held.end() && next->first == index + 1) join_held_rows(chunk->second, next->second, threads);
    if (chunk == held.begin() || std::prev(chunk)->first + 1 != index) return;
    // The held chunks before it form a run whose first chunk holds the run's rows.
    auto first = std::prev(chunk);
    while (first->second.rows_joined_earlier) --first;
    join_held_rows(first->second, chunk->second, threads);
}

}  // namespace

std::size_t session_decode_worker_count(unsigned hardware_threads, std::size_t chunk_files) {
    const std::size_t pool = hardware_threads == 0 ? 3 : std::clamp<std::size_t>(hardware_threads - 1, 2, 8);
    return std::max<std::size_t>(std::min(pool, chunk_files), 1);
}

void decode_nrvlog_chunks_parallel(SessionDecodeRequest request, const Sender<LogLoadMessage>& loader) {
    const std::filesystem::path folder = request.paths.front();
    const std::filesystem::path manifest_path = folder / kManifestFileName;
    const auto manifest_text = platform::read_file_bytes(manifest_path, platform::kManifestFileSizeCap);
    if (!manifest_text) {
        return send_failure(loader, std::move(request.paths), fmt::format("Failed to read manifest.json: {}", manifest_text.error()));
    }
    auto manifest = parse_log_session_manifest(*manifest_text, manifest_path);
    if (!manifest) {
        return send_failure(loader, std::move(request.paths), fmt::format("Failed to parse manifest.json: {}", manifest.error()));
    }
    if (auto version = check_manifest_version(manifest->version); !version) {
        return send_failure(loader, std::move(request.paths), version.error());
    }
    auto chunk_files = list_session_chunk_files(folder / kChunksFolderName, false);
    if (!chunk_files) return send_failure(loader, std::move(request.paths), chunk_files.error());
    sort_chunk_files(*chunk_files);

    auto shared = std::make_shared<SessionDecodeShared>();
    shared->chunk_files = std::move(*chunk_files);
    shared->manifest_version = manifest->version;
    shared->databases = request.databases;
    shared->sampler = SignalSampler(request.plotted, request.databases);
    shared->timeline_origin_us = session_timeline_origin_us(*manifest);
    shared->total_frames = std::max<std::uint64_t>(manifest->total_frames, 1);
    shared->worker_count = std::max<std::size_t>(
        request.worker_count.value_or(session_decode_worker_count(std::thread::hardware_concurrency(), shared->chunk_files.size())), 1);
    index_chunks_by_name(*shared, *manifest);

    auto channel = unbounded_channel<ChunkOutcome>();
    Sender<ChunkOutcome> results_sender = std::move(channel.first);
    Receiver<ChunkOutcome> results = std::move(channel.second);
    std::vector<std::thread> workers;
    std::optional<std::string> error;
    for (std::size_t i = 0; i < shared->worker_count; ++i) {
        auto worker = start_thread("a chunk decode worker", [shared, results_sender, loader] {
            run_chunk_decode_worker(shared, results_sender, loader);
        });
        if (!worker) {
            // The workers already running stop at their next claim; the load fails with the reason.
            shared->stop.store(true);
            error = worker.error();
            break;
        }
        workers.push_back(std::move(*worker));
    }
    results_sender = Sender<ChunkOutcome>();  // the channel ends when the last worker has ended

    LoadSessionState state;
    HeldChunks held;
    std::uint64_t summary_copied_at = 0;  // the merged chunks when the window last got a copy of the summary
    bool window_gone = false;
    std::size_t outcomes = 0;
    while (auto outcome = results.recv()) {
        if (!outcome->summary) {
            shared->stop.store(true);
            if (!error) error = std::move(outcome->summary.error());
            continue;
        }
        const std::uint64_t index = outcome->chunk_index;
        const std::size_t chunk_messages = outcome->summary->summary_rows.size();
        ++outcomes;
        held.insert_or_assign(index, HeldChunk{std::move(*outcome->summary)});
        if (index != state.merged_count && !error) join_held_neighbours(held, index, shared->worker_count);
        while (!held.empty() && held.begin()->first == state.merged_count) {
            ChunkSummary next = std::move(held.begin()->second.summary);
            held.erase(held.begin());
            if (!merge_chunk_summary(state, std::move(next), *shared, loader)) {
                window_gone = true;
                break;
            }
        }
        if (window_gone) break;
        // A copy of the running summary goes to the window while the loader
        // waits for chunks, when it grew, never just before the result: once
        // every chunk left is being decoded, the result comes within about a
        // chunk's time, and a copy of many messages would only delay it.
        const bool more_to_come = shared->next_chunk.load() < shared->chunk_files.size();
        if (outcomes < shared->chunk_files.size()) {
            back_message_rooms(state, std::max(chunk_messages, state.summary.rows.size()));
        }
        if (more_to_come && state.merged_count > summary_copied_at && state.summary_pacing.due(std::chrono::steady_clock::now())) {
            (void)loader.send(state.summary_pacing.copy(state.summary));
            summary_copied_at = state.merged_count;
        }
    }
    if (window_gone) {
        // The window is gone: nobody waits for the rest; the workers end on their own.
        shared->stop.store(true);
        for (auto& worker : workers) worker.detach();
        return;
    }
    for (auto& worker : workers) worker.join();
    if (!error) {
        if (auto tail = read_whole_tail(state, *shared, loader); !tail) error = std::move(tail.error());
    }
    if (error) return send_failure(loader, std::move(request.paths), *error);

    // The session's last frames: shown by the final snapshot and kept by the result, one list for both.
    FrameList tail;
    tail.append(std::move(state.tail_frames));
    if (!tail.empty()) {
        LoadSnapshot last;
        last.recent_frames = tail;
        last.replace_frames = true;
        last.last_timestamp_us = manifest->chunks.empty() ? 0 : since_origin(manifest->chunks.back().end_timestamp_us, shared->timeline_origin_us);
        last.bus_counters = state.bus_counters;
        last.total_frames = state.total_frames;
        last.error_frames = state.total_error_frames;
        (void)loader.send(std::move(last));
    }
    LoadMissingRanges missing;
    for (const auto& [start, end] : request.missing_ranges) {
        missing.ranges.emplace_back(since_origin(start, shared->timeline_origin_us), since_origin(end, shared->timeline_origin_us));
    }
    (void)loader.send(std::move(missing));
    (void)loader.send(LoadProgress{100, 100});
    auto session_manifest = decoded_chunks_manifest(*manifest, *shared, state.total_frames);
    (void)loader.send(
        finished_from(std::move(state), std::move(tail), request, std::move(session_manifest), !shared->databases.empty()));
}

}  // namespace narvo
