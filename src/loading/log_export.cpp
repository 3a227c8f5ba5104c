/*
 * Writes a log to a new place, either as one ASC, BLF or TRC file or as a session folder. The
 * frames come from the job's list in memory or, when the job names a source session, from that
 * session on disk. File exports pass each frame through one writer and finish with its footer,
 * while session exports are built in a private folder beside the target and renamed into place
 * once complete. Progress goes out on the job's channel along the way, and the run closes with one
 * message that tells success or failure.
 */
#include "loading/log_export.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/quoted_name.hpp"
#include "base/thread_start.hpp"
#include "loading/session_folder.hpp"
#include "logfile/asc/writer.hpp"
#include "logfile/blf/writer.hpp"
#include "logfile/trc/writer.hpp"
#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"
#include "session/chunk_reader.hpp"
#include "session/copy.hpp"
#include "session/manifest.hpp"
#include "session/paths.hpp"
#include "session/post_logging_xcp.hpp"
#include "session/writer.hpp"

namespace narvo {

namespace fs = std::filesystem;

namespace {

// One of the three file writers, opened on the target.
class LogExportWriter {
public:
    // The default case means ASC. The session format does not come this way, because export_log
    // sends it to export_session_folder.
    static std::expected<LogExportWriter, std::string> open(const fs::path& target, LogExportFormat format,
                                                            ExistingTarget existing, std::optional<LocalDateTime> start) {
        switch (format) {
            case LogExportFormat::Blf: return wrap(BlfWriter::begin(target, existing, start));
            case LogExportFormat::Trc: return wrap(write_trc_header(target, existing, start));
            default: return wrap(write_asc_header(target, existing, start));
        }
    }

    std::expected<void, std::string> write(const CanFrame& frame) {
        // Counted before the write, so a failing frame is included; that does no harm, as the
        // count is read only after every write succeeded.
        ++written_;
        if (auto* asc = std::get_if<AscWriter>(&writer_)) return write_asc_frame(*asc, frame);
        if (auto* blf = std::get_if<BlfWriter>(&writer_)) return blf->write_frame(frame);
        return write_trc_frame(std::get<TrcWriter>(writer_), frame);
    }

    // Footer, then the file takes its final name.
    std::expected<void, std::string> finish() && {
        // Callable only on an rvalue, since it uses the writer up: no frame can follow the footer.
        if (auto* asc = std::get_if<AscWriter>(&writer_)) return write_asc_footer(std::move(*asc));
        if (auto* blf = std::get_if<BlfWriter>(&writer_)) return std::move(*blf).finish();
        return write_trc_footer(std::move(std::get<TrcWriter>(writer_)));
    }

    [[nodiscard]] std::uint64_t written() const noexcept { return written_; }

private:
    using Writer = std::variant<AscWriter, BlfWriter, TrcWriter>;
    explicit LogExportWriter(Writer writer) : writer_(std::move(writer)) {}
    // Brings the three writers' different result types to one, passing an error text on unchanged.
    template <typename W>
    static std::expected<LogExportWriter, std::string> wrap(std::expected<W, std::string> opened) {
        if (!opened) return std::unexpected(opened.error());
        return LogExportWriter(Writer(std::move(*opened)));
    }

