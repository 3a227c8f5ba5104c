#pragma once

// Reads a whole chunk file of a session front to back, checking its format
// against the session's manifest version. Damage anywhere is an error.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "session/chunk_format.hpp"
#include "session/buffered_io.hpp"

namespace narvo {

// The read buffer a reader of a session's chunks gives each chunk: 1 MiB.
inline constexpr std::size_t kChunkReadBuffer = 1024 * 1024;

class ChunkFrameReader {
public:
    // Opens the chunk and reads its magic; a chunk of the other format than the
    // manifest names is refused.
    static std::expected<ChunkFrameReader, std::string> open(const std::filesystem::path& chunk_path,
                                                             std::uint32_t manifest_version, std::size_t buffer_size);
    // The same for a chunk file already opened and checked; `chunk_path` names it in messages.
    static std::expected<ChunkFrameReader, std::string> open(platform::OpenedFile file,
                                                             const std::filesystem::path& chunk_path,
                                                             std::uint32_t manifest_version, std::size_t buffer_size);

    // Appends the next frames (one v2 group, or up to 4096 v1 records) to
    // `out`; false at the clean end of the chunk.
    std::expected<bool, std::string> read_next(std::vector<CanFrame>& out);

    [[nodiscard]] ChunkVersion version() const noexcept { return version_; }

private:
    // Reads the magic and checks it against the manifest's version.
    static std::expected<ChunkFrameReader, std::string> start(log_session_io::FileByteSource source,
                                                              const std::filesystem::path& chunk_path,
                                                              std::uint32_t manifest_version);
    ChunkFrameReader(log_session_io::FileByteSource source, ChunkVersion version)
        : source_(std::move(source)), version_(version) {}
    log_session_io::FileByteSource source_;
    ChunkVersion version_;
    std::vector<std::uint8_t> payload_;
};

// A chunk's read error as a sentence that names the chunk: "Cannot read
// {path}: {error}", or the error as it stands when it names the chunk already.
std::string chunk_read_error_text(const std::filesystem::path& chunk_path, const std::string& error);

// Reads the chunk group by group into `group` (emptied before each) and hands
// every frame to `each`, which may take it and returns an expected<void>;
// stops at the first read error or the first error `each` returns.
template <typename Each>
std::expected<void, std::string> for_each_chunk_frame(const std::filesystem::path& chunk_path, std::uint32_t manifest_version,
                                                      std::size_t buffer_size, std::vector<CanFrame>& group, Each&& each) {
    auto reader = ChunkFrameReader::open(chunk_path, manifest_version, buffer_size);
    if (!reader) return std::unexpected(reader.error());
    for (;;) {
        group.clear();
        auto more = reader->read_next(group);
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        for (CanFrame& frame : group) {
            if (auto handled = each(frame); !handled) return handled;
        }
    }
}

}  // namespace narvo
