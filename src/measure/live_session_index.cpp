#include "measure/live_session_index.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/saturating.hpp"
#include "session/paths.hpp"
#include "session/recovery.hpp"

namespace narvo {

std::expected<LiveSessionIndex, std::string> build_live_session_index(const std::filesystem::path& session_folder,
                                                                      std::uint64_t live_frames_ingested,
                                                                      std::uint64_t frames_in_memory) {
    auto manifest = read_log_session_manifest(session_folder);
    if (!manifest) return std::unexpected(manifest.error());
    if (manifest->version != 1 && manifest->version != 2) {
        return std::unexpected(fmt::format("Unsupported .nrvlog manifest version {}", manifest->version));
    }
    auto files = list_session_chunk_files(session_folder / "chunks", true);
    if (!files) return std::unexpected(files.error());
    std::erase_if(*files, [](const std::filesystem::path& path) { return path.extension() != ".partial"; });
    std::sort(files->begin(), files->end());

    LiveSessionIndex index;
    index.session_path = session_folder;
    std::uint64_t first = 0;
    for (const LogChunkMetadata& chunk : manifest->chunks) {
        index.chunk_first_index.push_back(first);
        first += chunk.frame_count;
    }
    for (const auto& file : *files) {
        auto scan = scan_chunk_file(file, static_cast<std::uint32_t>(manifest->chunks.size() + 1));
        if (!scan) return std::unexpected(scan.error());
        if (scan->is_v2 != (manifest->version == 2)) {
            return std::unexpected(fmt::format("Narvo log chunk format does not match manifest: {}", file.string()));
        }
        if (scan->metadata.frame_count == 0) continue;
        index.chunk_first_index.push_back(manifest->total_frames);
        manifest->total_frames = saturating_add(manifest->total_frames, scan->metadata.frame_count);
        manifest->duration_us = std::max(manifest->duration_us, scan->metadata.end_timestamp_us);
        LogChunkMetadata metadata = scan->metadata;
        metadata.file = file.filename().string();
        manifest->chunks.push_back(std::move(metadata));
    }
    if (manifest->chunks.empty()) return std::unexpected("The live session has no chunk yet.");
    index.manifest = std::move(*manifest);
    index.total_frames = live_frames_ingested;
    index.window_start = live_frames_ingested > frames_in_memory ? live_frames_ingested - frames_in_memory : 0;
    index.window_length = frames_in_memory;
    return index;
}

}  // namespace narvo
