/*
 * Reads a text file line by line and passes each line to a callback once it is known to be UTF-8.
 * Blocks are read into one buffer; an unfinished line at the end of a block moves to the buffer's
 * start and the next read appends to it. The first line that is not UTF-8 ends the reading with an
 * error, by which time the callback has already had the lines before it.
 */
#include "parser/text_log_reader.hpp"

#include "export/log_output_file.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace narvo {

namespace {

constexpr std::size_t kBufferSize = 2 * 1024 * 1024;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

bool is_valid_utf8(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p != end) {
        // Skips eight ASCII bytes at once: the mask leaves zero only when no byte has its top bit
        // set. memcpy makes the load valid at any alignment.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // `lowest` is the smallest code point that needs this many bytes, so overlong forms are
        // refused: C0 80 decodes to 0, below 0x80. C3 A9 passes as 3 << 6 | 0x29 = 0xE9.
        std::size_t extra;
        std::uint32_t lowest;
        std::uint32_t code;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, lowest = 0x80, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, lowest = 0x800, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, lowest = 0x10000, code = c & 0x07;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) <= extra) return false;
        for (std::size_t i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            code = code << 6 | (p[i] & 0x3F);
        }
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        p += extra + 1;
    }
    return true;
}

std::expected<void, std::string> read_text_log_lines(const std::filesystem::path& path,
                                                     const std::function<void(std::string_view)>& on_line) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::unexpected(io_error_text(errno));
    std::vector<char> buffer(kBufferSize);
    std::size_t held = 0;  // bytes of an unfinished line at the buffer's start
    // Drops one '\r' before the newline. The view points into the buffer, which the next read
    // overwrites, so it holds only during the callback.
    const auto emit = [&](const char* start, std::size_t length) -> bool {
        if (length > 0 && start[length - 1] == '\r') --length;
        const std::string_view line(start, length);
        if (!is_valid_utf8(line)) return false;
        on_line(line);
        return true;
    };
    const std::string kNotUtf8 = "stream did not contain valid UTF-8";
    while (true) {
        // One line fills the whole buffer. Without more room the read would ask for zero bytes,
        // return 0 and pass for the end of the file.
        if (held == buffer.size()) buffer.resize(buffer.size() * 2);
        const ssize_t got = ::read(file.get(), buffer.data() + held, buffer.size() - held);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_error_text(errno));
        }
        if (got == 0) break;
        const char* start = buffer.data();
        const char* end = buffer.data() + held + got;
        // The held bytes were searched in an earlier round and have no newline.
        const char* scan = buffer.data() + held;
        while (const void* found = std::memchr(scan, '\n', static_cast<std::size_t>(end - scan))) {
            const char* newline = static_cast<const char*>(found);
            if (!emit(start, static_cast<std::size_t>(newline - start))) return std::unexpected(kNotUtf8);
            start = newline + 1;
            scan = start;
        }
        held = static_cast<std::size_t>(end - start);
        std::memmove(buffer.data(), start, held);
    }
    // The last line may lack its newline.
    if (held > 0 && !emit(buffer.data(), held)) return std::unexpected(kNotUtf8);
    return {};
}

}  // namespace narvo
