#include "platform/read_file.hpp"

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace narvo::platform {
namespace {

// Reads to the end, or stops once more than max_bytes arrived (a file may grow while read).
std::expected<std::string, std::string> read_all(int fd, std::size_t max_bytes) {
    std::string bytes;
    char chunk[65536];
    while (true) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            bytes.append(chunk, static_cast<std::size_t>(n));
            if (bytes.size() > max_bytes) return bytes;
        } else if (n == 0) {
            return bytes;
        } else if (errno != EINTR) {
            return std::unexpected(os_error_text(errno));
        }
    }
}

} // namespace

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(os_error_text(errno));
    return read_all(fd.get(), std::string().max_size());
}

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
    const auto fail = [&](std::string_view why) {
        return std::unexpected(fmt::format("Cannot read {}: {}", path.string(), why));
    };
    // O_NONBLOCK: opening a FIFO must not wait for a writer before the check refuses it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return fail(os_error_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
        return fail(fmt::format("larger than {} bytes", max_bytes));
    }
    auto bytes = read_all(fd.get(), max_bytes);
    if (!bytes) return fail(bytes.error());
    if (bytes->size() > max_bytes) return fail(fmt::format("larger than {} bytes", max_bytes));
    return bytes;
}

} // namespace narvo::platform
