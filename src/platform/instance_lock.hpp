#pragma once

#include "platform/unique_fd.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace narvo::platform {

// The build profile word that ends the single-instance lock name.
inline constexpr std::string_view kBuildProfileWord = "Release";
// File name of the single-instance lock: "Tolm.Narvo.Gui.SingleInstance." + build profile word.
inline constexpr std::string_view kSingleInstanceLockName = "Tolm.Narvo.Gui.SingleInstance.Release";

// An exclusive flock on a lock file, held for the life of this object. The lock
// file stays on disk; the lock itself goes with the descriptor.
class InstanceLock {
public:
    InstanceLock() = default;
    InstanceLock(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

    bool held() const { return fd_.valid(); }
    const std::filesystem::path& path() const { return path_; }
    void release() { fd_.reset(); }

private:
    UniqueFd fd_;
    std::filesystem::path path_;
};

enum class InstanceLockStatus {
    Acquired,       // this process now holds the lock
    AlreadyHeld,    // another process holds it
    Failed,         // the lock file could not be created or locked; see error
};

struct InstanceLockAttempt {
    InstanceLockStatus status = InstanceLockStatus::Failed;
    InstanceLock lock;   // holds the lock only when status is Acquired
    std::string error;   // the reason, only when status is Failed
};

// Tries to take an exclusive, non-blocking flock on lock_file (created when missing).
InstanceLockAttempt try_lock_instance(const std::filesystem::path& lock_file);

// Where the single-instance lock lives: $XDG_RUNTIME_DIR when it holds an
// absolute path, else the configuration folder (created on demand).
std::expected<std::filesystem::path, std::string> single_instance_lock_path();

// try_lock_instance(single_instance_lock_path()).
InstanceLockAttempt acquire_single_instance_lock();

} // namespace narvo::platform
