#include "platform/read_file.hpp"

#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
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

} // namespace narvo::platform
