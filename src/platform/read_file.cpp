#include "platform/read_file.hpp"

#include "platform/memory_pages.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_fd.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace narvo::platform {

namespace {

std::string too_large_text(const std::filesystem::path& path, std::uint64_t size_cap) {
    return fmt::format("Refusing to read {}: it is larger than the {} MiB allowed for this kind of file", path.string(),
                       size_cap >> 20);
}

} // namespace

std::expected<std::uint64_t, std::string> check_regular_file(int fd, const std::filesystem::path& path,
                                                             std::uint64_t size_cap) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(file_error_text("read", path, errno));
    // A folder gets the system's own words, as a read of it would give them.
    if (S_ISDIR(info.st_mode)) return std::unexpected(file_error_text("read", path, EISDIR));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(fmt::format("Refusing to read {}: it is not a regular file", path.string()));
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > size_cap) return std::unexpected(too_large_text(path, size_cap));
    return size;
}

std::expected<OpenedFile, std::string> open_regular_file(const std::filesystem::path& path, std::uint64_t size_cap) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::unexpected(file_error_text("read", path, errno));
    auto size = check_regular_file(fd.get(), path, size_cap);
    if (!size) return std::unexpected(size.error());
    return OpenedFile{std::move(fd), *size};
}

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path, std::uint64_t size_cap) {
    auto file = open_regular_file(path, size_cap);
    if (!file) return std::unexpected(file.error());
    // Read straight into the string up to the size measured, then in chunks
    // while the file has grown since (the cap holds all the same).
    int error = 0;
    std::string bytes;
    bytes.resize_and_overwrite(static_cast<std::size_t>(file->size), [&](char* data, std::size_t size) {
        // A large file is then read into a few huge pages, not thousands of small ones.
        if (size >= kHugePageBytes) advise_huge_pages(data, size);
        std::size_t used = 0;
        while (used < size) {
            const ssize_t n = ::read(file->fd.get(), data + used, size - used);
            if (n > 0) used += static_cast<std::size_t>(n);
            else if (n == 0) break;
            else if (errno != EINTR) {
                error = errno;
                break;
            }
        }
        return used;
    });
    if (error != 0) return std::unexpected(file_error_text("read", path, error));
    if (bytes.size() < file->size) return bytes;
    char chunk[65536];
    while (true) {
        const ssize_t n = ::read(file->fd.get(), chunk, sizeof chunk);
        if (n > 0) {
            if (bytes.size() + static_cast<std::size_t>(n) > size_cap) return std::unexpected(too_large_text(path, size_cap));
            bytes.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return bytes;
        } else if (errno != EINTR) {
            return std::unexpected(file_error_text("read", path, errno));
        }
    }
}

} // namespace narvo::platform
