#pragma once

// The lock a session's writer holds on the session's "session.lock" for the
// life of its recording (the file's text is the time the recording started).
// The file with its lock free is what a run that ended without closing its
// session leaves behind; a lock that is held is a recording going on, in this
// process or another, which nothing but its writer touches.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/unique_fd.hpp"

namespace narvo {

enum class SessionLockState {
    Absent,       // no "session.lock": the session was closed
    Interrupted,  // "session.lock" is there and its lock is free, or the file system locks nothing there
    Recording,    // a writer holds the lock
};

struct SessionLockCheck {
    SessionLockState state = SessionLockState::Absent;
    // Recording: the writer's process, where the lock tells it.
    std::optional<pid_t> writer;
    // Interrupted: the lock, held by whoever keeps this (none where nothing locks).
    platform::UniqueFd held;
};

// How the lock of the session folder open at `session_fd` stands.
SessionLockCheck check_session_lock_at(int session_fd);
// The same for the session folder at `session_folder` (Absent when the folder
// is gone), without keeping the lock: what the caller then does takes it anew.
SessionLockCheck check_session_lock(const std::filesystem::path& session_folder);

// "{folder} is being recorded by another Narvo (process {pid})": the words
// for a session whose lock is held; the process only where the lock tells it.
std::string recorded_elsewhere_text(const std::filesystem::path& session_folder, std::optional<pid_t> writer);

// Takes the lock for a new recording in `session_folder`: creates
// "session.lock" (or takes over one whose lock is free, replacing a link or
// other file at the name) and writes `started_at` into it. A lock another
// writer holds is refused with recorded_elsewhere_text. Where the file system
// locks nothing, the file is written all the same and the result holds no lock.
std::expected<platform::UniqueFd, std::string> take_session_lock(const std::filesystem::path& session_folder,
                                                                 std::string_view started_at);

}  // namespace narvo
