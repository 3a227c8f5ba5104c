/*
 * Reads and replaces whole files through POSIX calls, turning errno into text for the caller. A
 * small owner closes each descriptor on every return path, and writing goes through a temporary
 * file, so the target name changes only in the final rename.
 */
#include "types/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace narvo {
namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }
    // Closes now so that a failure to close can be reported.
    int close() {
        const int result = ::close(fd_);
        // Cleared even when closing failed, so the destructor does not close the same number
        // again.
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

}  // namespace

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(errno_text(errno));
    std::string bytes;
    char chunk[65536];
    while (true) {
        const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
        if (n < 0) {
            // A signal interrupted the call before any data arrived, so it is simply repeated.
            if (errno == EINTR) continue;
            return std::unexpected(errno_text(errno));
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) return std::unexpected(errno_text(errno));
    // Takes the error code as an argument, so it is captured before unlink can overwrite errno.
    const auto fail = [&](int error) -> std::expected<void, std::string> {
        ::unlink(temporary.c_str());
        return std::unexpected(errno_text(error));
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        // A write may take only part: if 4 of 10 bytes are accepted, the next call starts at
        // offset 4 with 6 left.
        written += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the target name on
    // incomplete contents.
    if (::fsync(file.get()) != 0) return fail(errno);
    if (file.close() != 0) return fail(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
    return {};
}

}  // namespace narvo
