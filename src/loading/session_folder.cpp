/*
 * Turns a session folder into an ordered stream of frame batches, and separately checks manifests
 * against the disk for lost chunks. Loading takes only the version from the manifest; the files to
 * read come from listing the chunks folder, so a lost file is passed over rather than ending the
 * load. Errors return at once, while a stopped sink ends the load as a success.
 */
#include "loading/session_folder.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/digit_groups.hpp"
#include "logfile/extension.hpp"
#include "session/chunk_reader.hpp"
#include "session/manifest.hpp"
#include "session/paths.hpp"

namespace narvo {

std::uint64_t chunk_file_key(const std::filesystem::path& path) {
    std::string stem = path.filename().string();
    // Only the last extension goes: "000012.bin" gives 12, but "12.5.bin" leaves "12.5", where
    // parsing stops at the dot and the key is 0.
    if (const auto dot = stem.rfind('.'); dot != std::string::npos && dot != 0 && stem != "..") stem.resize(dot);
    std::string_view digits = stem;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return 0;
    std::uint64_t key = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), key);
    if (error != std::errc() || end != digits.data() + digits.size()) return 0;
    return key;
}

void sort_chunk_files(std::vector<std::filesystem::path>& chunk_files) {
    // Sorting by path first lets the stable sort below leave equal keys in path order, whatever
    // order the caller listed them in. The keys then put "9.bin" before "10.bin", which path order
    // alone would reverse.
    std::sort(chunk_files.begin(), chunk_files.end());
    std::stable_sort(chunk_files.begin(), chunk_files.end(), [](const auto& a, const auto& b) {
        return chunk_file_key(a) < chunk_file_key(b);
    });
}

MissingChunks find_missing_chunks(const std::vector<std::filesystem::path>& paths) {
    MissingChunks missing;
    for (const auto& path : paths) {
        if (log_file_extension(path) != "nrvlog") continue;
        const auto manifest = read_log_session_manifest(path);
        if (!manifest) continue;
        for (const LogChunkMetadata& chunk : manifest->chunks) {
            std::error_code ec;
            const auto chunk_path = path / kChunksFolderName / chunk.file;
            // With an empty name the path above is the chunks folder itself, which can exist, so
            // the name is tested too. A lookup that fails with an error also counts as missing.
            if (chunk.file.empty() || !std::filesystem::exists(chunk_path, ec)) {
                missing.ranges.emplace_back(chunk.start_timestamp_us, chunk.end_timestamp_us);
                missing.warnings.push_back(fmt::format("{}: {} is missing ({} frames)", path.filename().string(), chunk.file,
                                                       format_thousands(chunk.frame_count)));
            }
        }
    }
    return missing;
}

std::expected<void, std::string> load_session_folder(const FrameSinkThread& sink, const std::filesystem::path& folder,
                                                     const std::function<void(std::vector<CanFrame>&&)>& on_batch,
                                                     const std::function<void(std::size_t, std::size_t)>& on_chunk_done) {
    const auto manifest = read_log_session_manifest(folder);
    if (!manifest) return std::unexpected(manifest.error());
    if (manifest->version != 1 && manifest->version != 2) {
        return std::unexpected(fmt::format("Unsupported .nrvlog manifest version {}", manifest->version));
    }
    auto chunk_files = list_session_chunk_files(folder / kChunksFolderName, false);
    if (!chunk_files) return std::unexpected(chunk_files.error());
    sort_chunk_files(*chunk_files);
    for (std::size_t k = 0; k < chunk_files->size() && !sink.stopped(); ++k) {
        auto reader = ChunkFrameReader::open((*chunk_files)[k], manifest->version, kChunkReadBuffer);
        if (!reader) return std::unexpected(reader.error());
        std::vector<CanFrame> batch;
        batch.reserve(kChunkBatchFrames);
        while (!sink.stopped()) {
            auto more = reader->read_next(batch);
            if (!more) return std::unexpected(more.error());
            // A batch below the threshold goes out only at the end of its chunk, so no batch spans
            // two chunks and an empty chunk hands over nothing.
            if (batch.size() >= kChunkBatchFrames || (!*more && !batch.empty())) {
                on_batch(std::exchange(batch, {}));
                batch.reserve(kChunkBatchFrames);
            }
            if (!*more) break;
        }
        on_chunk_done(k, chunk_files->size());
    }
    return {};
}

}  // namespace narvo
