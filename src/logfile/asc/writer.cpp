#include "logfile/asc/writer.hpp"

#include "logfile/local_time.hpp"
#include "can/fd_length.hpp"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>
#include <iterator>

namespace narvo {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

void append_decimal(std::string& line, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    line.append(digits, end);
}

void append_hex_byte(std::string& line, std::uint8_t byte, const char* hex) {
    line += hex[byte >> 4];
    line += hex[byte & 0x0F];
}

// The identifier as ASC writes it: upper-case hex, "x" behind an extended one.
void append_asc_id(std::string& line, const CanFrame& frame) {
    char digits[8];
    std::size_t count = 0;
    std::uint32_t id = frame.id;
    do {
        digits[count++] = kUpperHex[id & 0x0F];
        id >>= 4;
    } while (id != 0);
    while (count > 0) line += digits[--count];
    if (frame.is_extended) line += 'x';
}

std::string asc_id_text(const CanFrame& frame) {
    std::string text;
    append_asc_id(text, frame);
    return text;
}

// Below 2^32 s a double holds the time to well within half a microsecond, so
// its six-decimal text is the exact microsecond count; larger times go through
// the floating-point formatting that the exact text would otherwise match.
constexpr std::uint64_t kExactSecondsLimitUs = 4'000'000'000ULL * 1'000'000ULL;

// The frame time in seconds with six decimals ("{:.6f}").
void append_seconds(std::string& line, std::uint64_t timestamp_us) {
    if (timestamp_us >= kExactSecondsLimitUs) {
        fmt::format_to(std::back_inserter(line), "{:.6f}", static_cast<double>(timestamp_us) / 1'000'000.0);
        return;
    }
    append_decimal(line, static_cast<std::int64_t>(timestamp_us / 1'000'000));
    char fraction[7] = {'.', '0', '0', '0', '0', '0', '0'};
    std::uint64_t micros = timestamp_us % 1'000'000;
    for (int i = 6; i > 0; --i) {
        fraction[i] = static_cast<char>('0' + micros % 10);
        micros /= 10;
    }
    line.append(fraction, sizeof fraction);
}

void append_canfd_line(std::string& line, const CanFrame& frame, double t, std::int32_t channel) {
    const auto data = frame.data();
    // A payload whose length is no CAN FD length is padded with zeros to the next one,
    // so that the length code stands for the data length and the line reads back whole.
    const std::size_t length = frame.is_remote ? 0 : can_fd_padded_length(data.size());
    const std::size_t code_of = frame.is_remote ? frame.dlc : data.size();
    const unsigned code = can_fd_code_for_length(code_of);
    auto out = std::back_inserter(line);
    fmt::format_to(out, "{:>11.6f} CANFD {:>3} {:<4} {:>8}  {:32} {} {} {:x} {:>2}", t, channel,
                   frame.is_rx ? "Rx" : "Tx", asc_id_text(frame), "", frame.is_brs ? 1 : 0, frame.is_esi ? 1 : 0, code,
                   length);
    for (std::size_t i = 0; i < length; ++i) {
        line += ' ';
        append_hex_byte(line, i < data.size() ? data[i] : 0, kLowerHex);
    }
    const unsigned flags = 0x1000 | (frame.is_brs ? 0x2000 : 0) | (frame.is_esi ? 0x4000 : 0);
    fmt::format_to(out, " {:>8} {:>4} {:>8X} {:>8} {:>8} {:>8} {:>8} {:>8}", 0, 0, flags, 0, 0, 0, 0, 0);
}

// Appends the line of one frame, without its line end.
void append_asc_frame(std::string& line, const CanFrame& frame) {
    const StoredBusNumber bus = stored_bus(frame.bus);
    const StoredBusNumber channel = std::max(bus, 1);
    if (frame.is_fd && !frame.is_error) {
        append_canfd_line(line, frame, static_cast<double>(frame.timestamp_us) / 1'000'000.0, channel);
        return;
    }
    append_seconds(line, frame.timestamp_us);
    line += ' ';
    if (frame.is_error) {
        // The form other tools write and read: "<time> <channel> ErrorFrame".
        append_decimal(line, bus);
        line += " ErrorFrame";
        return;
    }
    append_decimal(line, channel);
    line += ' ';
    append_asc_id(line, frame);
    line += frame.is_rx ? " Rx" : " Tx";
    if (frame.is_remote) {
        line += " r ";
        append_decimal(line, std::min<unsigned>(frame.dlc, 8));
        return;
    }
    const auto data = frame.data().first(std::min<std::size_t>(frame.data().size(), 8));
    line += " d ";
    append_decimal(line, static_cast<std::int64_t>(data.size()));
    for (const auto byte : data) {
        line += ' ';
        append_hex_byte(line, byte, kUpperHex);
    }
}

}  // namespace

std::string format_asc_frame(const CanFrame& frame) {
    std::string line;
    append_asc_frame(line, frame);
    return line;
}

std::expected<AscWriter, std::string> write_asc_header(const std::filesystem::path& path, ExistingTarget existing,
                                                       std::optional<LocalDateTime> start) {
    auto output = LogOutputFile::create(path, existing);
    if (!output) return std::unexpected(output.error());
    const auto now = start ? *start : local_date_time_now().value_or(LocalDateTime{});
    const std::string date = format_asc_header_date(now);
    const std::string header = fmt::format(
        "date {}\r\nbase hex  timestamps absolute\r\ninternal events logged\r\n// version 8.1\r\n"
        "// Generated by Narvo\r\nBegin TriggerBlock {}\r\n   0.000000 Start of measurement\r\n",
        date, date);
    if (auto written = output->write(header); !written) return std::unexpected(written.error());
    return AscWriter{std::move(*output), 0.0, {}};
}

std::expected<void, std::string> write_asc_frame(AscWriter& writer, const CanFrame& frame) {
    writer.last_time_s = std::max(writer.last_time_s, static_cast<double>(frame.timestamp_us) / 1'000'000.0);
    writer.line.clear();
    append_asc_frame(writer.line, frame);
    writer.line += "\r\n";
    return writer.output.write(writer.line);
}

std::expected<void, std::string> write_asc_footer(AscWriter&& writer) {
    const std::string footer = fmt::format("   {:.6f} End of measurement\r\nEnd TriggerBlock\r\n", writer.last_time_s);
    if (auto written = writer.output.write(footer); !written) return written;
    return writer.output.commit();
}

}  // namespace narvo
