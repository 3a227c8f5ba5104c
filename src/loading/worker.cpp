#include "loading/worker.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "loading/sink_thread.hpp"
#include "loading/session_decode.hpp"
#include "loading/session_folder.hpp"
#include "platform/guarded_delete.hpp"
#include "session/manifest.hpp"
#include "session/paths.hpp"
#include "session/writer.hpp"
#include "logfile/extension.hpp"
#include "logfile/import.hpp"
#include "logfile/local_time.hpp"
#include "logfile/start_time.hpp"
#include "platform/local_time.hpp"

namespace narvo {

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(250);

std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

// The batches a file's reader handed over wait for the next position it
// reports: they go to the sink with the load's percentage for that position,
// the first one reported once their frames were read, and the position is
// then reported as progress.
class ReadBatches {
public:
    ReadBatches(FrameSinkThread& sink, LoadProgressReporter& progress, std::size_t file_index)
        : sink_(sink), progress_(progress), file_index_(file_index) {}

    void read(std::vector<CanFrame>&& batch) { waiting_.push_back(std::move(batch)); }
    void read_up_to(std::uint64_t done, std::uint64_t total) {
        const std::uint64_t percent = progress_.snapshot_percent_at(file_index_, done, total);
        for (std::vector<CanFrame>& batch : waiting_) (void)sink_.take(std::move(batch), percent);
        waiting_.clear();
        progress_.report(file_index_, done, total, std::chrono::steady_clock::now());
    }

private:
    FrameSinkThread& sink_;
    LoadProgressReporter& progress_;
    std::size_t file_index_;
    std::vector<std::vector<CanFrame>> waiting_;
};

std::expected<void, std::string> load_one_file(FrameSinkThread& sink, const std::filesystem::path& path,
                                               std::size_t file_index, LoadProgressReporter& progress) {
    const std::string extension = log_file_extension(path);
    ReadBatches batches(sink, progress, file_index);
    if (extension == "nrvlog") {
        std::error_code ec;
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) {
            return std::unexpected(fmt::format("Unsupported file format: {}", path.string()));
        }
        return load_session_folder(
            sink, path, [&](std::vector<CanFrame>&& batch) { batches.read(std::move(batch)); },
            [&](std::size_t chunk, std::size_t chunks) { batches.read_up_to(chunk + 1, chunks); });
    }
    if (extension != "asc" && extension != "blf" && extension != "trc") {
        return std::unexpected(fmt::format("Unsupported file format: {}", path.string()));
    }
    const std::uint64_t size = file_size_or_zero(path);
    auto report = import_log_batches(
        path, [&](std::vector<CanFrame>&& batch) { batches.read(std::move(batch)); },
        [&](std::uint64_t bytes_read) {
            batches.read_up_to(bytes_read, size);
            return !sink.stopped();
        },
        [&] { return sink.next_buffer(); });
    if (!report) return std::unexpected(report.error());
    for (const std::string& warning : report->warnings) {
        sink.report(LoadWarning{fmt::format("{}: {}", path.filename().string(), warning)});
    }
    batches.read_up_to(size, size);
    return {};
}

// The frames of every batch on one list, in time order. Batches already in
// order become the list's blocks as they are; otherwise they are joined and
// sorted stably, so frames of one time keep the order they were read in (the
// earlier file first). The newest frames of a cache session stay in the
// order they were written, as its chunk files hold them.
FrameList take_loaded_frames(LoaderState& state) {
    FrameList frames;
    if (state.in_order || state.cache_writer) {
        for (const FrameList& batch : state.batches) frames.append(batch);
    } else {
        std::size_t total = 0;
        for (const FrameList& batch : state.batches) total += batch.size();
        std::vector<CanFrame> joined;
        joined.reserve(total);
        for (FrameList& batch : state.batches) {
            for (std::size_t i = 0; i < batch.size(); ++i) joined.push_back(batch[i]);
            batch.clear();
        }
        std::stable_sort(joined.begin(), joined.end(),
                         [](const CanFrame& a, const CanFrame& b) { return a.timestamp_us < b.timestamp_us; });
        // The summary's periods follow the frames in time order.
        state.summary.rows.clear();
        state.summary.index.clear();
        for (const CanFrame& frame : joined) accumulate_message_summary(frame, state.summary.rows, state.summary.index);
        frames.append(std::move(joined));
    }
    state.batches.clear();
    return frames;
}

