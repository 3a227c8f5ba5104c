/*
 * Makes room for a new recording and starts its writer, moving aside earlier logs that may not
 * simply be deleted. stage_temporary_log works on two sibling folders, the current session and its
 * backup, and passes each through keep_unless_removable before it may be removed. What has to
 * survive is repaired if its run was interrupted, then renamed by keep_recovered_session, which
 * prunes older kept folders afterwards. Progress is held by the folders on disk alone, so the
 * order of the renames matters: a start cut short is picked up by the next one from the folders it
 * finds.
 */
#include "measure/temporary_log.hpp"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <functional>

#include <fmt/format.h>

#include "base/quoted_name.hpp"
#include "platform/guarded_delete.hpp"
#include "platform/local_time.hpp"
#include "platform/os_error.hpp"
#include "session/manifest.hpp"
#include "session/paths.hpp"
#include "session/recovery.hpp"
#include "session/session_lock.hpp"

namespace narvo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecoveredPrefix = "recovered-";
constexpr std::string_view kSessionExtension = ".nrvlog";

// Looks at the name itself without following a link: a symlink whose target is gone still counts
// as present, because its name is taken as far as the renames below are concerned.
bool path_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

std::string error_text(const std::error_code& error) { return platform::os_error_text(error.value()); }

// The time a recovered session was recovered: its session id carries it as
// microseconds since 1970; else now.
std::chrono::system_clock::time_point recovery_time(const LogSessionManifest& manifest) {
    const std::string_view id = manifest.session_id;
    if (id.starts_with(kRecoveredPrefix)) {
        std::int64_t micros = 0;
        const auto digits = id.substr(kRecoveredPrefix.size());
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), micros);
        // The number has to reach the end of the id. "recovered-1700000000000000" gives 2023-11-14
        // 22:13:20 UTC, hence the folder stamp "20231114-221320"; "recovered-17x" stops at the x
        // and falls back to now.
        if (ec == std::errc() && end == digits.data() + digits.size()) {
            return std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
        }
    }
    return std::chrono::system_clock::now();
}

bool is_kept_recovered_folder(const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    std::error_code error;
    // is_directory follows links, so the symlink test is what keeps a link to a folder out of the
    // pruning.
    return name.starts_with(kRecoveredPrefix) && name.ends_with(kSessionExtension) && entry.is_directory(error) &&
           !entry.is_symlink(error);
}

// A root that cannot be listed leaves nothing to prune. A failed removal only adds a warning and
// the loop goes on, so the log that was just kept still counts as kept.
void prune_kept_recovered(const fs::path& root, std::vector<MeasurementMessage>& messages) {
    std::vector<fs::path> kept;
    std::error_code error;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (is_kept_recovered_folder(*it)) kept.push_back(it->path());
    }
    // The names carry the UTC time with fixed widths: by name is by age.
    std::sort(kept.begin(), kept.end(), std::greater<>());
    // Newest first, so the indexes below the limit stay: of seven folders, 0 to 4 are kept and 5
    // and 6 removed.
    for (std::size_t i = kKeptRecoveredLogs; i < kept.size(); ++i) {
        if (auto removed = platform::remove_session_folder(root, kept[i]); !removed) {
            messages.push_back({ConsoleLevel::Warning,
                                fmt::format("Failed to remove old recovered log {}: {}", quoted_name(kept[i].string()), removed.error())});
        } else {
            messages.push_back({ConsoleLevel::Normal, fmt::format("Removed old recovered log: {}", quoted_name(kept[i].string()))});
        }
    }
}

// A previous log that was recovered at start-up and never exported since.
bool is_unexported_recovered(const fs::path& session) {
    auto manifest = read_log_session_manifest(session);
    // An unreadable manifest or one without frames gives false, which leaves the folder free to be
    // removed by stage_temporary_log.
    return manifest && manifest->recovered && manifest->total_frames > 0 && !is_session_exported(session);
}

}  // namespace

std::expected<fs::path, std::string> keep_recovered_session(const fs::path& root, const fs::path& session,
                                                            std::vector<MeasurementMessage>& messages) {
    auto manifest = read_log_session_manifest(session);
    // The manifest can be unreadable here, since a session whose repair failed is kept too; its
    // folder is then dated now.
    const auto when = manifest ? recovery_time(*manifest) : std::chrono::system_clock::now();
    const std::string stamp = platform::format_time(platform::to_utc_time(when), "%Y%m%d-%H%M%S");
    fs::path target = root / fmt::format("{}{}{}", kRecoveredPrefix, stamp, kSessionExtension);
    // Sessions recovered within the same second share a stamp: the second becomes
    // "recovered-20231114-221320-2.nrvlog", the next "-3". The rename needs a free name, as it
    // could fail on an existing folder or replace an empty one.
    for (int n = 2; path_exists(target); ++n) target = root / fmt::format("{}{}-{}{}", kRecoveredPrefix, stamp, n, kSessionExtension);
    std::error_code error;
    fs::rename(session, target, error);
    if (error) return std::unexpected(fmt::format("Failed to keep recovered log {}: {}", quoted_name(session.string()), error_text(error)));
    (void)platform::mark_owned_folder(target);
    messages.push_back({ConsoleLevel::Warning,
                        fmt::format("Kept the recovered log that was never exported: {}", quoted_name(target.string()))});
    // Runs after the rename so that the new folder counts among those kept.
    prune_kept_recovered(root, messages);
    return target;
}

