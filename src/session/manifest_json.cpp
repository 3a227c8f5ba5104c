// The stored JSON form of manifest.json.

#include "session/manifest.hpp"

#include <fmt/format.h>

#include "base/printable_text.hpp"
#include "json/record.hpp"

namespace narvo::json {

// The strings are the keys of the stored format, and the pointers tie each to its member. Changing
// a key changes the files, while renaming a member does not. These specialisations must be
// declared before the calls to json::read_text and json::to_pretty_text that use them.
template <>
struct Record<LogChunkMetadata> {
    static constexpr std::string_view name = "LogChunkMetadata";
    static constexpr auto fields = std::make_tuple(
        field("sequence", &LogChunkMetadata::sequence), field("file", &LogChunkMetadata::file),
        field("start_timestamp_us", &LogChunkMetadata::start_timestamp_us),
        field("end_timestamp_us", &LogChunkMetadata::end_timestamp_us),
        field("frame_count", &LogChunkMetadata::frame_count), field("bytes", &LogChunkMetadata::bytes));
};

template <>
struct Record<XcpTrafficInterval> {
    static constexpr std::string_view name = "XcpTrafficInterval";
    // An interval without an end is one still open, which is_xcp_traffic_frame closes with its
    // caller's time; hence the optional end. The bus goes through StoredBusNumber, as it does for
    // the dropped frames below, so both records store it in the same form.
    static constexpr auto fields = std::make_tuple(
        field("session_id", &XcpTrafficInterval::session_id), field_as<StoredBusNumber>("bus", &XcpTrafficInterval::bus),
        field("cro_id", &XcpTrafficInterval::cro_id), field("dto_id", &XcpTrafficInterval::dto_id),
        field("start_timestamp_us", &XcpTrafficInterval::start_timestamp_us),
        field("end_timestamp_us", &XcpTrafficInterval::end_timestamp_us, kOptional));
};

template <>
struct Record<DroppedInputFrames> {
    static constexpr std::string_view name = "DroppedInputFrames";
    static constexpr auto fields =
        std::make_tuple(field_as<StoredBusNumber>("bus", &DroppedInputFrames::bus), field("input", &DroppedInputFrames::input),
                        field("frames", &DroppedInputFrames::frames));
};

template <>
struct Record<LogSessionManifest> {
    static constexpr std::string_view name = "LogSessionManifest";
    // A missing origin stays distinct from a stored 0: session_timeline_origin_us falls back to
    // the first chunk's start only when there is no value.
    static constexpr auto fields = std::make_tuple(
        field("version", &LogSessionManifest::version), field("session_id", &LogSessionManifest::session_id),
        field("started_at_utc", &LogSessionManifest::started_at_utc), field("completed", &LogSessionManifest::completed),
        field("recovered", &LogSessionManifest::recovered), field("total_frames", &LogSessionManifest::total_frames),
        field("duration_us", &LogSessionManifest::duration_us),
        field("timeline_origin_us", &LogSessionManifest::timeline_origin_us, kOptional),
        field("chunks", &LogSessionManifest::chunks),
        field("xcp_traffic", &LogSessionManifest::xcp_traffic, kDefault),
        field("capture_dropped_frames", &LogSessionManifest::capture_dropped_frames, kDefault));
};

}  // namespace narvo::json

namespace narvo {

namespace {

// A chunk's file name names a file of the chunks folder itself: no folder part,
// neither "." nor "..". Empty stands for a name that was not valid Unicode.
bool is_plain_chunk_file_name(std::string_view name) {
    // A slash would let the name leave the folder, and joining an absolute path with the /
    // operator of std::filesystem drops the folder altogether. A zero byte is refused because
    // system calls stop reading there: a name of two dots and a zero byte differs from ".." here
    // but would open as "..".
    return name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace

std::expected<LogSessionManifest, std::string> parse_log_session_manifest(std::string_view json_text,
                                                                          const std::filesystem::path& manifest_path) {
    auto manifest = json::read_text<LogSessionManifest>(json_text);
    if (!manifest) return std::unexpected(manifest.error().display());
    // One bad name refuses the whole manifest, not just its chunk. read_disk_window depends on
    // this check, as it joins the name to the chunks folder without looking at it again.
    for (const LogChunkMetadata& chunk : manifest->chunks) {
        if (is_plain_chunk_file_name(chunk.file)) continue;
        // The path and the name pass through printable_text because the message quotes them; the
        // sequence number identifies the chunk even if its name is hard to read.
        return std::unexpected(fmt::format("The manifest {} gives chunk {} the file \"{}\", which is not a file name inside its "
                                           "chunks folder",
                                           printable_text(manifest_path.string()), chunk.sequence, printable_text(chunk.file)));
    }
    // The value is moved out because the parser's result carries its own error type, so it cannot
    // be returned as it is.
    return std::move(*manifest);
}

// Uses the same field tables as the parser, so a field added to a table is both written and read.
std::string log_session_manifest_to_json(const LogSessionManifest& manifest) { return json::to_pretty_text(manifest); }

}  // namespace narvo
