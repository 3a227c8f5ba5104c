/*
 * Counts the holds on each folder by device and inode, and queues the removals that must wait for
 * them. One table for the whole process, under one mutex, joins the two sides: of() adds a hold,
 * defer_removal_while_held renames a held folder and queues its removal, and the release of the
 * last hold carries out the queue. Holds in other processes are not seen.
 */
#include "platform/folder_hold.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/guarded_delete.hpp"
#include "platform/os_error.hpp"

namespace narvo::platform {

namespace fs = std::filesystem;

namespace {

// folder is the path after the move aside, and sessions_root is kept because remove_session_folder
// checks the folder against it again.
struct HeldRemoval {
    fs::path sessions_root;
    fs::path folder;
};

// Outside the lock an entry has at least one hold: of() adds it and counts up under one lock, and
// release() erases it at zero. Finding an entry therefore means that the folder is held.
struct HeldFolder {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::size_t holds = 0;
    std::vector<HeldRemoval> removals;
};

struct HeldFolders {
    std::mutex mutex;
    std::vector<HeldFolder> folders;
};

HeldFolders& held_folders() {
    static HeldFolders held;
    return held;
}

bool exists_at(int parent_fd, const fs::path& name) {
    struct stat info {};
    // A link counts as existing even when its target is gone, as the name is taken all the same.
    return ::fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

FolderHold FolderHold::of(int folder_fd) {
    struct stat info {};
    // A folder that cannot be examined gives a hold on nothing, whose release does nothing; the
    // caller is not told.
    if (::fstat(folder_fd, &info) != 0) return FolderHold(std::nullopt);
    const Identity identity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    HeldFolders& held = held_folders();
    std::lock_guard lock(held.mutex);
    auto found = std::find_if(held.folders.begin(), held.folders.end(), [&](const HeldFolder& folder) {
        return folder.device == identity.device && folder.inode == identity.inode;
    });
    if (found == held.folders.end()) {
        held.folders.push_back(HeldFolder{identity.device, identity.inode, 0, {}});
        found = held.folders.end() - 1;
    }
    ++found->holds;
    return FolderHold(identity);
}

// The source is left empty, so one hold is counted down once.
FolderHold::FolderHold(FolderHold&& other) noexcept : identity_(std::exchange(other.identity_, std::nullopt)) {}

FolderHold& FolderHold::operator=(FolderHold&& other) noexcept {
    if (this != &other) {
        // The old hold goes first, which may carry out removals before this call returns.
        release();
        identity_ = std::exchange(other.identity_, std::nullopt);
    }
    return *this;
}

FolderHold::~FolderHold() { release(); }

void FolderHold::release() {
    if (!identity_) return;
    const Identity identity = *std::exchange(identity_, std::nullopt);
    std::vector<HeldRemoval> removals;
    {
        HeldFolders& held = held_folders();
        std::lock_guard lock(held.mutex);
        const auto found = std::find_if(held.folders.begin(), held.folders.end(), [&](const HeldFolder& folder) {
            return folder.device == identity.device && folder.inode == identity.inode;
        });
        // With two holds, the first release counts 2 to 1 and stops here; the second reaches 0 and
        // goes on to the removals.
        if (found == held.folders.end() || --found->holds > 0) return;
        // The queue is moved out so that it runs after the lock is gone: remove_session_folder
        // calls defer_removal_while_held, which locks the same mutex and would deadlock. With the
        // entry erased, that call finds no hold and lets the deletion proceed, unless a new hold
        // was taken meanwhile, which defers it again.
        removals = std::move(found->removals);
        held.folders.erase(found);
    }
    // A folder moved aside twice has two removals here; the older path no longer leads to it and
    // is skipped.
    for (const HeldRemoval& removal : removals) {
        // Only the folder that was held: another one may have taken its name since.
        struct stat info {};
        if (::lstat(removal.folder.c_str(), &info) != 0 || static_cast<std::uint64_t>(info.st_dev) != identity.device ||
            static_cast<std::uint64_t>(info.st_ino) != identity.inode) {
            continue;
        }
        (void)remove_session_folder(removal.sessions_root, removal.folder);
    }
}

std::expected<bool, std::string> defer_removal_while_held(const fs::path& sessions_root, int parent_fd, const fs::path& parent,
                                                          const fs::path& name, int folder_fd) {
    struct stat info {};
    if (::fstat(folder_fd, &info) != 0) return false;
    HeldFolders& held = held_folders();
    // Held until the removal is queued: if the last hold could go between the search and the push,
    // nobody would carry the removal out.
    std::lock_guard lock(held.mutex);
    const auto found = std::find_if(held.folders.begin(), held.folders.end(), [&](const HeldFolder& folder) {
        return folder.device == static_cast<std::uint64_t>(info.st_dev) && folder.inode == static_cast<std::uint64_t>(info.st_ino);
    });
    if (found == held.folders.end()) return false;
    fs::path aside = name.string() + ".held";
    // When "s1.held" is taken, "s1.held-2" is tried, then "s1.held-3". Without the search,
    // renameat could replace an empty folder of that name.
    for (int n = 2; exists_at(parent_fd, aside); ++n) aside = fmt::format("{}.held-{}", name.string(), n);
    if (::renameat(parent_fd, name.c_str(), parent_fd, aside.c_str()) != 0) {
        return std::unexpected(fmt::format("Cannot move {} aside while it is read: {}", (parent / name).string(),
                                           os_error_text(errno)));
    }
    // Queued only after the rename worked; a failed rename leaves both the folder's name and the
    // queue as they were.
    found->removals.push_back(HeldRemoval{sessions_root, parent / aside});
    return true;
}

}  // namespace narvo::platform
