#include "logfile/import.hpp"

#include "logfile/blf/reader.hpp"
#include "logfile/extension.hpp"
#include "logfile/asc/reader.hpp"
#include "logfile/trc/reader.hpp"
#include "logfile/text_lines.hpp"

#include <fmt/format.h>

namespace narvo {

std::expected<std::vector<CanFrame>, std::string> run_cli_log_import(std::filesystem::path path) {
    const std::string extension = log_file_extension(path);
    std::vector<CanFrame> frames;
    if (extension == "asc" || extension == "trc") {
        const bool asc = extension == "asc";
        const auto read = read_text_log_lines(path, [&](std::string_view line) {
            if (asc) {
                if (auto record = parse_asc_log(line)) frames.push_back(asc_record_to_frame(*record));
            } else if (auto frame = parse_trc_log(line)) {
                frames.push_back(std::move(*frame));
            }
        });
        if (!read) return std::unexpected(fmt::format("{} error: {}", asc ? "ASC" : "TRC", read.error()));
        return frames;
    }
    if (extension == "blf") {
        BlfReadContext context;
        if (auto read = read_blf_file(path, context); !read) return std::unexpected(fmt::format("BLF error: {}", read.error()));
        return context.sink.take_frames();
    }
    return std::unexpected(fmt::format("Unsupported log format: {}", extension));
}

}  // namespace narvo
