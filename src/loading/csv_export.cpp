/*
 * Turns plotted points into CSV text and writes them to a file through one reused buffer. The
 * thread body runs the export, which formats point after point and passes the buffer on whenever
 * it is full. At the end the rest of the buffer is written, the output is committed, and only then
 * does the final message go out. A failed create, write or commit ends the export at once with its
 * error text.
 */
#include "loading/csv_export.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/quoted_name.hpp"
#include "logfile/output_file.hpp"

namespace narvo {

namespace {

// Room for the longest fixed-notation double: "-0." and 323 zeros before the
// digit of the smallest subnormal, or 309 integer digits.
constexpr std::size_t kNumberRoom = 400;

// The shortest digits that read back as the value (as the scientific form
// gives them), laid out in fixed notation.
void append_number(std::string& out, double value) {
    // NaN and the infinities must leave here, since their text has no 'e' and the split into
    // mantissa and exponent below relies on one.
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // 64 characters are ample for a sign, at most 17 digits, a point and an exponent, so the
    // conversion result is not checked.
    std::array<char, 64> text;
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::scientific);
    const std::string_view scientific(text.data(), static_cast<std::size_t>(result.ptr - text.data()));
    const auto e = scientific.find('e');
    std::string_view mantissa = scientific.substr(0, e);
    int exponent = 0;
    // from_chars accepts a minus sign but no plus, so the '+' of "1e+21" is stepped over.
    std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+' ? 1 : 0), scientific.data() + scientific.size(),
                    exponent);
    if (mantissa.front() == '-') {
        out += '-';
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (const char c : mantissa) {
        if (c != '.') digits += c;
    }
    // The mantissa has one digit before its point. 1.25e-03 gives digits 125 and point -2, written
    // as 0.00125; 1.25e+01 gives point 2 and 12.5; 1e+21 gives point 22 and 21 added zeros.
    const int point = exponent + 1;  // digits before the decimal point
    const auto count = static_cast<int>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    }
}

// The field goes in as it is, so a name that may hold a comma or quote must pass through
// csv_field_text first. Id 26 at 1.5 s on bus 1 starts the line with 1.500000,1,0x1A.
void append_line(std::string& out, double time_s, std::uint32_t bus, std::uint32_t message_id, std::string_view field,
                 double value) {
    fmt::format_to(std::back_inserter(out), "{:.6f},{},0x{:X},", time_s, bus, message_id);
    out += field;
    out += ',';
    append_number(out, value);
    out += '\n';
}

}  // namespace

std::string csv_number_text(double value) {
    std::string text;
    append_number(text, value);
    return text;
}

std::string csv_field_text(std::string_view name) {
    if (name.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(name);
    std::string quoted = "\"";
    for (const char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string csv_signal_line(double time_s, std::uint32_t bus, std::uint32_t message_id, std::string_view field,
                            double value) {
    std::string line;
    append_line(line, time_s, bus, message_id, field, value);
    return line;
}

std::expected<std::uint64_t, std::string> export_csv_signals(const std::filesystem::path& target,
                                                             const std::vector<CsvSignalSource>& sources,
                                                             const Sender<FileExportMessage>& sender) {
    auto output = LogOutputFile::create(target);
    if (!output) return std::unexpected(output.error());
    std::uint64_t total = 0;
    // Sources without points count as zero here and are skipped below, so the line count reaches
    // the total exactly at the last point.
    for (const CsvSignalSource& source : sources) total += source.points ? source.points->size() : 0;

    std::string buffer;
    // The size is tested after each line, so the buffer can pass the limit by one line; the extra
    // room usually spares a reallocation, and a very long name merely makes it grow.
    buffer.reserve(kCsvBufferBytes + kNumberRoom + 256);
    buffer += kCsvHeader;
    std::uint64_t lines = 0;
    for (const CsvSignalSource& source : sources) {
        if (!source.points) continue;
        // Quoted once per source, as the name is the same on all its lines.
        const std::string field = csv_field_text(source.signal_name);
        for (const auto& [time_s, value] : *source.points) {
            append_line(buffer, time_s, source.bus, source.message_id, field, value);
            ++lines;
            if (buffer.size() >= kCsvBufferBytes) {
                if (auto written = output->write(buffer); !written) return std::unexpected(written.error());
                buffer.clear();
            }
            if (lines % kCsvProgressLines == 0 || lines == total) {
                (void)sender.send(FileExportProgress{lines, std::max<std::uint64_t>(total, 1)});
            }
        }
    }
    // Writes what the last flush left over; with no points at all this is the header line alone.
    if (auto written = output->write(buffer); !written) return std::unexpected(written.error());
    if (auto committed = output->commit(); !committed) return std::unexpected(committed.error());
    return lines;
}

void run_csv_signal_export(Sender<FileExportMessage> sender, std::filesystem::path target,
                           std::vector<CsvSignalSource> sources) {
    auto exported = export_csv_signals(target, sources, sender);
    if (exported) {
        (void)sender.send(FileExportDone{std::move(target), "samples", *exported});
    } else {
        (void)sender.send(FileExportFailed{with_quoted_name(exported.error(), target.string())});
    }
}

}  // namespace narvo
