/*
 * Writes an export under a temporary name and moves it into place at the end.
 * LogOutputFile::create settles the destination and opens the temporary; write gathers bytes in a
 * buffer, while write_at, size and commit flush it first because they work on the file itself. The
 * descriptor fd_ carries the state: while it is open, discard closes it and removes the temporary,
 * and -1 means there is nothing left to clean up. A successful commit has to be the last step.
 */
#include "logfile/output_file.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"

#include <fmt/format.h>

namespace narvo {

namespace {

// One write call may take fewer bytes than asked, so this goes on with the rest. The target serves
// the error text alone, so that users see the name they chose and not the temporary one.
std::expected<void, std::string> write_all(int fd, const std::uint8_t* data, std::size_t length,
                                           const std::filesystem::path& target) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            // A signal came before anything was written; the same bytes are tried again.
            if (errno == EINTR) continue;
            return std::unexpected(platform::file_error_text("write", target, errno));
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return {};
}

}  // namespace

std::string destination_exists_text(const std::filesystem::path& target) {
    return fmt::format("Destination already exists: {}", target.string());
}

// A trailing slash counts as a folder even when nothing exists there. A path that lstat cannot
// find passes, since it may become a new file.
std::expected<void, std::string> refuse_folder_target(const std::filesystem::path& target) {
    struct stat info {};
    // A link to a folder is the replacement rules' to refuse, naming where it leads.
    const bool folder = target.native().ends_with('/') || (::lstat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
    if (folder) return std::unexpected(platform::file_error_text("write", target, EISDIR));
    return {};
}

// lstat looks at the entry itself and does not follow a link, so a link to nowhere counts as
// existing.
bool path_entry_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::expected<void, std::string> rename_without_replacing(const std::filesystem::path& from,
                                                          const std::filesystem::path& to) {
    // The kernel checks and renames in one step, so an entry that appears at the last moment is
    // not overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // Saved at once, because later calls may change errno.
    const int error = errno;
    if (error == EEXIST) return std::unexpected(destination_exists_text(to));
    // EINVAL and ENOSYS say that the file system or the kernel lacks this kind of rename, and lead
    // on to the hard link; other errors are final.
    if (error != EINVAL && error != ENOSYS) return std::unexpected(platform::file_error_text("write", to, error));
    // A file system without the no-replace rename: a hard link fails on an
    // existing name just the same (files only).
    if (::link(from.c_str(), to.c_str()) != 0) {
        const int link_error = errno;
        return std::unexpected(link_error == EEXIST ? destination_exists_text(to)
                                                    : platform::file_error_text("write", to, link_error));
    }
    ::unlink(from.c_str());
    // The file has its new name by now, so the result of removing the old one does not count.
    return {};
}

std::expected<LogOutputFile, std::string> LogOutputFile::create(const std::filesystem::path& target,
                                                                ExistingTarget existing) {
    if (auto file = refuse_folder_target(target); !file) return std::unexpected(file.error());
    // Fails early, before the export does its work. An entry created later is caught by the rename
    // in commit.
    if (existing == ExistingTarget::Refuse && path_entry_exists(target)) {
        return std::unexpected(destination_exists_text(target));
    }
    std::filesystem::path destination = target;
    // From here on the destination may differ from the path asked for, and both the temporary and
    // the final rename go by it.
    if (existing == ExistingTarget::Replace) {
        auto followed = platform::replacement_target(target);
        if (!followed) return std::unexpected(followed.error());
        destination = std::move(*followed);
    }
    std::filesystem::path temporary = destination;
    // Appended to the full name, "a.blf" to "a.blf.tmp". Being in the same folder keeps the rename
    // within one file system, without which it could not be atomic.
    temporary += ".tmp";
    auto fd = platform::create_replacement_temp(temporary, 0666);
    if (!fd) return std::unexpected(platform::file_error_text("write", target, fd.error().error));
    // The new object owns the descriptor from here; commit or discard closes it.
    return LogOutputFile(fd->release(), std::move(destination), std::move(temporary), existing);
}

LogOutputFile::LogOutputFile(int fd, std::filesystem::path target, std::filesystem::path temporary,
                             ExistingTarget existing)
    : fd_(fd), target_(std::move(target)), temporary_(std::move(temporary)), existing_(existing) {
    // write keeps the buffer within this size and clearing keeps the capacity, so it is allocated
    // once.
    buffer_.reserve(kBufferSize);
}

// The source is left with -1, so its destructor neither closes the descriptor nor removes the
// temporary that now belongs here.
LogOutputFile::LogOutputFile(LogOutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      buffer_(std::move(other.buffer_)),
      existing_(other.existing_) {}

LogOutputFile& LogOutputFile::operator=(LogOutputFile&& other) noexcept {
    if (this != &other) {
        // An unfinished file held so far is dropped before its descriptor and name are
        // overwritten. The self-check above keeps an object from deleting its own file.
        discard();
        fd_ = std::exchange(other.fd_, -1);
        target_ = std::move(other.target_);
        temporary_ = std::move(other.temporary_);
        buffer_ = std::move(other.buffer_);
        existing_ = other.existing_;
    }
    return *this;
}

LogOutputFile::~LogOutputFile() { discard(); }

void LogOutputFile::discard() noexcept {
    // After a commit or a move the temporary name is no longer this object's to remove.
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(temporary_.c_str());
}

std::expected<void, std::string> LogOutputFile::flush() {
    if (buffer_.empty()) return {};
    auto result = write_all(fd_, buffer_.data(), buffer_.size(), target_);
    // Emptied after a failure too: part of the bytes may be in the file, and another try would
    // write them twice. After a failed write the caller must drop the file and not commit it.
    buffer_.clear();
    return result;
}

std::expected<void, std::string> LogOutputFile::write(std::span<const std::uint8_t> bytes) {
    // With 8,000 bytes waiting, 192 more still fit; 193 cause a flush first.
    if (buffer_.size() + bytes.size() <= kBufferSize) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return {};
    }
    if (auto flushed = flush(); !flushed) return flushed;
    // A block as large as the buffer skips the copy. The flush before it keeps the bytes in order.
    if (bytes.size() >= kBufferSize) return write_all(fd_, bytes.data(), bytes.size(), target_);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
}

std::expected<void, std::string> LogOutputFile::write(std::string_view text) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<void, std::string> LogOutputFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    // The bytes to be replaced may still be in the buffer, and a later flush would not put them
    // under this change.
    if (auto flushed = flush(); !flushed) return flushed;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // pwrite leaves the file position alone, so the next flush still appends at the end.
        const ssize_t written = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(platform::file_error_text("write", target_, errno));
        }
        done += static_cast<std::size_t>(written);
    }
    return {};
}

