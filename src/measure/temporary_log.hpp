#pragma once

// The temporary log of a measurement: "current-session.nrvlog" under the
// log-sessions root. A new measurement stages the previous one as
// "current-session.nrvlog.previous", starts the writer, and removes the
// backup only once the writer runs, so a failed start puts it back.
//
// A previous log that was recovered after a crash and never exported since is
// not removed: it is moved aside as "recovered-<UTC time>.nrvlog" under the
// root, of which the five newest are kept. Nor is one whose run ended without
// closing it (its "session.lock" is still there, its lock free) and that was
// never recovered: it is repaired first and kept aside the same way, whatever
// the start was. A log whose lock another Narvo holds is its recording: the
// start is refused and the log left as it is.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "measure/hardware_session.hpp"
#include "session/storage_settings.hpp"
#include "session/writer.hpp"

namespace narvo {

inline constexpr std::size_t kKeptRecoveredLogs = 5;

struct StagedTemporaryLog {
    LogSessionWriter writer;
    std::filesystem::path session_path;
    // Size in bytes of the previous log that was removed, when there was one.
    std::optional<std::uint64_t> removed_previous_bytes;
};

// Stages the previous temporary log and starts the writer of the new one.
// Console lines about kept or pruned recovered logs go to `messages`.
std::expected<StagedTemporaryLog, std::string> stage_temporary_log(const LogStorageSettings& settings,
                                                                   std::uint64_t timeline_origin_us,
                                                                   std::vector<MeasurementMessage>& messages);

// A session folder kept aside: where it is now and the frames it holds.
struct KeptSession {
    std::filesystem::path folder;
    std::uint64_t frames = 0;
};

// When the temporary log under the settings' root still has its lock file
// with the lock free (the run that wrote it ended without closing it), repairs it and moves it aside
// as a recovered log (see keep_recovered_session); a session that cannot be
// repaired is moved aside as it is. None when there is no such session or
// the repair left no frame in it (it then stays where it is). Console lines
// about the repair and the kept log go to `messages`; a log another Narvo
// records is left as it is and named there.
std::expected<std::optional<KeptSession>, std::string> keep_interrupted_session(const LogStorageSettings& settings,
                                                                                std::vector<MeasurementMessage>& messages);

// Moves a recovered, never exported session folder aside under `root`
// (folder "recovered-<time>.nrvlog", the time of its recovery) and prunes
// such folders beyond the five newest. The result is the new folder.
std::expected<std::filesystem::path, std::string> keep_recovered_session(const std::filesystem::path& root,
                                                                         const std::filesystem::path& session,
                                                                         std::vector<MeasurementMessage>& messages);

}  // namespace narvo
