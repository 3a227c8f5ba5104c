#include "platform/atomic_file.hpp"

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace narvo::platform {
namespace {

// As many links in one chain as the system itself follows.
constexpr int kMaxLinkChain = 40;

std::filesystem::path folder_of(const std::filesystem::path& path) {
    const auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// Writes every piece the source hands over to fd, and asks the disk to start
// writing each large piece at once; the first error ends the writing.
class TempFileSink {
public:
    explicit TempFileSink(int fd) : fd_(fd) {}

    void write(std::string_view bytes) {
        if (error_ != 0) return;
        const off_t start = written_;
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n >= 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                written_ += n;
            } else if (errno != EINTR) {
                error_ = errno;
                return;
            }
        }
        // Only a hint: the fsync at the end is what makes the bytes safe.
        if (written_ - start >= kWriteBehindBytes) ::sync_file_range(fd_, start, written_ - start, SYNC_FILE_RANGE_WRITE);
    }

    [[nodiscard]] int error() const { return error_; }

private:
    // Smaller pieces are left for the fsync to write.
    static constexpr off_t kWriteBehindBytes = off_t{1} << 18;

    int fd_;
    off_t written_ = 0;
    int error_ = 0;
};

// Whether a replacement waits for the disk to hold the file and the new name.
enum class DiskFlush { Wait, Skip };

// Errors name `named`, the file the caller asked for: the temporary name is the writer's own affair.
std::expected<void, std::string> write_temp_file(int folder_fd, const std::filesystem::path& temp, const FileBytesSource& source,
                                                 FileAccess access, const std::filesystem::path& target,
                                                 const std::filesystem::path& named, DiskFlush flush) {
    mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
    struct stat existing {};
    const bool keep_mode = access == FileAccess::Normal &&
                           ::fstatat(folder_fd, target.filename().c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISREG(existing.st_mode);
    auto created = create_replacement_temp(folder_fd, temp.filename(), mode);
    if (!created) return std::unexpected(file_error_text(created.error().action, named, created.error().error));
    UniqueFd fd = std::move(*created);
    if (keep_mode) mode = existing.st_mode & 07777;
    if ((access == FileAccess::OwnerOnly || keep_mode) && ::fchmod(fd.get(), mode) != 0)
        return std::unexpected(file_error_text("set the permissions of", named, errno));
    TempFileSink sink(fd.get());
    source([&sink](std::string_view bytes) { sink.write(bytes); });
    if (sink.error() != 0) return std::unexpected(file_error_text("write", named, sink.error()));
    if (flush == DiskFlush::Wait && ::fsync(fd.get()) != 0) return std::unexpected(file_error_text("flush", named, errno));
    if (::close(fd.release()) != 0) return std::unexpected(file_error_text("write", named, errno));
    return {};
}

// Writes the temporary file and renames it over target, inside the opened
// folder; errors name `named`, the path the caller gave.
std::expected<void, std::string> replace_in_folder(int folder_fd, const std::filesystem::path& target,
                                                   const std::filesystem::path& named, const FileBytesSource& source,
                                                   FileAccess access, const std::function<void()>& before_rename,
                                                   DiskFlush flush = DiskFlush::Wait) {
    std::filesystem::path temp = target;
    temp += ".tmp";
    std::expected<void, std::string> written;
    try {
        written = write_temp_file(folder_fd, temp, source, access, target, named, flush);
    } catch (...) {
        // A source that throws leaves no temporary file behind either.
        ::unlinkat(folder_fd, temp.filename().c_str(), 0);
        throw;
    }
    if (written && before_rename) before_rename();
    if (written && ::renameat(folder_fd, temp.filename().c_str(), folder_fd, target.filename().c_str()) != 0)
        written = std::unexpected(file_error_text("replace", named, errno));
    if (!written) {
        ::unlinkat(folder_fd, temp.filename().c_str(), 0);
        return written;
    }
    if (flush == DiskFlush::Wait && ::fsync(folder_fd) != 0)
        return std::unexpected(file_error_text("flush the folder", folder_of(target), errno));
    return {};
}

} // namespace

std::expected<std::filesystem::path, std::string> replacement_target(const std::filesystem::path& target) {
    std::filesystem::path current = target;
    for (int links = 0;; ++links) {
        struct stat entry {};
        // An absent name (or one that cannot be looked at) is the write's own steps to report.
        if (::lstat(current.c_str(), &entry) != 0) return current;
        if (S_ISREG(entry.st_mode)) return current;
        if (S_ISLNK(entry.st_mode)) {
            if (links == kMaxLinkChain) return std::unexpected(file_error_text("replace", target, ELOOP));
            std::error_code error;
            const std::filesystem::path next = std::filesystem::read_symlink(current, error);
            if (error) return std::unexpected(file_error_text("replace", target, error.value()));
            current = next.is_absolute() ? next : current.parent_path() / next;
            continue;
        }
        if (links == 0) {
            if (S_ISDIR(entry.st_mode)) return current;
            return std::unexpected(fmt::format("Cannot replace {}: it is not a regular file", target.string()));
        }
        return std::unexpected(fmt::format("Cannot replace {}: it links to {}, which is not a regular file",
                                           target.string(), current.string()));
    }
}

std::expected<UniqueFd, ReplacementTempError> create_replacement_temp(const std::filesystem::path& temp, unsigned mode) {
    return create_replacement_temp(AT_FDCWD, temp, mode);
}

std::expected<UniqueFd, ReplacementTempError> create_replacement_temp(int folder_fd, const std::filesystem::path& temp,
                                                                      unsigned mode) {
    // O_EXCL after removing a stale file: never write through a link planted at the temporary name.
    if (::unlinkat(folder_fd, temp.c_str(), 0) != 0 && errno != ENOENT)
        return std::unexpected(ReplacementTempError{"replace", errno});
    UniqueFd fd(::openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                         static_cast<mode_t>(mode)));
    if (!fd) return std::unexpected(ReplacementTempError{"create", errno});
    return fd;
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                       FileAccess access, TargetLink link,
                                                       const std::function<void()>& before_rename) {
    return write_file_atomically_streamed(
        target, [bytes](const FileBytesSink& sink) { sink(bytes); }, access, link, before_rename);
}

