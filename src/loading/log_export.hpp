#pragma once

// The log export worker: writes the window's log into one target (ASC, BLF,
// TRC file, or a new .nrvlog session folder), reading the session folder
// behind the window when there is one, else the frame list snapshot. It
// reports progress and exactly one final message over the export channel.
//
// A target only ever appears complete: files are written to a ".tmp"
// sibling and renamed over the target at the end; a session folder is built
// in a staging folder beside the target and renamed into place. A failed
// export removes only what it created itself and never touches a file or
// folder that was at the target before.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/channel.hpp"
#include "logfile/local_time.hpp"
#include "logfile/output_file.hpp"
#include "measure/frame_list.hpp"
#include "session/storage_settings.hpp"

namespace narvo {

// The messages of every export worker (log or CSV).
struct FileExportProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
struct FileExportFailed {
    std::string text;
};
struct FileExportDone {
    std::filesystem::path target;
    std::string unit;  // "frames" or "samples"
    std::uint64_t count = 0;
};
using FileExportMessage = std::variant<FileExportProgress, FileExportFailed, FileExportDone>;

enum class LogExportFormat { Asc, Blf, Trc, NarvoLog };

// "blf", "trc" and "nrvlog" (compared exactly) name their format; any other text is ASC.
LogExportFormat log_export_format_from_text(std::string_view text);
// "asc", "blf", "trc" or "nrvlog".
std::string_view log_export_extension(LogExportFormat format);

inline constexpr std::size_t kLogExportBatchFrames = 16'384;

struct LogExportJob {
    Sender<FileExportMessage> sender;
    std::filesystem::path target;  // a file, or the new session folder for NarvoLog
    LogStorageSettings settings;   // of the session a NarvoLog export writes
    // The session folder behind the window; read in place of `frames` when present.
    std::optional<std::filesystem::path> source_session;
    FrameList frames;  // snapshot of the window's frame list
    LogExportFormat format = LogExportFormat::Asc;
    bool include_xcp = false;
    // Whether a file already at the target may be replaced (a session folder never is).
    ExistingTarget existing = ExistingTarget::Replace;
    // The recording's start (local time) a file export is dated with; a
    // session's manifest start takes its place when the session is read, and
    // the export's own time when neither is known.
    std::optional<LocalDateTime> start_time = std::nullopt;
};

// The export itself: the number of frames written, or why it failed (progress
// goes to the job's sender as it goes).
std::expected<std::uint64_t, std::string> export_log(const LogExportJob& job);

// Thread body: runs the export and sends its one final message (a message
// nobody receives any more is dropped).
void run_log_export(LogExportJob job);

}  // namespace narvo
