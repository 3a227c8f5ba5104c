/*
 * Loads and stores a session's manifest and answers questions about its contents. Reading goes
 * from capped file bytes through the JSON parser to the version check, so a caller of
 * read_log_session_manifest gets a manifest of a known version or an error text. The writers share
 * one JSON conversion and differ in how the text reaches the disk.
 */
#include "session/manifest.hpp"

#include <fmt/format.h>

#include "platform/read_file.hpp"
#include "platform/atomic_file.hpp"

namespace narvo {

bool is_xcp_traffic_frame(const CanFrame& frame, std::span<const XcpTrafficInterval> intervals,
                          std::uint64_t open_end_us) {
    for (const XcpTrafficInterval& interval : intervals) {
        if (frame.bus != interval.bus) continue;
        if (frame.id != interval.cro_id && frame.id != interval.dto_id) continue;
        // Without a stored end, the caller's open_end_us closes the interval. Both ends are
        // inclusive, and a frame outside this interval's times goes on to the next, since the same
        // bus and ids may occur in several.
        const std::uint64_t end = interval.end_timestamp_us.value_or(open_end_us);
        if (frame.timestamp_us >= interval.start_timestamp_us && frame.timestamp_us <= end) return true;
    }
    return false;
}

std::uint64_t session_timeline_origin_us(const LogSessionManifest& manifest) {
    // The same fallback as in frame_index_at_time, so a time and the index found for it count from
    // the same instant.
    return manifest.timeline_origin_us.value_or(manifest.chunks.empty() ? 0 : manifest.chunks.front().start_timestamp_us);
}

std::expected<void, std::string> check_manifest_version(std::uint32_t version) {
    if (version == 1 || version == 2) return {};
    return std::unexpected(fmt::format("Unsupported .nrvlog manifest version {}", version));
}

std::expected<LogSessionManifest, std::string> read_log_session_manifest(const std::filesystem::path& session_folder) {
    const std::filesystem::path path = session_folder / kManifestFileName;
    auto text = platform::read_file_bytes(path, platform::kManifestFileSizeCap);
    if (!text) return std::unexpected(text.error());
    auto manifest = parse_log_session_manifest(*text, path);
    if (!manifest) return std::unexpected(manifest.error());
    // The parser leaves the version number alone, so it is checked here, after the text has been
    // parsed; malformed JSON is therefore reported before an unsupported version.
    if (auto version = check_manifest_version(manifest->version); !version) return std::unexpected(version.error());
    return manifest;
}

std::expected<void, std::string> write_log_session_manifest(const std::filesystem::path& session_folder,
                                                            const LogSessionManifest& manifest,
                                                            SessionDurability durability) {
    const std::filesystem::path target = session_folder / kManifestFileName;
    // Only this branch gives up the atomic writer used below.
    if (durability == SessionDurability::Cache) return platform::replace_cache_file(target, log_session_manifest_to_json(manifest));
    return platform::write_file_atomically(target, log_session_manifest_to_json(manifest), platform::FileAccess::Normal,
                                           platform::TargetLink::Replace);
}

std::expected<void, std::string> write_log_session_manifest_at(int session_folder_fd, const std::filesystem::path& session_folder,
                                                               const LogSessionManifest& manifest) {
    return platform::write_file_atomically_at(session_folder_fd, session_folder / kManifestFileName,
                                              log_session_manifest_to_json(manifest));
}

}  // namespace narvo