std::expected<std::uint64_t, std::string> LogOutputFile::size() {
    if (auto flushed = flush(); !flushed) return std::unexpected(flushed.error());
    // Writing is sequential, so the position is at the end already and seeking there does not
    // disturb later writes.
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return std::unexpected(platform::file_error_text("write", target_, errno));
    return static_cast<std::uint64_t>(end);
}

std::expected<void, std::string> LogOutputFile::commit() {
    if (auto flushed = flush(); !flushed) return flushed;
    // The data has to reach the disk before the rename; otherwise a crash could leave the target's
    // name on incomplete contents. On failure fd_ is still open and the destructor cleans up.
    if (::fdatasync(fd_) != 0) return std::unexpected(platform::file_error_text("write", target_, errno));
    // Given up before closing, so that the descriptor is not closed twice. From here discard does
    // nothing, and the failure paths remove the temporary themselves.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary_.c_str());
        return std::unexpected(platform::file_error_text("write", target_, error));
    }
    if (existing_ == ExistingTarget::Refuse) {
        if (auto renamed = rename_without_replacing(temporary_, target_); !renamed) {
            ::unlink(temporary_.c_str());
            return renamed;
        }
    } else if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary_.c_str());
        return std::unexpected(platform::file_error_text("write", target_, error));
    }
    // The rename is an entry in the folder, which needs its own sync to survive a crash. A bare
    // file name has an empty parent, meaning the current folder. An error here is returned
    // although the target is already in place.
    const auto folder = target_.parent_path();
    return platform::fsync_directory(folder.empty() ? std::filesystem::path(".") : folder);
}

}  // namespace narvo
