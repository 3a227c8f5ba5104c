/*
 * Copies a session by replaying it: the manifest is read, a new folder is claimed, and the frames
 * of the listed chunks pass through a LogSessionWriter, which writes the new session. Gaps and XCP
 * intervals are announced to the writer before the first frame. Side files follow once the writer
 * has finished. If the replay or the finish fails, the new folder is deleted and the error
 * returned.
 */
#include "session/copy.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "base/quoted_name.hpp"
#include "platform/os_error.hpp"
#include "session/chunk_reader.hpp"
#include "session/paths.hpp"
#include "session/post_logging_xcp.hpp"
#include "session/writer.hpp"

namespace narvo {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kCopyReadBuffer = 1024 * 1024;

using FrameFilter = std::function<bool(const CanFrame&)>;

// Reads the finished chunks that the manifest names, in path order, and hands
// their frames (those the filter keeps) to the writer in batches, with
// progress after each chunk. Other files in the chunks folder (a stray file
// that recovery left alone) are not part of the session.
std::expected<void, std::string> copy_chunks(const fs::path& source_session, const LogSessionManifest& manifest,
                                             const FrameFilter& keep, std::optional<std::string>& first_error,
                                             LogSessionWriter& writer, const Sender<SessionCopyProgress>& progress) {
    const std::uint32_t manifest_version = manifest.version;
    auto files = list_session_chunk_files(source_session / kChunksFolderName, false);
    if (!files) return std::unexpected(files.error());
    std::erase_if(*files, [&](const fs::path& file) {
        return std::none_of(manifest.chunks.begin(), manifest.chunks.end(),
                            [&](const LogChunkMetadata& chunk) { return file.filename() == chunk.file; });
    });
    // The sorted path order decides the order in which frames reach the writer.
    std::sort(files->begin(), files->end());

    std::vector<CanFrame> batch;
    batch.reserve(kSessionCopyBatchFrames);
    std::vector<CanFrame> group;
    // Moving the batch away leaves it in an unspecified state, so a new vector with its own
    // reservation replaces it. Nothing is returned here: a failure travels through first_error,
    // which save_session_as checks after the copy.
    const auto hand_over = [&] {
        forward_frames_to_writer(first_error, writer, std::move(batch));
        batch = std::vector<CanFrame>();
        batch.reserve(kSessionCopyBatchFrames);
    };
    // Progress is a whole percentage of files, so three chunks report 33, 66 and 100. Without
    // files the loop does not run, which also avoids a division by zero.
    for (std::size_t index = 0; index < files->size(); ++index) {
        auto read = for_each_chunk_frame((*files)[index], manifest_version, kCopyReadBuffer, group,
                                         [&](CanFrame& frame) -> std::expected<void, std::string> {
            // An empty filter keeps every frame; the copy with XCP traffic passes nullptr for
            // that.
            if (keep && !keep(frame)) return {};
            // The frame may be moved out because the group is cleared before the next read.
            batch.push_back(std::move(frame));
            if (batch.size() == kSessionCopyBatchFrames) hand_over();
            return {};
        });
        if (!read) return read;
        // Hands over the rest of the chunk, so no batch spans two files and progress covers frames
        // already passed on. A chunk with 40,000 kept frames gives batches of 16,384, 16,384 and
        // 7,232.
        if (!batch.empty()) hand_over();
        (void)progress.send({(index + 1) * 100 / files->size(), 100});
    }
    return {};
}

std::expected<void, std::string> copy_side_file(const fs::path& source_session, const fs::path& destination,
                                                std::string_view name) {
    std::error_code error;
    const fs::path from = source_session / name;
    // Side files are optional: a session without one copies successfully.
    if (!fs::exists(from, error)) return {};
    fs::copy_file(from, destination / name, fs::copy_options::overwrite_existing, error);
    if (error) return std::unexpected(platform::os_error_text(error.value()));
    return {};
}

}  // namespace

std::expected<void, std::string> save_session_as(const fs::path& source_session, const fs::path& destination,
                                                 const LogStorageSettings& writer_settings, bool include_xcp,
                                                 const Sender<SessionCopyProgress>& progress) {
    // The manifest is read before anything is created, so an unreadable source leaves no trace at
    // the destination.
    auto manifest = read_log_session_manifest(source_session);
    if (!manifest) return std::unexpected(manifest.error());

    // Claim the destination with one mkdir, so the clean-up below can only ever
    // delete a folder this copy created, never one that appeared meanwhile.
    std::error_code error;
    // An error here is not examined, because creating the folder itself fails next if its parent
    // is missing.
    if (destination.has_parent_path()) fs::create_directories(destination.parent_path(), error);
    // create_directory returns false without an error when the folder already exists, hence the
    // two different messages.
    if (!fs::create_directory(destination, error)) {
        if (error) return std::unexpected(fmt::format("Cannot create {}: {}", quoted_name(destination.string()), error.message()));
        return std::unexpected(fmt::format("Destination already exists: {}", quoted_name(destination.string())));
    }

    // The copy keeps the recorded time origin. If there is none, the start of the first listed
    // chunk is used, and 0 for a session without chunks.
    std::uint64_t origin = 0;
    if (manifest->timeline_origin_us) {
        origin = *manifest->timeline_origin_us;
    } else if (!manifest->chunks.empty()) {
        origin = manifest->chunks.front().start_timestamp_us;
    }
    auto writer = LogSessionWriter::start(destination, writer_settings, origin);
    if (!writer) return std::unexpected(writer.error());

    std::optional<std::string> first_error;
    std::expected<void, std::string> copied;
    // The copy lacks what the recording lacks, and says so.
    if (!manifest->capture_dropped_frames.empty()) copied = writer->send_dropped_frames(manifest->capture_dropped_frames);
    if (copied && include_xcp) {
        for (const XcpTrafficInterval& interval : manifest->xcp_traffic) {
            if (auto sent = writer->send_xcp_traffic_started(interval); !sent) {
                copied = sent;
                break;
            }
            // An interval without an end is announced as started only, so it stays open in the
            // copy.
            if (interval.end_timestamp_us) {
                if (auto sent = writer->send_xcp_traffic_ended(interval.session_id, *interval.end_timestamp_us); !sent) {
                    copied = sent;
                    break;
                }
            }
        }
        if (copied) copied = copy_chunks(source_session, *manifest, nullptr, first_error, *writer, progress);
    } else if (copied) {
        const auto& intervals = manifest->xcp_traffic;
        // The filter refers to the manifest's interval list without copying it; the manifest lives
        // until this function returns, longer than the filter.
        const FrameFilter keep = [&intervals](const CanFrame& frame) {
            return !is_xcp_traffic_frame(frame, intervals, std::numeric_limits<std::uint64_t>::max());
        };
        copied = copy_chunks(source_session, *manifest, keep, first_error, *writer, progress);
    }
    // An error from reading the chunks takes precedence over one from the writer.
    if (copied && first_error) copied = std::unexpected(*first_error);

    // The writer is finished even after a failed copy, and before the folder is deleted. The
    // copy's own error is then reported ahead of any error from finishing.
    auto finished = writer->finish();
    if (!copied) return replace_path_result(destination, copied);
    if (!finished) return replace_path_result(destination, std::expected<void, std::string>(std::unexpected(finished.error())));

    if (auto side = copy_side_file(source_session, destination, "diagnostics.json"); !side) return side;
    // The XCP side file goes along only when the XCP frames do.
    if (include_xcp) {
        if (auto side = copy_side_file(source_session, destination, kPostLoggingXcpFileName); !side) return side;
    }
    return {};
}

}  // namespace narvo
