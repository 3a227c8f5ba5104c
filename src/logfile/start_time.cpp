/*
 * Finds out when a recording started from the first bytes of its log. read_log_start_time picks
 * the way by extension, reads the start of the file once and hands it to the binary or the text
 * search, which work in memory. A file that cannot be read gives an empty string, which both
 * searches turn into no result.
 */
#include "logfile/start_time.hpp"

#include "logfile/extension.hpp"
#include "logfile/text_fields.hpp"
#include "platform/read_file.hpp"

#include <array>
#include <cstring>
#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <string>
#include <string_view>

namespace narvo {

namespace {

// Header lines looked at before a text log is taken to say nothing of its start.
constexpr int kHeaderLines = 64;
// The bytes of a log's start that are read: the header lives in them.
constexpr std::size_t kHeaderBytes = 16 * 1024;

// The first bytes of a regular file (a FIFO or a device is never opened for reading).
std::string file_start(const std::filesystem::path& path) {
    const auto file = platform::open_regular_file(path);
    if (!file) return {};
    std::string bytes(kHeaderBytes, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t read = ::read(file->fd.get(), bytes.data() + got, bytes.size() - got);
        if (read < 0 && errno == EINTR) continue;
        // The end of the file and an error both stop here; what was read so far is still used.
        if (read <= 0) break;
        got += static_cast<std::size_t>(read);
    }
    // Cuts off the zero filling, so that the length tells how much was really read.
    bytes.resize(got);
    return bytes;
}

std::optional<LocalDateTime> blf_start_time(const std::string& header) {
    // The start time takes the 16 bytes from offset 40, hence at least 56.
    if (header.size() < 56 || std::memcmp(header.data(), "LOGG", 4) != 0) return std::nullopt;
    std::array<std::uint16_t, 8> fields{};
    std::memcpy(fields.data(), header.data() + 40, 16);
    LocalDateTime time;
    time.year = fields[0];
    time.month = fields[1];
    time.day = fields[3];
    time.hour = fields[4];
    time.minute = fields[5];
    time.second = fields[6];
    time.millisecond = fields[7] % 1000;
    if (time.year == 0 || time.month < 1 || time.month > 12 || time.day < 1 || time.day > 31 || time.hour > 23 ||
        time.minute > 59 || time.second > 60) {
        return std::nullopt;
    }
    // A zero offset leaves the time as it is but computes the weekday, which is why fields[2] is
    // not used.
    return local_date_time_after(time, {});
}

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line;
}

std::optional<LocalDateTime> text_start_time(std::string_view start, bool asc) {
    for (int i = 0; i < kHeaderLines && !start.empty(); ++i) {
        // Without a newline find gives npos, and the minimum makes the line end with the text.
        const std::size_t end = std::min(start.find('\n'), start.size());
        const auto text = trimmed(start.substr(0, end));
        // Steps over the newline too, but not past the end when the last line has none.
        start.remove_prefix(std::min(end + 1, start.size()));
        // The first such line decides, even when its date cannot be read.
        if (asc && text.starts_with("date ")) return parse_asc_header_date(text.substr(5));
        if (!asc && text.starts_with(";$STARTTIME=")) {
            const auto days = log_text::parse_float(trimmed(text.substr(12)));
            if (!days) return std::nullopt;
            return local_date_time_from_days_since_1899_12_30(*days);
        }
        // In a TRC file the first line that is neither empty nor a ";" line ends the header. ASC
        // has no such mark and relies on the line limit.
        if (!asc && !text.empty() && text.front() != ';') return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<LocalDateTime> read_log_start_time(const std::filesystem::path& path) {
    const std::string extension = log_file_extension(path);
    // Decided before the file is opened, so other files are not read.
    if (extension != "blf" && extension != "asc" && extension != "trc") return std::nullopt;
    const std::string start = file_start(path);
    if (extension == "blf") return blf_start_time(start);
    return text_start_time(start, extension == "asc");
}

}  // namespace narvo
