#pragma once

// manifest.json of a log session folder: what the session holds and which
// finished chunk files belong to it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "can/frame.hpp"

namespace narvo {

inline constexpr std::string_view kManifestFileName = "manifest.json";
inline constexpr std::string_view kSessionLockFileName = "session.lock";
inline constexpr std::string_view kChunksFolderName = "chunks";

struct LogChunkMetadata {
    std::uint32_t sequence = 0;
    std::string file;
    std::uint64_t start_timestamp_us = 0;
    std::uint64_t end_timestamp_us = 0;
    std::uint64_t frame_count = 0;
    std::uint64_t bytes = 0;

    friend bool operator==(const LogChunkMetadata&, const LogChunkMetadata&) = default;
};

struct XcpTrafficInterval {
    std::string session_id;
    BusNumber bus = 0;
    std::uint32_t cro_id = 0;
    std::uint32_t dto_id = 0;
    std::uint64_t start_timestamp_us = 0;
    std::optional<std::uint64_t> end_timestamp_us;

    friend bool operator==(const XcpTrafficInterval&, const XcpTrafficInterval&) = default;
};

// Frames of one input that the analyser had no room for while recording: the
// recording lacks them.
struct DroppedInputFrames {
    BusNumber bus = 0;
    std::string input;  // the input's label
    std::uint64_t frames = 0;

    friend bool operator==(const DroppedInputFrames&, const DroppedInputFrames&) = default;
};

struct LogSessionManifest {
    std::uint32_t version = 2;
    std::string session_id;
    std::string started_at_utc;
    bool completed = false;
    bool recovered = false;
    std::uint64_t total_frames = 0;
    std::uint64_t duration_us = 0;
    std::optional<std::uint64_t> timeline_origin_us;
    std::vector<LogChunkMetadata> chunks;
    std::vector<XcpTrafficInterval> xcp_traffic;
    // Absent from manifests written before frames could be dropped.
    std::vector<DroppedInputFrames> capture_dropped_frames;

    friend bool operator==(const LogSessionManifest&, const LogSessionManifest&) = default;
};

// Whether the frame is traffic of one of the XCP sessions: on the interval's
// bus, with its CRO or DTO id, and start <= time <= end, where an interval
// still open ends at `open_end_us`.
bool is_xcp_traffic_frame(const CanFrame& frame, std::span<const XcpTrafficInterval> intervals,
                          std::uint64_t open_end_us);

// Reads a manifest from JSON text; the error is the JSON reader's message
// followed by " at line {} column {}" when it has a position. A chunk whose
// file is no plain file name of the chunks folder (a folder part, "." or "..")
// is refused with a text naming `manifest_path` and the chunk: every reader of
// a session reads its chunks' names through here.
std::expected<LogSessionManifest, std::string> parse_log_session_manifest(std::string_view json_text,
                                                                          const std::filesystem::path& manifest_path);
// The manifest's stored text: pretty JSON, two-space indentation, no final line end.
std::string log_session_manifest_to_json(const LogSessionManifest& manifest);
// Reads "manifest.json" of a session folder and checks its version.
std::expected<LogSessionManifest, std::string> read_log_session_manifest(const std::filesystem::path& session_folder);
// How a session's files reach the disk: a recording waits for the disk at
// each chunk's end and each manifest; the cache session of a log file the
// user has is left to the system's write-back, as a crash loses only a copy.
enum class SessionDurability { Synced, Cache };
// Writes "manifest.json.tmp" and renames it over "manifest.json".
std::expected<void, std::string> write_log_session_manifest(const std::filesystem::path& session_folder,
                                                            const LogSessionManifest& manifest,
                                                            SessionDurability durability = SessionDurability::Synced);
// The same inside the session folder opened as session_folder_fd.
std::expected<void, std::string> write_log_session_manifest_at(int session_folder_fd,
                                                               const std::filesystem::path& session_folder,
                                                               const LogSessionManifest& manifest);
// The instant the session's timeline counts from: `timeline_origin_us`, else
// the first chunk's start, else 0.
std::uint64_t session_timeline_origin_us(const LogSessionManifest& manifest);
// "Unsupported .nrvlog manifest version {}" for a version other than 1 or 2.
std::expected<void, std::string> check_manifest_version(std::uint32_t version);

}  // namespace narvo
