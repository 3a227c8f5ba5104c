#include "platform/atomic_file.hpp"

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace narvo::platform {
namespace {

std::string failure(std::string_view action, const std::filesystem::path& path, int error) {
    return file_error_text(action, path, error);
}

std::expected<void, std::string> write_temp_file(const std::filesystem::path& temp, std::string_view bytes,
                                                 FileAccess access, const std::filesystem::path& target) {
    mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;
    struct stat existing {};
    const bool keep_mode = access == FileAccess::Normal && ::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    auto created = create_replacement_temp(temp, mode);
    if (!created) return std::unexpected(failure(created.error().action, temp, created.error().error));
    UniqueFd fd = std::move(*created);
    if (keep_mode) mode = existing.st_mode & 07777;
    if ((access == FileAccess::OwnerOnly || keep_mode) && ::fchmod(fd.get(), mode) != 0)
        return std::unexpected(failure("set the permissions of", temp, errno));
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n >= 0) bytes.remove_prefix(static_cast<std::size_t>(n));
        else if (errno != EINTR) return std::unexpected(failure("write", temp, errno));
    }
    if (::fsync(fd.get()) != 0) return std::unexpected(failure("flush", temp, errno));
    if (::close(fd.release()) != 0) return std::unexpected(failure("write", temp, errno));
    return {};
}

} // namespace

std::filesystem::path replacement_target(const std::filesystem::path& target) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(target, ec)) return target;
    auto resolved = std::filesystem::weakly_canonical(target, ec);
    return ec ? target : resolved;
}

std::expected<UniqueFd, ReplacementTempError> create_replacement_temp(const std::filesystem::path& temp, unsigned mode) {
    // O_EXCL after removing a stale file: never write through a link planted at the temporary name.
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return std::unexpected(ReplacementTempError{"replace", errno});
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode)));
    if (!fd) return std::unexpected(ReplacementTempError{"create", errno});
    return fd;
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                       FileAccess access, TargetLink link,
                                                       const std::function<void()>& before_rename) {
    const std::filesystem::path destination = link == TargetLink::Follow ? replacement_target(target) : target;
    std::filesystem::path temp = destination;
    temp += ".tmp";
    auto written = write_temp_file(temp, bytes, access, destination);
    if (written && before_rename) before_rename();
    if (written && std::rename(temp.c_str(), destination.c_str()) != 0)
        written = std::unexpected(failure("replace", destination, errno));
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    const auto parent = destination.parent_path();
    return fsync_directory(parent.empty() ? std::filesystem::path(".") : parent);
}

std::expected<void, std::string> fsync_directory(const std::filesystem::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(failure("open the folder", dir, errno));
    if (::fsync(fd.get()) != 0) return std::unexpected(failure("flush the folder", dir, errno));
    return {};
}

} // namespace narvo::platform
