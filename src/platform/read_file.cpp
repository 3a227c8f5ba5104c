#include "platform/read_file.hpp"

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <sys/stat.h>

#include <fmt/format.h>
#include <fcntl.h>
#include <unistd.h>

namespace narvo::platform {

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
    return read_file_bytes(path, std::numeric_limits<std::size_t>::max());
}

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes) {
    const auto too_large = [max_bytes] {
        return std::unexpected(fmt::format("File is larger than {} MiB", max_bytes / (1024 * 1024)));
    };
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(os_error_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        return too_large();
    }
    std::string bytes;
    char chunk[65536];
    while (true) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n > 0) {
            if (static_cast<std::size_t>(n) > max_bytes - bytes.size()) return too_large();
            bytes.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return bytes;
        } else if (errno != EINTR) {
            return std::unexpected(os_error_text(errno));
        }
    }
}

} // namespace narvo::platform
