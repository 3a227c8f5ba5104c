/*
 * Tells whether a session folder is closed, interrupted or being recorded by testing a lock on one
 * file inside it, and takes that lock for a new recording. A check opens the file, tries its lock
 * and hands a free one to the caller in `held`; the check by path opens the folder, runs the same
 * check and lets the lock go. Both the file's presence and its lock decide the state, so where
 * locks cannot be tested, presence alone decides.
 */
#include "session/session_lock.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/quoted_name.hpp"
#include "platform/file_lock.hpp"
#include "platform/os_error.hpp"
#include "session/manifest.hpp"

namespace narvo {

namespace fs = std::filesystem;

namespace {

const std::string kLockName(kSessionLockFileName);

bool is_regular(int fd) {
    struct stat info{};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Whether the open file still has a name: a writer that finished removed it.
bool still_named(int fd) {
    struct stat info{};
    return ::fstat(fd, &info) == 0 && info.st_nlink > 0;
}

std::expected<void, std::string> write_whole(int fd, std::string_view text, const fs::path& path) {
    // A file taken over from an interrupted run may hold a longer text, whose tail would otherwise
    // stay behind the new one.
    if (::ftruncate(fd, 0) != 0) return std::unexpected(platform::file_error_text("write", path, errno));
    std::size_t done = 0;
    while (done < text.size()) {
        // A short write goes on where it stopped: with 20 bytes to write and 12 taken, the next
        // call writes 8 at offset 12.
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        // A write that takes zero bytes sets no errno, so it is reported as EIO instead of being
        // retried forever.
        if (n <= 0) return std::unexpected(platform::file_error_text("write", path, n < 0 ? errno : EIO));
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

SessionLockCheck check_session_lock_at(int session_fd) {
    SessionLockCheck check;
    // O_NONBLOCK keeps a FIFO at the name from stalling the open, and O_NOFOLLOW makes a link fail
    // with ELOOP, which counts as Interrupted below.
    platform::UniqueFd fd(::openat(session_fd, kLockName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        // Anything at the name but a file that opens (a link, a file it may
        // not read) counts as the file, as it always did.
        if (errno != ENOENT) check.state = SessionLockState::Interrupted;
        return check;
    }
    check.state = SessionLockState::Interrupted;
    if (!is_regular(fd.get())) return check;
    switch (platform::try_lock_file(fd.get()).result) {
        case platform::FileLockResult::Taken:
            // A finishing writer may remove the file between the open and the lock; the descriptor
            // then locks a file without a name, and the session is closed, not interrupted.
            if (!still_named(fd.get())) {
                check.state = SessionLockState::Absent;
            } else {
                check.held = std::move(fd);
            }
            break;
        case platform::FileLockResult::HeldElsewhere:
            check.state = SessionLockState::Recording;
            check.writer = platform::file_lock_holder(fd.get());
            break;
        case platform::FileLockResult::Untestable:
            break;
    }
    return check;
}

SessionLockCheck check_session_lock(const fs::path& session_folder) {
    platform::UniqueFd folder(::open(session_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        // A folder that is there and does not open keeps the rule of the lock file's mere presence.
        std::error_code error;
        SessionLockCheck check;
        if (fs::exists(fs::symlink_status(session_folder / kLockName, error))) check.state = SessionLockState::Interrupted;
        return check;
    }
    SessionLockCheck check = check_session_lock_at(folder.get());
    check.held.reset();
    return check;
}

std::string recorded_elsewhere_text(const fs::path& session_folder, std::optional<pid_t> writer) {
    if (writer) return fmt::format("{} is being recorded by another Narvo (process {})", quoted_name(session_folder.string()), *writer);
    return fmt::format("{} is being recorded by another Narvo", quoted_name(session_folder.string()));
}

std::expected<platform::UniqueFd, std::string> take_session_lock(const fs::path& session_folder, std::string_view started_at) {
    const fs::path path = session_folder / kLockName;
    constexpr int kOpen = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    platform::UniqueFd fd(::open(path.c_str(), kOpen, 0600));
    if ((!fd && errno == ELOOP) || (fd && !is_regular(fd.get()))) {
        // A link or other file at the name is replaced, never followed.
        fd.reset();
        if (::unlink(path.c_str()) != 0) return std::unexpected(platform::file_error_text("replace", path, errno));
        // O_EXCL makes this open fail if something took the name again after the unlink.
        fd.reset(::open(path.c_str(), kOpen | O_EXCL, 0600));
    }
    if (!fd) return std::unexpected(platform::file_error_text("create", path, errno));
    // The lock is tried before any writing, so a refused start leaves the running recording's text
    // as it is.
    const platform::FileLockResult locked = platform::try_lock_file(fd.get()).result;
    if (locked == platform::FileLockResult::HeldElsewhere) {
        return std::unexpected(recorded_elsewhere_text(session_folder, platform::file_lock_holder(fd.get())));
    }
    if (auto written = write_whole(fd.get(), started_at, path); !written) return std::unexpected(written.error());
    // Where nothing locks, the file alone marks the recording.
    if (locked == platform::FileLockResult::Untestable) return platform::UniqueFd();
    return fd;
}

}  // namespace narvo
