/*
 * Reads a chunk file batch by batch through one interface for both formats. Opening consumes the
 * magic and fixes the version, which leaves the source at the first group or record; each
 * read_next call then continues from there until it returns false.
 */
#include "session/chunk_reader.hpp"

#include <fmt/format.h>

namespace narvo {

std::expected<ChunkFrameReader, std::string> ChunkFrameReader::start(log_session_io::FileByteSource source,
                                                                     const std::filesystem::path& chunk_path,
                                                                     std::uint32_t manifest_version) {
    // The magic must be consumed before the reader is built, since read_next expects the source to
    // stand just behind it.
    auto version = read_chunk_magic(source, chunk_path);
    if (!version) return std::unexpected(version.error());
    if (!chunk_matches_manifest(*version, manifest_version)) {
        return std::unexpected(chunk_format_mismatch_text(chunk_path));
    }
    return ChunkFrameReader(std::move(source), *version);
}

std::expected<ChunkFrameReader, std::string> ChunkFrameReader::open(const std::filesystem::path& chunk_path,
                                                                    std::uint32_t manifest_version,
                                                                    std::size_t buffer_size) {
    auto source = log_session_io::FileByteSource::open(chunk_path, buffer_size);
    if (!source) return std::unexpected(source.error());
    return start(std::move(*source), chunk_path, manifest_version);
}

std::expected<ChunkFrameReader, std::string> ChunkFrameReader::open(platform::OpenedFile file,
                                                                    const std::filesystem::path& chunk_path,
                                                                    std::uint32_t manifest_version,
                                                                    std::size_t buffer_size) {
    return start(log_session_io::FileByteSource(std::move(file), buffer_size), chunk_path, manifest_version);
}

std::string chunk_read_error_text(const std::filesystem::path& chunk_path, const std::string& error) {
    // Some errors, such as the one for an invalid magic, already contain the path; the check keeps
    // it from being named twice.
    if (error.find(chunk_path.string()) != std::string::npos) return error;
    return fmt::format("Cannot read {}: {}", chunk_path.string(), error);
}

// On an error in a v2 group the output is as it was before the call. In a v1 chunk, the records
// appended earlier in the same call stay in it.
std::expected<bool, std::string> ChunkFrameReader::read_next(std::vector<CanFrame>& out) {
    if (version_ == ChunkVersion::V2) {
        auto header = read_group_header(source_);
        if (!header) return std::unexpected(header.error());
        if (!*header) return false;
        if (auto frames = read_group_frames(**header, source_, out, payload_); !frames) {
            return std::unexpected(frames.error());
        }
        return true;
    }
    std::size_t added = 0;
    // v1 has no groups, so the v2 group limit serves as the batch size and bounds how much one
    // call appends.
    while (added < kMaxGroupFrames) {
        auto frame = read_v1_frame_record(source_);
        if (!frame) return std::unexpected(frame.error());
        if (!*frame) break;
        out.push_back(std::move(**frame));
        ++added;
    }
    // A short batch still returns true, and the end shows on the following call: 5000 records come
    // as 4096, then 904, then false.
    return added > 0;
}

}  // namespace narvo