namespace {

// Opens the folder of `target` (after following the user's link when `link` says
// so) and replaces the file there.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, const FileBytesSource& source,
                                              FileAccess access, TargetLink link, const std::function<void()>& before_rename,
                                              DiskFlush flush) {
    std::filesystem::path destination = target;
    if (link == TargetLink::Follow) {
        auto followed = replacement_target(target);
        if (!followed) return std::unexpected(followed.error());
        destination = std::move(*followed);
    }
    // A name that ends in a separator can only be a folder.
    if (!destination.has_filename()) return std::unexpected(file_error_text("replace", target, EISDIR));
    UniqueFd folder(::open(folder_of(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::unexpected(file_error_text("create", target, errno));
    return replace_in_folder(folder.get(), destination, target, source, access, before_rename, flush);
}

}  // namespace

std::expected<void, std::string> write_file_atomically_streamed(const std::filesystem::path& target,
                                                                const FileBytesSource& source, FileAccess access,
                                                                TargetLink link, const std::function<void()>& before_rename) {
    return replace_file(target, source, access, link, before_rename, DiskFlush::Wait);
}

std::expected<void, std::string> replace_cache_file(const std::filesystem::path& target, std::string_view bytes) {
    return replace_file(
        target, [bytes](const FileBytesSink& sink) { sink(bytes); }, FileAccess::Normal, TargetLink::Replace, {}, DiskFlush::Skip);
}

std::expected<void, std::string> write_file_atomically_at(int folder_fd, const std::filesystem::path& target,
                                                          std::string_view bytes, FileAccess access,
                                                          const std::function<void()>& before_rename) {
    return replace_in_folder(
        folder_fd, target, target, [bytes](const FileBytesSink& sink) { sink(bytes); }, access, before_rename);
}

std::expected<void, std::string> fsync_directory(const std::filesystem::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(file_error_text("open the folder", dir, errno));
    if (::fsync(fd.get()) != 0) return std::unexpected(file_error_text("flush the folder", dir, errno));
    return {};
}

} // namespace narvo::platform
