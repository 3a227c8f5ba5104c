/*
 * Puts the three format writers behind one interface. The extension is looked at once, when the
 * file is begun; after that the variant's held type decides where each frame and the closing call
 * go. Errors from the format writers pass through unchanged.
 */
#include "logfile/frame_writer.hpp"

#include "logfile/extension.hpp"

namespace narvo {

std::expected<LogFrameWriter, std::string> LogFrameWriter::begin(const std::filesystem::path& path, ExistingTarget existing,
                                                                 std::optional<LocalDateTime> start) {
    // Checked before the extension, so a folder is reported as such whatever its name ends in.
    if (auto file = refuse_folder_target(path); !file) return std::unexpected(file.error());
    const std::string extension = log_file_extension(path);
    // The three begin calls return different types, so a generic lambda wraps each writer in the
    // variant or passes its error on.
    const auto made = [](auto writer) -> std::expected<LogFrameWriter, std::string> {
        if (!writer) return std::unexpected(writer.error());
        return LogFrameWriter(Writer(std::move(*writer)));
    };
    if (extension == "asc") return made(write_asc_header(path, existing, start));
    if (extension == "blf") return made(BlfWriter::begin(path, existing, start));
    if (extension == "trc") return made(write_trc_header(path, existing, start));
    return std::unexpected(std::string("Unsupported export format. Use .asc, .blf or .trc"));
}

std::expected<void, std::string> LogFrameWriter::write(const CanFrame& frame) {
    if (auto* asc = std::get_if<AscWriter>(&writer_)) return write_asc_frame(*asc, frame);
    if (auto* blf = std::get_if<BlfWriter>(&writer_)) return blf->write_frame(frame);
    return write_trc_frame(std::get<TrcWriter>(writer_), frame);
}

// Moves the held writer into its closing step, so no frame may be written afterwards.
std::expected<void, std::string> LogFrameWriter::finish() && {
    if (auto* asc = std::get_if<AscWriter>(&writer_)) return write_asc_footer(std::move(*asc));
    if (auto* blf = std::get_if<BlfWriter>(&writer_)) return std::move(*blf).finish();
    return write_trc_footer(std::move(std::get<TrcWriter>(writer_)));
}

}  // namespace narvo
