#pragma once

// Start-up repair of a temporary log session that was not finished (crash,
// power loss, killed process), and the optional restore of the last one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "session/manifest.hpp"
#include "session/storage_settings.hpp"
#include "base/console_line.hpp"

namespace narvo {

// What the start-up procedures need of the window.
class StartupLogHost {
public:
    virtual ~StartupLogHost() = default;
    virtual void push_console_line(ConsoleLevel level, std::string text) = 0;
    // The application setting `restore_last_temporary_log`, read again from settings.json.
    virtual bool restore_last_temporary_log() = 0;
    // Makes the session the window's current log path, keeps the notice (when
    // given) as the start-up notice and starts loading the session folder.
    virtual void open_session(const std::filesystem::path& session_folder, std::optional<std::string> startup_notice) = 0;
};

// A run of bytes of a chunk file.
struct ChunkByteRange {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct ChunkScan {
    LogChunkMetadata metadata;
    // Bytes kept: the magic plus every readable group (or v1 record).
    std::uint64_t valid_length = 0;
    bool is_v2 = false;
    // Whether the file starts with a chunk magic (a v2 chunk without one may
    // still hold readable groups).
    bool has_magic = true;
    // The readable v2 groups in file order, header included.
    std::vector<ChunkByteRange> groups;
    std::uint64_t file_size = 0;
    // Bytes of damage skipped, and the frames that the damaged groups' own
    // headers announced (where a header could still be read).
    std::uint64_t dropped_bytes = 0;
    std::uint64_t dropped_frames = 0;
};

// Every readable part of a chunk file: a v2 chunk is read group by group, and
// a damaged group is skipped by searching for the next group header; a v1
// chunk keeps its whole records up to the first damage. Damage never fails
// the scan; a file that is no chunk (or cannot be read) does. Reads only.
std::expected<ChunkScan, std::string> scan_chunk_file(const std::filesystem::path& chunk_path, std::uint32_t sequence);

// What a repair kept and what it had to drop.
struct RecoveryReport {
    std::uint64_t kept_frames = 0;
    std::uint64_t kept_bytes = 0;
    std::vector<std::string> kept_files;
    // Frames that damaged groups announced in headers that could still be read.
    std::uint64_t dropped_frames = 0;
    std::uint64_t dropped_bytes = 0;
    // Chunks cut or rewritten around damage, and chunks removed whole (nothing readable).
    std::vector<std::string> repaired_files;
    std::vector<std::string> dropped_files;
    // Files left alone (links and files that are no chunks), a manifest that
    // could not be read, and each chunk the manifest named that is gone
    // ("{file} is missing ({frames} frames)"), one sentence each.
    std::vector<std::string> warnings;

    [[nodiscard]] bool lost_anything() const { return dropped_bytes > 0 || !dropped_files.empty(); }
};

struct SessionRecovery {
    LogSessionManifest manifest;
    RecoveryReport report;
};

// Repairs "current-session.nrvlog" under the log-sessions root when its
// "session.lock" is present and its lock free (and auto recovery is on); runs
// restore_temporary_log_at_startup when there is no "session.lock"; leaves a
// session another Narvo records alone and names it on the console.
void recover_interrupted_session(StartupLogHost& host, const LogStorageSettings& settings);
// Re-opens the last temporary log when settings.json asks for it.
void restore_temporary_log_at_startup(StartupLogHost& host, const LogStorageSettings& settings);

// The repair itself, on one session folder: returns the manifest written; a
// session whose lock another writer holds is refused (recorded_elsewhere_text). The
// session folder and its "chunks" folder are opened without following a link
// and every file is reached through them: a chunk that is a link or no regular
// file is ignored and named, and nothing outside the session is written.
std::expected<LogSessionManifest, std::string> recover_session_folder(const std::filesystem::path& session_folder);
// The same repair, with what it kept and dropped.
std::expected<SessionRecovery, std::string> recover_session_folder_with_report(const std::filesystem::path& session_folder);
// The console lines of a report that lost or ignored something (none for a clean repair).
std::vector<std::string> recovery_report_lines(const RecoveryReport& report);

}  // namespace narvo
