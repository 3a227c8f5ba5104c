#pragma once

// Start-up repair of a temporary log session that was not finished (crash,
// power loss, killed process), and the optional restore of the last one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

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

struct ChunkScan {
    LogChunkMetadata metadata;
    std::uint64_t valid_length = 0;
    bool is_v2 = false;
};

// The readable prefix of a chunk file: a damaged or cut tail ends the valid
// data and never fails the scan. Reads only.
std::expected<ChunkScan, std::string> scan_chunk_file(const std::filesystem::path& chunk_path, std::uint32_t sequence);

// Repairs "current-session.nrvlog" under the log-sessions root when its
// "session.lock" is present (and auto recovery is on); otherwise runs
// restore_temporary_log_at_startup.
void recover_interrupted_session(StartupLogHost& host, const LogStorageSettings& settings);
// Re-opens the last temporary log when settings.json asks for it.
void restore_temporary_log_at_startup(StartupLogHost& host, const LogStorageSettings& settings);

// The repair itself, on one session folder: returns the manifest written.
std::expected<LogSessionManifest, std::string> recover_session_folder(const std::filesystem::path& session_folder);

}  // namespace narvo