    Writer writer_;
    std::uint64_t written_ = 0;
};

void send_progress(const LogExportJob& job, std::uint64_t done, std::uint64_t total) {
    (void)job.sender.send(FileExportProgress{done, total});
}

// The frame list, in order, with progress after frame 1, 16,385, 32,769, ... and the last.
std::expected<std::uint64_t, std::string> write_memory_frames(const LogExportJob& job, LogExportWriter& writer) {
    // An empty list writes no frame and sends no progress, yet counts as a success with 0 frames.
    const std::uint64_t n = job.frames.size();
    for (std::uint64_t i = 0; i < n; ++i) {
        if (auto written = writer.write(job.frames[i]); !written) return std::unexpected(written.error());
        if (i % kLogExportBatchFrames == 0 || i + 1 == n) send_progress(job, i + 1, std::max<std::uint64_t>(n, 1));
    }
    return n;
}

// Every finished chunk of the session in chunk order, each in stored order,
// XCP traffic left out unless asked for; progress as a percentage of chunks.
std::expected<std::uint64_t, std::string> write_session_frames(const LogExportJob& job, const fs::path& session,
                                                               LogExportWriter& writer) {
    auto manifest = read_log_session_manifest(session);
    if (!manifest) return std::unexpected(manifest.error());
    auto chunk_files = list_session_chunk_files(session / kChunksFolderName, false);
    if (!chunk_files) return std::unexpected(chunk_files.error());
    // Frames are written in the order of this list, so it has to be sorted before the first chunk
    // is read.
    sort_chunk_files(*chunk_files);

    // One buffer serves all chunks, so its memory is reserved once rather than for each chunk.
    std::vector<CanFrame> group;
    group.reserve(kMaxGroupFrames);
    const std::size_t chunk_count = chunk_files->size();
    for (std::size_t index = 0; index < chunk_count; ++index) {
        auto read = for_each_chunk_frame((*chunk_files)[index], manifest->version, kChunkReadBuffer, group,
                                         [&](const CanFrame& frame) -> std::expected<void, std::string> {
            // An empty success skips the frame and goes on with the next one, whereas an error
            // from the writer ends the chunk and comes back through the read's result.
            if (!job.include_xcp && is_xcp_traffic_frame(frame, manifest->xcp_traffic, manifest->duration_us)) return {};
            if (auto written = writer.write(frame); !written) return std::unexpected(written.error());
            return {};
        });
        if (!read) return std::unexpected(read.error());
        // Multiplied before the whole-number division: 3 chunks report 33, 66 and 100, where
        // dividing first would give 0 until the last one.
        send_progress(job, (index + 1) * 100 / chunk_count, 100);
    }
    // These frames are stored apart from the chunks and are added after the last chunk frame, not
    // sorted in by time. Progress already stands at 100 by then if there were chunks.
    if (job.include_xcp) {
        auto xcp = read_post_logging_xcp_frames(session);
        if (!xcp) return std::unexpected(xcp.error());
        for (const CanFrame& frame : *xcp) {
            if (auto written = writer.write(frame); !written) return std::unexpected(written.error());
        }
    }
    // The writer's own count is returned because frames left out as XCP traffic must not be
    // reported as exported.
    return writer.written();
}

// The start the export is dated with: the session's manifest start when the
// session is read, else the job's.
std::optional<LocalDateTime> export_start_time(const LogExportJob& job) {
    // A manifest that cannot be read, or a start that cannot be parsed, is no error here: the
    // job's own start is used instead.
    if (job.source_session) {
        if (auto manifest = read_log_session_manifest(*job.source_session)) {
            if (auto start = local_date_time_from_rfc3339_utc(manifest->started_at_utc)) return start;
        }
    }
    return job.start_time;
}

std::expected<std::uint64_t, std::string> export_log_file(const LogExportJob& job) {
    // The start time is settled first because the writers take it when they are opened.
    auto writer = LogExportWriter::open(job.target, job.format, job.existing, export_start_time(job));
    if (!writer) return std::unexpected(writer.error());
    auto written = job.source_session ? write_session_frames(job, *job.source_session, *writer)
                                      : write_memory_frames(job, *writer);
    if (!written) return written;  // the writer's temporary file goes with it
    // The export counts as done only when this succeeds; a failure here replaces the frame count
    // with an error.
    if (auto finished = std::move(*writer).finish(); !finished) return std::unexpected(finished.error());
    return written;
}

// A private folder beside the target where a new session is built; removed
// with its contents when the export ends.
class StagingFolder {
public:
    // Built in the target's own parent folder so that the later rename stays on one file system,
    // where it needs no copying.
    static std::expected<StagingFolder, std::string> create_beside(const fs::path& target) {
        // A bare name such as "run" has an empty parent path, which stands for the current folder.
        const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
        // For the target "/logs/run" the pattern is "/logs/.run.export-XXXXXX". The call below
        // replaces the six X in this very string, which is why it must be writable and afterwards
        // holds the real folder name.
        std::string pattern = (parent / ("." + target.filename().string() + ".export-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return std::unexpected(fmt::format("Cannot create a folder beside {}: {}", target.string(),
                                               platform::os_error_text(errno)));
        }
        return StagingFolder(fs::path(pattern));
    }
    // The source is left with an empty path, which its destructor takes as nothing to remove.
    // Otherwise the folder would vanish while its new owner still uses it.
    StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    StagingFolder& operator=(StagingFolder&&) = delete;
    ~StagingFolder() {
        if (path_.empty()) return;
        // The overload with an error code does not throw on file system errors, as befits a
        // destructor. A folder that cannot be removed stays behind without a message.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    [[nodiscard]] const fs::path& path() const noexcept { return path_; }

private:
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// Copies the session with save_session_as, passing its per-chunk progress on.
std::expected<void, std::string> copy_session(const LogExportJob& job, const fs::path& source, const fs::path& destination) {
    auto [progress, copy_events] = unbounded_channel<SessionCopyProgress>();
    // The thread holds the job by reference, so it has to be joined before this function returns,
    // whether the copy succeeded or not.
    auto forward = start_thread("the copy progress forwarder", [events = std::move(copy_events), &job]() mutable {
        while (auto event = events.recv()) send_progress(job, event->done, event->total);
    });
    if (!forward) return std::unexpected(forward.error());
    // Runs on the calling thread while the forwarder passes on the progress. The result is kept
    // until the forwarder has ended, so no progress follows the closing message.
    auto copied = save_session_as(source, destination, job.settings, job.include_xcp, progress);
    progress = Sender<SessionCopyProgress>();  // the last sender: the forwarder ends after the queue
    forward->join();
    return copied;
}

// The frame list into a new session, 16,384 frames at a time.
std::expected<void, std::string> write_memory_session(const LogExportJob& job, const fs::path& destination) {
    auto writer = LogSessionWriter::start(destination, job.settings, 0);
    if (!writer) return std::unexpected(writer.error());
    const std::uint64_t n = job.frames.size();
    for (std::uint64_t first = 0; first < n; first += kLogExportBatchFrames) {
        // The last batch may be shorter: 40,000 frames go out as 16,384, 16,384 and 7,232.
        const std::uint64_t count = std::min<std::uint64_t>(kLogExportBatchFrames, n - first);
        if (auto sent = writer->send_frames(job.frames.copy_range(first, count)); !sent) {
            return std::unexpected(sent.error());
        }
        send_progress(job, first + count, std::max<std::uint64_t>(n, 1));
    }
    // The session is complete only after this call, so its error fails the export just like a
    // failed batch.
    auto finished = writer->finish();
    if (!finished) return std::unexpected(finished.error());
    return {};
}

std::expected<std::uint64_t, std::string> export_session_folder(const LogExportJob& job) {
    // An early answer that spares building a whole session for a target already taken. It does not
    // replace the check in the final rename, since the target may appear in the meantime.
    if (path_entry_exists(job.target)) return std::unexpected(destination_exists_text(job.target));
    auto staging = StagingFolder::create_beside(job.target);
    if (!staging) return std::unexpected(staging.error());
    // The session gets its own folder inside the staging folder, so it can be moved out while the
    // staging folder is still there to be removed.
    const fs::path built = staging->path() / job.target.filename();

    std::uint64_t count = job.frames.size();
    if (job.source_session) {
        if (auto copied = copy_session(job, *job.source_session, built); !copied) return std::unexpected(copied.error());
        auto manifest = read_log_session_manifest(built);
        if (!manifest) return std::unexpected(manifest.error());
        // Taken from the copy rather than the source, so the number describes what was really
        // written. XCP frames read separately are added on top when they were asked for.
        count = manifest->total_frames;
        if (job.include_xcp) {
            auto xcp = read_post_logging_xcp_frames(built);
            if (!xcp) return std::unexpected(xcp.error());
            count += xcp->size();
        }
    } else if (auto written = write_memory_session(job, built); !written) {
        return std::unexpected(written.error());
    }
    // The target appears in one step with its full contents, or not at all; an existing entry
    // makes this fail instead of being replaced.
    if (auto placed = rename_without_replacing(built, job.target); !placed) return std::unexpected(placed.error());
    // Flushes the parent folder so that the new name outlasts a power loss. The result is ignored
    // because the session is already in place.
    const fs::path parent = job.target.parent_path().empty() ? fs::path(".") : job.target.parent_path();
    (void)platform::fsync_directory(parent);
    return count;
}

}  // namespace

// The match is exact, so "BLF" in capitals is not recognised and, like any other unknown text,
// gives ASC.
LogExportFormat log_export_format_from_text(std::string_view text) {
    if (text == "blf") return LogExportFormat::Blf;
    if (text == "trc") return LogExportFormat::Trc;
    if (text == "nrvlog") return LogExportFormat::NarvoLog;
    return LogExportFormat::Asc;
}

// The counterpart of log_export_format_from_text: each extension returned here is read back as the
// same format.
std::string_view log_export_extension(LogExportFormat format) {
    switch (format) {
        case LogExportFormat::Blf: return "blf";
        case LogExportFormat::Trc: return "trc";
        case LogExportFormat::NarvoLog: return "nrvlog";
        default: return "asc";
    }
}

// Only a successful export of the current temporary session marks that session as exported. The
// outcome of the marking is ignored, so it cannot turn a finished export into a failure.
std::expected<std::uint64_t, std::string> export_log(const LogExportJob& job) {
    auto exported = job.format == LogExportFormat::NarvoLog ? export_session_folder(job) : export_log_file(job);
    // The temporary session's frames now live elsewhere too: a new
    // measurement need not keep it aside as unexported.
    if (exported && job.source_session && is_current_session_path(*job.source_session, job.settings.temp_directory)) {
        (void)mark_session_exported(*job.source_session);
    }
    return exported;
}

// Takes the job by value and so keeps the sender and the frames for the whole run. An error text
// gets the target's name added before it is sent.
void run_log_export(LogExportJob job) {
    auto exported = export_log(job);
    if (exported) {
        (void)job.sender.send(FileExportDone{job.target, "frames", *exported});
    } else {
        (void)job.sender.send(FileExportFailed{with_quoted_name(exported.error(), job.target.string())});
    }
}

}  // namespace narvo
