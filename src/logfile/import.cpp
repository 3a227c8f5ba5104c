/*
 * Reads a log file and hands its frames to a callback in batches, with the reader chosen by
 * extension. ASC and TRC share one line loop that fills and passes on lists of frames, while BLF
 * goes through its own reader and a sink around the same callbacks. Both paths end in a report of
 * what was skipped, or in an error text prefixed with the format.
 */
#include "logfile/import.hpp"

#include "logfile/asc/reader.hpp"
#include "logfile/blf/reader.hpp"
#include "logfile/extension.hpp"
#include "logfile/text_fields.hpp"
#include "logfile/text_lines.hpp"
#include "logfile/trc/reader.hpp"

#include <utility>

#include <fmt/format.h>

namespace narvo {

namespace {

// Whether a line that gave no frame was meant as one: its first field is a
// time or a message number ("12)"), as on every frame and event line.
bool looks_like_a_frame_line(std::string_view line) {
    const log_text::Fields fields(line);
    auto first = fields.at(1);
    while (first.ends_with(')')) first.remove_suffix(1);
    // Closing brackets are gone by now, so "12)" is tested as "12"; a header word does not parse
    // and is not counted as a lost frame.
    return log_text::parse_float(first).has_value();
}

std::expected<LogImportReport, std::string> import_text_log(
    const std::filesystem::path& path, bool asc, const std::function<void(std::vector<CanFrame>&&)>& on_batch,
    const std::function<bool(std::uint64_t)>& keep_reading, const std::function<std::vector<CanFrame>()>& next_buffer) {
    LogImportReport report;
    AscLineReader asc_reader;
    // Without a source of lists, a batch grows as it fills (a short file takes little room).
    const auto empty_batch = [&] {
        if (!next_buffer) return std::vector<CanFrame>();
        std::vector<CanFrame> batch = next_buffer();
        // A list that comes back may still hold old frames; clearing drops them but keeps its
        // memory, so the reserve is then usually free.
        batch.clear();
        batch.reserve(kLogImportBatchFrames);
        return batch;
    };
    std::vector<CanFrame> batch = empty_batch();
    const auto read = read_text_log_lines(
        path,
        [&](std::string_view line, bool repaired) {
            std::optional<CanFrame> frame;
            if (asc) {
                if (auto record = asc_reader.read(line)) frame = log_record_to_frame(*record);
            } else {
                frame = parse_trc_log(line);
            }
            if (frame) {
                batch.push_back(std::move(*frame));
                // The next list is fetched before `on_batch` gets the full one, so a list the
                // callback gives back is first reused one batch later.
                if (batch.size() >= kLogImportBatchFrames) on_batch(std::exchange(batch, empty_batch()));
            } else if (repaired && looks_like_a_frame_line(line)) {
                ++report.skipped;
            }
        },
        keep_reading);
    // Full batches were already handed over by this point; only the frames still in `batch` are
    // dropped.
    if (!read) return std::unexpected(fmt::format("{} error: {}", asc ? "ASC" : "TRC", read.error()));
    // The last batch is usually short of the full size, and a log without frames never calls
    // `on_batch`.
    if (!batch.empty()) on_batch(std::move(batch));
    // This has to come before the counts below are added, because its text takes `skipped` as the
    // number of damaged lines alone.
    if (report.skipped > 0) {
        report.warnings.push_back(fmt::format("Skipped {} frame lines with bytes that are not UTF-8", report.skipped));
    }
    if (const std::uint64_t disagreeing = asc_reader.dlc_disagreements(); disagreeing > 0) {
        report.skipped += disagreeing;
        report.warnings.push_back(fmt::format("Skipped {} CAN FD {} whose DLC does not match the data length", disagreeing,
                                              disagreeing == 1 ? "line" : "lines"));
    }
    if (read->overlong_lines > 0) {
        report.skipped += read->overlong_lines;
        // The shift by 20 turns bytes into MiB.
        report.warnings.push_back(fmt::format("Skipped {} {} longer than {} MiB", read->overlong_lines,
                                              read->overlong_lines == 1 ? "line" : "lines", kMaxTextLogLineBytes >> 20));
    }
    return report;
}

}  // namespace

std::expected<LogImportReport, std::string> import_log_batches(
    const std::filesystem::path& path, const std::function<void(std::vector<CanFrame>&& batch)>& on_batch,
    const std::function<bool(std::uint64_t bytes_read)>& keep_reading,
    const std::function<std::vector<CanFrame>()>& next_buffer) {
    std::error_code error;
    // With the error code overload a path that cannot be examined does not throw; it counts as no
    // folder and goes on to the format choice.
    if (std::filesystem::is_directory(path, error)) return std::unexpected(fmt::format("{} is a folder, not a log file", path.string()));
    const std::string extension = log_file_extension(path);
    if (extension == "asc" || extension == "trc") {
        return import_text_log(path, extension == "asc", on_batch, keep_reading, next_buffer);
    }
    if (extension == "blf") {
        // The context outlives the read, so the counters gathered in it can fill the report
        // afterwards.
        BlfReadContext context{.inner = {}, .counters = {}, .sink = BlfFrameSink(on_batch, next_buffer)};
        if (auto read = read_blf_file(path, context, keep_reading); !read) {
            return std::unexpected(fmt::format("BLF error: {}", read.error()));
        }
        return LogImportReport{.skipped = context.counters.skipped, .warnings = blf_read_warnings(context.counters)};
    }
    return std::unexpected(fmt::format("Unsupported log format: {}", extension));
}

}  // namespace narvo