namespace {

// Keeps `session` aside under `root` when its lock is still there (see keep_interrupted_session).
std::expected<std::optional<KeptSession>, std::string> keep_if_interrupted(const fs::path& root, const fs::path& session,
                                                                           std::vector<MeasurementMessage>& messages) {
    const SessionLockCheck lock = check_session_lock(session);
    // Without a lock file there is nothing interrupted, which is no error: the callers carry on.
    if (lock.state == SessionLockState::Absent) return std::nullopt;
    if (lock.state == SessionLockState::Recording) return std::unexpected(recorded_elsewhere_text(session, lock.writer));
    std::uint64_t frames = 0;
    if (auto repaired = recover_session_folder_with_report(session); repaired) {
        for (std::string& line : recovery_report_lines(repaired->report)) {
            messages.push_back({ConsoleLevel::Warning, std::move(line)});
        }
        frames = repaired->manifest.total_frames;
        // Stays in place; for keep_unless_removable this means the empty session may be removed.
        if (frames == 0) return std::nullopt;
    } else {
        // Not one frame of it is given up: it goes aside as it is.
        messages.push_back({ConsoleLevel::Error, fmt::format("Failed to recover interrupted log: {}", repaired.error())});
    }
    auto kept = keep_recovered_session(root, session, messages);
    if (!kept) return std::unexpected(kept.error());
    // A count of 0 can only come from a failed repair, since a repaired session without frames has
    // returned above.
    return KeptSession{std::move(*kept), frames};
}

// Keeps `session` aside when it may not be removed: its run ended without
// closing it, or it was recovered and never exported since.
std::expected<void, std::string> keep_unless_removable(const fs::path& root, const fs::path& session,
                                                       std::vector<MeasurementMessage>& messages) {
    if (auto interrupted = keep_if_interrupted(root, session, messages); !interrupted) {
        return std::unexpected(interrupted.error());
    }
    // The step before may have moved the folder away, hence the new look at the path. After a
    // success the folder is either gone from here or free to be removed.
    if (path_exists(session) && is_unexported_recovered(session)) {
        if (auto kept = keep_recovered_session(root, session, messages); !kept) return std::unexpected(kept.error());
    }
    return {};
}

}  // namespace

std::expected<std::optional<KeptSession>, std::string> keep_interrupted_session(const LogStorageSettings& settings,
                                                                                std::vector<MeasurementMessage>& messages) {
    const fs::path root = log_sessions_root(settings.temp_directory);
    const fs::path session = root / kCurrentSessionFolderName;
    // Checked ahead of keep_if_interrupted, which reports the same state as an error; here it is
    // only a warning. A lock taken between the two checks still gives the error.
    if (const SessionLockCheck lock = check_session_lock(session); lock.state == SessionLockState::Recording) {
        // Another Narvo's recording is left as it is.
        messages.push_back({ConsoleLevel::Warning, recorded_elsewhere_text(session, lock.writer)});
        return std::nullopt;
    }
    return keep_if_interrupted(root, session, messages);
}

std::expected<StagedTemporaryLog, std::string> stage_temporary_log(const LogStorageSettings& settings,
                                                                   std::uint64_t timeline_origin_us,
                                                                   std::vector<MeasurementMessage>& messages) {
    const fs::path root = log_sessions_root(settings.temp_directory);
    const fs::path session = root / kCurrentSessionFolderName;
    const fs::path backup = session.parent_path() / (session.filename().string() + ".previous");
    std::error_code error;

    // A backup alone is left by a start that stopped after staging: it becomes the current session
    // again and meets the same checks below. Beside a current session it is a leftover, checked
    // and then removed. Both ways free the backup's name for the staging rename.
    if (path_exists(backup) && !path_exists(session)) {
        fs::rename(backup, session, error);
        if (error) return std::unexpected(fmt::format("Failed to restore previous temporary log backup: {}", error_text(error)));
    } else if (path_exists(backup)) {
        if (auto kept = keep_unless_removable(root, backup, messages); !kept) return std::unexpected(kept.error());
        if (path_exists(backup)) {
            if (auto removed = platform::remove_session_folder(root, backup); !removed) {
                return std::unexpected(fmt::format("Failed to remove stale temporary log backup: {}", removed.error()));
            }
        }
    }

    if (auto kept = keep_unless_removable(root, session, messages); !kept) return std::unexpected(kept.error());

    std::optional<std::uint64_t> staged_bytes;
    if (path_exists(session)) {
        const std::uint64_t bytes = directory_size_bytes(session);
        fs::rename(session, backup, error);
        if (error) {
            return std::unexpected(fmt::format("Failed to stage previous temporary log {}: {}", quoted_name(session.string()), error_text(error)));
        }
        staged_bytes = bytes;
    }

    // The new session folder has to be removed first, because a rename does not replace a folder
    // with content. Without a backup this does nothing.
    const auto put_back = [&] {
        std::error_code ignored;
        if (path_exists(backup)) fs::rename(backup, session, ignored);
    };
    std::error_code ignored;
    fs::create_directories(root, ignored);
    auto writer = LogSessionWriter::start(session, settings, timeline_origin_us);
    if (!writer) {
        (void)platform::remove_session_folder(root, session);
        put_back();
        return std::unexpected(writer.error());
    }
    (void)platform::mark_owned_folder(session);
    if (path_exists(backup)) {
        // The old log goes only now that the new writer has started. If it cannot be removed, the
        // start is undone in reverse: finish the writer, remove its folder, give the backup its
        // name back.
        if (auto removed = platform::remove_session_folder(root, backup); !removed) {
            (void)writer->finish();
            (void)platform::remove_session_folder(root, session);
            put_back();
            return std::unexpected(fmt::format("Failed to replace previous temporary log safely: {}", removed.error()));
        }
    }
    return StagedTemporaryLog{std::move(*writer), session, staged_bytes};
}

}  // namespace narvo