// One session folder whose manifest reads is decoded in parallel.
bool is_single_readable_session(const std::vector<std::filesystem::path>& paths) {
    if (paths.size() != 1 || log_file_extension(paths.front()) != "nrvlog") return false;
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::symlink_status(paths.front(), ec)) &&
           read_log_session_manifest(paths.front()).has_value();
}

// A new cache session folder under the settings' sessions root, named by the current time.
std::filesystem::path cache_session_folder(const LogStorageSettings& settings) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return log_sessions_root(settings.temp_directory) / fmt::format("loaded-session-cache-{}.nrvlog", micros);
}

// The cache session a single file goes into, when the request asks for one.
struct CacheSession {
    std::filesystem::path folder;
    std::filesystem::path sessions_root;
    LogSessionWriter writer;
};

std::expected<std::optional<CacheSession>, std::string> start_cache_session(const LogLoadRequest& request) {
    if (!request.cache_settings || request.paths.size() != 1) return std::nullopt;
    const LogStorageSettings& settings = *request.cache_settings;
    std::filesystem::path folder = cache_session_folder(settings);
    // A copy of a file the user keeps: it does not wait for the disk.
    auto writer = LogSessionWriter::start(folder, settings, 0, SessionDurability::Cache);
    if (!writer) return std::unexpected(writer.error());
    return CacheSession{std::move(folder), log_sessions_root(settings.temp_directory), std::move(*writer)};
}

// The cache session keeps the start its source file records (a BLF header time,
// an ASC date line, a TRC start time) rather than the moment it was written, so
// what is exported from it stays dated as the recording was.
std::expected<void, std::string> date_with_source_start(const std::filesystem::path& folder,
                                                        LogSessionManifest& manifest,
                                                        const std::filesystem::path& source) {
    const auto start = read_log_start_time(source);
    if (!start) return {};
    const auto moment = moment_of_local_date_time(*start);
    if (!moment) return {};
    manifest.started_at_utc = platform::rfc3339_utc(std::chrono::time_point_cast<std::chrono::system_clock::duration>(*moment));
    return write_log_session_manifest(folder, manifest, SessionDurability::Cache);
}

// Ends the cache session: its manifest as written, or why it failed (the folder is then gone).
std::expected<LogSessionManifest, std::string> close_cache_session(CacheSession& cache,
                                                                   std::optional<std::string> load_error,
                                                                   const std::filesystem::path& source) {
    auto finished = cache.writer.finish();
    if (!load_error && !finished) load_error = finished.error();
    std::expected<LogSessionManifest, std::string> record =
        load_error ? std::expected<LogSessionManifest, std::string>(std::unexpected(*load_error))
                   : read_log_session_manifest(cache.folder);
    if (record) {
        if (auto dated = date_with_source_start(cache.folder, *record, source); !dated) record = std::unexpected(dated.error());
    }
    if (!record) (void)platform::remove_session_folder(cache.sessions_root, cache.folder);
    return record;
}

}  // namespace

std::uint64_t reading_progress_percent(std::size_t file_index, std::size_t file_count, std::uint64_t done,
                                       std::uint64_t total) {
    const std::uint64_t part =
        total == 0 ? 0
                   : std::min<std::uint64_t>(static_cast<std::uint64_t>(std::llround(
                                                 static_cast<double>(std::min(done, total)) / static_cast<double>(total) * 90.0)),
                                             90);
    return std::min<std::uint64_t>((file_index * 90 + part) / std::max<std::size_t>(file_count, 1), 90);
}

std::uint64_t snapshot_reading_percent(std::size_t file_index, std::size_t file_count, std::uint64_t done,
                                       std::uint64_t total) {
    return std::max<std::uint64_t>(reading_progress_percent(file_index, file_count, done, total), 1);
}

LoadProgressReporter::LoadProgressReporter(Send send, std::size_t file_count, SteadyTime start)
    : send_(std::move(send)), file_count_(file_count), last_sent_(start) {}

