/*
 * Takes an advisory lock on a file without waiting, so that a second copy of the program can tell
 * that one is running. The lock path comes from the runtime folder or the configuration folder,
 * the file is opened there, and the lock is tried on its descriptor. The result carries that
 * descriptor on success, since the lock lasts only as long as it stays open.
 */
#include "platform/instance_lock.hpp"

#include "platform/config_paths.hpp"
#include "platform/file_lock.hpp"
#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>

namespace narvo::platform {

InstanceLockAttempt try_lock_instance(const std::filesystem::path& lock_file) {
    // Starts out as Failed, so the error branches below set only their text.
    InstanceLockAttempt attempt;
    // Close-on-exec: a child process (the local server, its watchdog) must not
    // keep the lock alive after this process has gone.
    UniqueFd fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd) {
        attempt.error = fmt::format("Cannot create the lock file {}: {}", lock_file.string(), os_error_text(errno));
        return attempt;
    }
    const FileLockAttempt locked = try_lock_file(fd.get());
    if (locked.result == FileLockResult::HeldElsewhere) {
        attempt.status = InstanceLockStatus::AlreadyHeld;
        return attempt;
    }
    if (locked.result == FileLockResult::Untestable) {
        attempt.error = fmt::format("Cannot lock the file {}: {}", lock_file.string(), os_error_text(locked.error_number));
        return attempt;
    }
    attempt.status = InstanceLockStatus::Acquired;
    attempt.lock = InstanceLock(std::move(fd), lock_file);
    return attempt;
}

std::expected<std::filesystem::path, std::string> single_instance_lock_path() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The first-character test also turns away an empty value, whose first character is the
    // terminator.
    if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / kSingleInstanceLockName;
    auto dir = ensure_config_dir();
    if (!dir) return dir;
    return *dir / kSingleInstanceLockName;
}

InstanceLockAttempt acquire_single_instance_lock() {
    auto path = single_instance_lock_path();
    if (!path) return InstanceLockAttempt{InstanceLockStatus::Failed, {}, path.error()};
    return try_lock_instance(*path);
}

} // namespace narvo::platform
