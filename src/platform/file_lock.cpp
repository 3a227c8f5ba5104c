/*
 * Takes exclusive locks with flock and finds a lock's holder by searching the kernel's table in
 * /proc/locks. The two calls share no state: the holder lookup works on a descriptor whether or
 * not a lock was tried on it, and its answer may be out of date once returned.
 */
#include "platform/file_lock.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace narvo::platform {

FileLockAttempt try_lock_file(int fd) noexcept {
    int rc;
    // A signal can interrupt the call; trying again keeps that from being reported as Untestable.
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return {FileLockResult::Taken};
    if (errno == EWOULDBLOCK) return {FileLockResult::HeldElsewhere};
    return {FileLockResult::Untestable, errno};
}

std::optional<pid_t> file_lock_holder(int fd) noexcept {
    struct stat file{};
    if (::fstat(fd, &file) != 0) return std::nullopt;
    std::FILE* table = std::fopen("/proc/locks", "re");
    if (table == nullptr) return std::nullopt;
    // A line: "1: FLOCK  ADVISORY  WRITE 4242 fe:00:10953117 0 EOF"; a waiter's has "->" after its number.
    std::optional<pid_t> holder;
    char line[256];
    while (!holder && std::fgets(line, sizeof line, table) != nullptr) {
        char kind[16] = {};
        long pid = 0;
        unsigned major_number = 0;
        unsigned minor_number = 0;
        unsigned long long inode = 0;
        // The sample line gives FLOCK, 4242, fe, 0 and 10953117, with the device numbers read as
        // hexadecimal. In a waiter's line "->" lands in kind and a word stands where the pid is
        // expected, so fewer than five values are read.
        if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%llu", kind, &pid, &major_number, &minor_number, &inode) != 5) {
            continue;
        }
        if (std::strcmp(kind, "FLOCK") != 0 || pid <= 0) continue;
        if (major_number == major(file.st_dev) && minor_number == minor(file.st_dev) && inode == file.st_ino) {
            holder = static_cast<pid_t>(pid);
        }
    }
    std::fclose(table);
    return holder;
}

}  // namespace narvo::platform
