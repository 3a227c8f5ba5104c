#pragma once

// Advisory locks on files: an exclusive flock, held by an open file until its
// last descriptor closes. Two opens of one file conflict, in one process as in
// two.

#include <optional>

#include <sys/types.h>

namespace narvo::platform {

enum class FileLockResult {
    Taken,          // the descriptor's open file now holds the lock
    HeldElsewhere,  // another open file of it holds the lock
    Untestable,     // the file system locks nothing here (see error_number)
};

struct FileLockAttempt {
    FileLockResult result = FileLockResult::Untestable;
    int error_number = 0;  // the system's reason, when Untestable
};

// Tries to take an exclusive lock on the file open at `fd`, without waiting.
FileLockAttempt try_lock_file(int fd) noexcept;

// The process holding a lock on the file open at `fd`, as the system's lock
// table tells it; none where it does not (no lock, another machine, another
// process namespace).
std::optional<pid_t> file_lock_holder(int fd) noexcept;

}  // namespace narvo::platform
