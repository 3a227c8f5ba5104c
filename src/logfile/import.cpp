#include "logfile/import.hpp"

#include "logfile/asc/reader.hpp"
#include "logfile/blf/reader.hpp"
#include "logfile/extension.hpp"
#include "logfile/text_fields.hpp"
#include "logfile/text_lines.hpp"
#include "logfile/trc/reader.hpp"

#include <fmt/format.h>

namespace narvo {

namespace {

// Whether a line that gave no frame was meant as one: its first field is a
// time or a message number ("12)"), as on every frame and event line.
bool looks_like_a_frame_line(std::string_view line) {
    const log_text::Fields fields(line);
    auto first = fields.at(1);
    while (first.ends_with(')')) first.remove_suffix(1);
    return log_text::parse_float(first).has_value();
}

std::expected<LogImport, std::string> import_text_log(const std::filesystem::path& path, bool asc) {
    LogImport result;
    AscLineReader asc_reader;
    const auto read = read_text_log_lines(path, [&](std::string_view line, bool repaired) {
        std::optional<CanFrame> frame;
        if (asc) {
            if (auto record = asc_reader.read(line)) frame = log_record_to_frame(*record);
        } else {
            frame = parse_trc_log(line);
        }
        if (frame) {
            result.frames.push_back(std::move(*frame));
        } else if (repaired && looks_like_a_frame_line(line)) {
            ++result.skipped;
        }
    });
    if (!read) return std::unexpected(fmt::format("{} error: {}", asc ? "ASC" : "TRC", read.error()));
    if (result.skipped > 0) {
        result.warnings.push_back(fmt::format("Skipped {} frame lines with bytes that are not UTF-8", result.skipped));
    }
    return result;
}

}  // namespace

std::expected<LogImport, std::string> run_cli_log_import(std::filesystem::path path) {
    const std::string extension = log_file_extension(path);
    if (extension == "asc" || extension == "trc") return import_text_log(path, extension == "asc");
    if (extension == "blf") {
        BlfReadContext context;
        if (auto read = read_blf_file(path, context); !read) return std::unexpected(fmt::format("BLF error: {}", read.error()));
        LogImport result;
        result.frames = context.sink.take_frames();
        result.skipped = context.counters.skipped;
        result.warnings = blf_read_warnings(context.counters);
        return result;
    }
    return std::unexpected(fmt::format("Unsupported log format: {}", extension));
}

}  // namespace narvo
