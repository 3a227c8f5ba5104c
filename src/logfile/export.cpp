#include "logfile/export.hpp"

#include "logfile/asc/writer.hpp"
#include "logfile/blf/reader.hpp"
#include "logfile/blf/writer.hpp"
#include "logfile/trc/writer.hpp"
#include "logfile/extension.hpp"
#include "logfile/output_file.hpp"
#include "logfile/start_time.hpp"

#include <fmt/format.h>

namespace narvo {

namespace {

template <typename Begin, typename Write, typename End>
std::expected<void, std::string> write_text_log(const std::filesystem::path& path, std::span<const CanFrame> frames,
                                                Begin begin, Write write, End end) {
    auto writer = begin(path);
    if (!writer) return std::unexpected(writer.error());
    for (const auto& frame : frames) {
        if (auto written = write(*writer, frame); !written) return written;
    }
    return end(std::move(*writer));
}

}  // namespace

std::expected<void, std::string> export_frames_to_file(const std::filesystem::path& path,
                                                       std::span<const CanFrame> frames,
                                                       std::optional<LocalDateTime> start) {
    if (auto file = refuse_folder_target(path); !file) return file;
    const std::string extension = log_file_extension(path);
    if (extension == "asc") {
        return write_text_log(path, frames, [&](const auto& p) { return write_asc_header(p, ExistingTarget::Replace, start); }, write_asc_frame, write_asc_footer);
    }
    if (extension == "blf") return write_blf_frames(path, frames, start);
    if (extension == "trc") {
        return write_text_log(path, frames, [&](const auto& p) { return write_trc_header(p, ExistingTarget::Replace, start); }, write_trc_frame, write_trc_footer);
    }
    return std::unexpected(std::string("Unsupported export format. Use .asc, .blf or .trc"));
}

bool can_stream_log_to_file(const std::filesystem::path& input, const std::filesystem::path& output) {
    return log_file_extension(input) == "blf" && log_file_extension(output) == "asc";
}

std::expected<StreamedExport, std::string> stream_log_to_file(const std::filesystem::path& input,
                                                              const std::filesystem::path& output) {
    StreamedExport result;
    auto writer = write_asc_header(output, ExistingTarget::Replace, read_log_start_time(input));
    if (!writer) result.written = std::unexpected(writer.error());
    // After the first write error nothing more is written; the read goes on for its count.
    const auto write_batch = [&](std::vector<CanFrame>&& batch) {
        for (const CanFrame& frame : batch) {
            if (!result.written) break;
            if (auto written = write_asc_frame(*writer, frame); !written) result.written = std::unexpected(written.error());
        }
    };
    BlfReadContext context{{}, {}, BlfFrameSink(write_batch)};
    if (auto read = read_blf_file(input, context); !read) return std::unexpected(fmt::format("BLF error: {}", read.error()));
    result.frames = context.counters.frames;
    result.skipped = context.counters.skipped;
    result.warnings = blf_read_warnings(context.counters);
    if (result.written) result.written = write_asc_footer(std::move(*writer));
    return result;
}

}  // namespace narvo