void LoadProgressReporter::report(std::size_t file_index, std::uint64_t done, std::uint64_t total, SteadyTime now) {
    const std::uint64_t percent = reading_progress_percent(file_index, file_count_, done, total);
    if (percent == last_percent_ || now - last_sent_ < kProgressInterval) return;
    send_(LoadProgress{percent, 100});
    last_percent_ = percent;
    last_sent_ = now;
}

void run_log_load(LogLoadRequest request) {
    const Sender<LogLoadMessage> sender = request.sender;
    (void)sender.send(LoadStarted{request.paths});
    MissingChunks missing = find_missing_chunks(request.paths);
    for (std::string& warning : missing.warnings) (void)sender.send(LoadWarning{std::move(warning)});
    if (is_single_readable_session(request.paths)) {
        decode_nrvlog_chunks_parallel(
            SessionDecodeRequest{.paths = std::move(request.paths), .missing_ranges = std::move(missing.ranges),
                                 .databases = std::move(request.databases), .plotted = std::move(request.plotted),
                                 .worker_count = std::nullopt},
            sender);
        return;
    }
    auto cache = start_cache_session(request);
    if (!cache) {
        LoadFinished failed;
        failed.result = std::unexpected(cache.error());
        failed.paths = std::move(request.paths);
        (void)sender.send(std::move(failed));
        return;
    }
    LoaderState state(std::move(request.sender), request.databases, request.plotted);
    if (*cache) state.cache_writer = &(*cache)->writer;
    std::optional<std::string> file_error;
    if (auto sink = FrameSinkThread::start(state); !sink) {
        file_error = sink.error();
    } else {
        // Reports go through the sink, after the batches read before them.
        LoadProgressReporter progress([&sink = **sink](LoadProgress percent) { sink.report(percent); }, request.paths.size(),
                                      std::chrono::steady_clock::now());
        for (std::size_t index = 0; index < request.paths.size() && !(*sink)->stopped(); ++index) {
            if (auto loaded = load_one_file(**sink, request.paths[index], index, progress); !loaded) {
                file_error = loaded.error();
                break;
            }
        }
        (*sink)->finish();
    }
    LoadMissingRanges missing_on_timeline;
    if (state.timeline_origin_us) {
        const std::uint64_t origin = *state.timeline_origin_us;
        const auto rebase = [origin](std::uint64_t time) { return time > origin ? time - origin : 0; };
        for (const auto& [start, end] : missing.ranges) missing_on_timeline.ranges.emplace_back(rebase(start), rebase(end));
    }
    (void)sender.send(std::move(missing_on_timeline));

    LoadFinished finished;
    std::optional<std::string> error = state.error ? state.error : file_error;
    if (*cache) {
        auto record = close_cache_session(**cache, error, request.paths.front());
        if (record) {
            finished.session_folder = (*cache)->folder;
            finished.session_manifest = std::move(*record);
            finished.cache_session = true;
        } else {
            error = std::move(record.error());
        }
    }
    if (error) {
        finished.result = std::unexpected(*error);
    } else {
        finished.result = take_loaded_frames(state);
    }
    finished.error_frames = std::move(state.error_index.error_frames());
    if (!state.in_order) {
        std::stable_sort(finished.error_frames.begin(), finished.error_frames.end(),
                         [](const CanFrame& a, const CanFrame& b) { return a.timestamp_us < b.timestamp_us; });
    }
    finished.paths = std::move(request.paths);
    finished.seen_buses = seen_bus_numbers(state.bus_counters);
    finished.message_frame_counts = message_counts_of(state.summary.rows);
    finished.seen_messages = BusMessageSet(finished.message_frame_counts);
    state.summary.total_frames = state.total_frames;
    finished.summary = std::move(state.summary);
    finished.bus_counters = std::move(state.bus_counters);
    if (state.has_databases) finished.signal_stats = state.statistics.result();
    finished.total_frames = state.total_frames;
    finished.total_error_frames = state.total_error_frames;
    // 100 % only once the frames are in order and the cache session closed: the
    // load is done with the message after it.
    (void)sender.send(LoadProgress{100, 100});
    (void)sender.send(std::move(finished));
}

}  // namespace narvo
