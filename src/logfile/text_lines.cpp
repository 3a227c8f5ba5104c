/*
 * Splits a file into lines inside one fixed buffer. Each pass reads in behind the bytes held from
 * the pass before, hands finished lines to emit, then moves the unfinished rest to the buffer's
 * start. An overlong line is dropped by emit when its end is already in the buffer, or by the
 * skipping state when it outgrows the cap before its end is seen; either way it is counted once.
 */
#include "logfile/text_lines.hpp"

#include "base/utf8.hpp"

#include "platform/os_error.hpp"
#include "platform/read_file.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <unistd.h>
#include <vector>

namespace narvo {

namespace {

constexpr std::size_t kBufferSize = 2 * 1024 * 1024;

}  // namespace

std::expected<TextLinesReport, std::string> read_text_log_lines(
    const std::filesystem::path& path, const std::function<void(std::string_view line, bool repaired)>& on_line,
    const std::function<bool(std::uint64_t bytes_read)>& keep_reading) {
    // Held bytes stay within the cap, so read is asked for more than zero bytes; a request for
    // zero would return 0 and look like the end of the file.
    static_assert(kMaxTextLogLineBytes < kBufferSize, "a held line leaves room to read on");
    const auto file = platform::open_regular_file(path);
    if (!file) return std::unexpected(file.error());
    std::vector<char> buffer(kBufferSize);
    std::size_t held = 0;  // bytes of an unfinished line at the buffer's start
    // Inside a line longer than the cap: its bytes are dropped up to its end.
    bool skipping = false;
    std::uint64_t bytes_read = 0;
    TextLinesReport report;
    const auto emit = [&](const char* start, std::size_t length) {
        if (length > 0 && start[length - 1] == '\r') --length;
        if (length > kMaxTextLogLineBytes) {
            ++report.overlong_lines;
            return;
        }
        const std::string_view line(start, length);
        if (is_valid_utf8(line)) {
            on_line(line, false);
        } else {
            on_line(utf8_lossy(std::span(start, length)), true);
        }
    };
    while (true) {
        const ssize_t got = ::read(file->fd.get(), buffer.data() + held, buffer.size() - held);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(platform::file_error_text("read", path, errno));
        }
        if (got == 0) break;
        const char* start = buffer.data();
        const char* end = buffer.data() + held + got;
        // The held bytes were searched in the pass before and contain no LF, so the search starts
        // at the new ones.
        const char* scan = buffer.data() + held;
        while (const void* found = std::memchr(scan, '\n', static_cast<std::size_t>(end - scan))) {
            const char* newline = static_cast<const char*>(found);
            if (skipping) {
                skipping = false;
            } else {
                emit(start, static_cast<std::size_t>(newline - start));
            }
            start = newline + 1;
            scan = start;
        }
        held = static_cast<std::size_t>(end - start);
        if (!skipping && held > kMaxTextLogLineBytes) {
            skipping = true;
            ++report.overlong_lines;
        }
        if (skipping) held = 0;
        std::memmove(buffer.data(), start, held);
        bytes_read += static_cast<std::uint64_t>(got);
        if (keep_reading && !keep_reading(bytes_read)) return report;
    }
    // A file ending in LF leaves nothing held, so no empty line is added; a line still being
    // skipped has held at 0 and is not emitted either.
    if (held > 0) emit(buffer.data(), held);
    return report;
}

}  // namespace narvo
