#include "logfile/export.hpp"

#include "logfile/asc/writer.hpp"
#include "logfile/blf/writer.hpp"
#include "logfile/trc/writer.hpp"
#include "logfile/extension.hpp"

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
                                                       std::span<const CanFrame> frames) {
    const std::string extension = log_file_extension(path);
    if (extension == "asc") return write_text_log(path, frames, write_asc_header, write_asc_frame, write_asc_footer);
    if (extension == "blf") return write_blf_frames(path, frames);
    if (extension == "trc") return write_text_log(path, frames, write_trc_header, write_trc_frame, write_trc_footer);
    return std::unexpected(std::string("Unsupported export format. Use .asc, .blf or .trc"));
}

}  // namespace narvo
