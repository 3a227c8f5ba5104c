/*
 * Picks a reader by the extension of the path and hands the frames on in batches through the
 * caller's hooks. Log files go to the import readers, session folders are read chunk by chunk in
 * sorted order. When on_batch returns false the read ends early with an ordinary report, so the
 * caller has to remember that it stopped. SourceTimeline works apart from the reading:
 * begin_source() must come before the frames of each source, and frames must be placed in reading
 * order, since each place depends on earlier ones.
 */
#include "log_stream/source_reader.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/saturating.hpp"
#include "loading/session_folder.hpp"
#include "logfile/extension.hpp"
#include "logfile/import.hpp"
#include "session/chunk_reader.hpp"
#include "session/manifest.hpp"
#include "session/paths.hpp"

namespace narvo {

namespace {

constexpr std::size_t kChunkReadBuffer = 1024 * 1024;

std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

std::expected<SourceReadReport, std::string> read_log_file(const std::filesystem::path& path,
                                                           const SourceReadHooks& hooks) {
    const std::uint64_t size = file_size_or_zero(path);
    bool stopped = false;
    auto report = import_log_batches(
        path,
        [&](std::vector<CanFrame>&& batch) {
            // The import learns of a stop only through the progress callback below, so batches
            // that still arrive before then are dropped here.
            if (!stopped && !hooks.on_batch(batch)) stopped = true;
        },
        [&](std::uint64_t bytes_read) {
            // The size was taken before the read and is 0 when unknown, so the cap keeps done
            // within total.
            if (hooks.on_bytes) hooks.on_bytes(std::min(bytes_read, size), size);
            return !stopped;
        });
    if (!report) return std::unexpected(report.error());
    if (!stopped && hooks.on_bytes) hooks.on_bytes(size, size);
    return SourceReadReport{report->skipped, std::move(report->warnings)};
}

// A session folder read by the rules of its repair: the folder and its
// "chunks" folder are opened without following a link, a chunk file that is a
// link or no regular file is left out and named, and a read error names its chunk.
std::expected<SourceReadReport, std::string> read_session_folder(const std::filesystem::path& folder,
                                                                 const SourceReadHooks& hooks) {
    const auto manifest = read_log_session_manifest(folder);
    if (!manifest) return std::unexpected(manifest.error());
    const std::filesystem::path chunks_folder = folder / kChunksFolderName;
    auto folders = open_session_folders(folder);
    if (!folders) {
        // A session that never got a "chunks" folder holds no frames.
        std::error_code error;
        // symlink_status does not follow links, so a dangling "chunks" link counts as present and
        // stays an error.
        if (std::filesystem::symlink_status(chunks_folder, error).type() == std::filesystem::file_type::not_found) {
            return SourceReadReport{};
        }
        return std::unexpected(folders.error());
    }
    auto names = list_chunk_file_names(folders->chunks.get(), false);
    if (!names) return std::unexpected(fmt::format("Cannot read {}: {}", chunks_folder.string(), names.error()));
    std::vector<std::filesystem::path> chunk_files;
    for (const std::string& name : *names) chunk_files.push_back(chunks_folder / name);
    sort_chunk_files(chunk_files);
    SourceReadReport report;
    std::vector<CanFrame> batch;
    for (std::size_t k = 0; k < chunk_files.size(); ++k) {
        const std::filesystem::path& chunk = chunk_files[k];
        auto opened = open_session_chunk(folders->chunks.get(), chunk.filename(), chunk);
        if (!opened) {
            report.warnings.push_back(ignored_chunk_text(chunk, opened.error()));
        } else {
            auto reader = ChunkFrameReader::open(std::move(*opened), chunk, manifest->version, kChunkReadBuffer);
            if (!reader) return std::unexpected(chunk_read_error_text(chunk, reader.error()));
            for (;;) {
                auto more = reader->read_next(batch);
                if (!more) return std::unexpected(chunk_read_error_text(chunk, more.error()));
                // Frames gather until the batch holds at least kSourceChunkBatchFrames or the
                // chunk ends. The remainder is handed over before the next chunk opens, so no
                // batch mixes two chunks.
                if (batch.size() >= kSourceChunkBatchFrames || (!*more && !batch.empty())) {
                    if (!hooks.on_batch(batch)) return report;
                    batch.clear();
                }
                if (!*more) break;
            }
        }
        // A chunk that was left out is reported as well, so the progress still reaches the last
        // one.
        if (hooks.on_chunk) hooks.on_chunk(k, chunk_files.size());
    }
    return report;
}

}  // namespace

std::expected<SourceReadReport, std::string> read_source_log(const std::string& path, const SourceReadHooks& hooks) {
    const std::filesystem::path file(path);
    const std::string extension = log_file_extension(file);
    if (extension == "trc" || extension == "blf" || extension == "asc") return read_log_file(file, hooks);
    std::error_code error;
    if (extension == "nrvlog" && std::filesystem::symlink_status(file, error).type() == std::filesystem::file_type::directory) {
        return read_session_folder(file, hooks);
    }
    return std::unexpected(fmt::format("Unsupported file format: {}", path));
}

void SourceTimeline::begin_source() {
    source_first_.reset();
    previous_end_ = end_;
}

std::uint64_t SourceTimeline::place(std::uint64_t timestamp_us) {
    if (!run_origin_) run_origin_ = timestamp_us;
    if (!source_first_) {
        source_first_ = timestamp_us;
        // The later of the recorded offset and the previous end wins. With a run origin of 1000
        // and a first source of 1000..5000 (placed 0..4000), a source starting at 9000 gets
        // max(8000, 4000) = 8000 and keeps its gap, while one starting at 2000 gets max(1000,
        // 4000) = 4000 and follows directly.
        source_base_ = std::max(saturating_sub(timestamp_us, *run_origin_), previous_end_);
    }
    const std::uint64_t placed = saturating_add(source_base_, saturating_sub(timestamp_us, *source_first_));
    // Timestamps may run backwards within a source; the maximum keeps the next source behind the
    // latest frame placed, not the last one.
    end_ = std::max(end_, placed);
    return placed;
}

void SourceTimeline::place(std::vector<CanFrame>& batch) {
    for (CanFrame& frame : batch) frame.timestamp_us = place(frame.timestamp_us);
}

}  // namespace narvo
