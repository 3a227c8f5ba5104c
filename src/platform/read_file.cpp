#include "platform/read_file.hpp"

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <unistd.h>

namespace narvo::platform {

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(os_error_text(errno));
    std::string bytes;
    char chunk[65536];
    while (true) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n > 0) bytes.append(chunk, static_cast<std::size_t>(n));
        else if (n == 0) return bytes;
        else if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
}

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::unexpected(os_error_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(fmt::format("{} is not a regular file.", path.string()));
    if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        return std::unexpected(fmt::format("{} is larger than {} MiB.", path.string(), max_bytes >> 20));
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[65536];
    while (true) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n > 0) {
            bytes.append(chunk, static_cast<std::size_t>(n));
            if (bytes.size() > max_bytes) {
                return std::unexpected(fmt::format("{} is larger than {} MiB.", path.string(), max_bytes >> 20));
            }
        } else if (n == 0) {
            return bytes;
        } else if (errno != EINTR) {
            return std::unexpected(os_error_text(errno));
        }
    }
}

} // namespace narvo::platform
