#include "logfile/start_time.hpp"

#include "logfile/extension.hpp"
#include "logfile/text_fields.hpp"

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

namespace narvo {

namespace {

// Header lines looked at before a text log is taken to say nothing of its start.
constexpr int kHeaderLines = 64;

std::optional<LocalDateTime> blf_start_time(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::array<char, 56> header{};
    if (!file.read(header.data(), header.size()) || std::memcmp(header.data(), "LOGG", 4) != 0) return std::nullopt;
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
    return local_date_time_after(time, {});
}

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line;
}

std::optional<LocalDateTime> text_start_time(const std::filesystem::path& path, bool asc) {
    std::ifstream file(path, std::ios::binary);
    std::string line;
    for (int i = 0; i < kHeaderLines && std::getline(file, line); ++i) {
        const auto text = trimmed(line);
        if (asc && text.starts_with("date ")) return parse_asc_header_date(text.substr(5));
        if (!asc && text.starts_with(";$STARTTIME=")) {
            const auto days = log_text::parse_float(trimmed(text.substr(12)));
            if (!days) return std::nullopt;
            return local_date_time_from_days_since_1899_12_30(*days);
        }
        if (!asc && !text.empty() && text.front() != ';') return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<LocalDateTime> read_log_start_time(const std::filesystem::path& path) {
    const std::string extension = log_file_extension(path);
    if (extension == "blf") return blf_start_time(path);
    if (extension == "asc" || extension == "trc") return text_start_time(path, extension == "asc");
    return std::nullopt;
}

}  // namespace narvo
