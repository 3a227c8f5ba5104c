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
            if (!stopped && !hooks.on_batch(batch)) stopped = true;
        },
        [&](std::uint64_t bytes_read) {
            if (hooks.on_bytes) hooks.on_bytes(std::min(bytes_read, size), size);
            return !stopped;
        });
    if (!report) return std::unexpected(report.error());
    if (!stopped && hooks.on_bytes) hooks.on_bytes(size, size);
    return SourceReadReport{report->skipped, std::move(report->warnings)};
}

std::expected<SourceReadReport, std::string> read_session_folder(const std::filesystem::path& folder,
                                                                 const SourceReadHooks& hooks) {
    const auto manifest = read_log_session_manifest(folder);
    if (!manifest) return std::unexpected(manifest.error());
    if (auto version = check_manifest_version(manifest->version); !version) return std::unexpected(version.error());
    std::vector<std::filesystem::path> chunk_files;
    std::error_code error;
    if (std::filesystem::is_directory(folder / kChunksFolderName, error)) {
        auto listed = list_session_chunk_files(folder / kChunksFolderName, false);
        if (!listed) return std::unexpected(listed.error());
        chunk_files = std::move(*listed);
    }
    sort_chunk_files(chunk_files);
    std::vector<CanFrame> batch;
    for (std::size_t k = 0; k < chunk_files.size(); ++k) {
        auto reader = ChunkFrameReader::open(chunk_files[k], manifest->version, kChunkReadBuffer);
        if (!reader) return std::unexpected(reader.error());
        for (;;) {
            auto more = reader->read_next(batch);
            if (!more) return std::unexpected(more.error());
            if (batch.size() >= kSourceChunkBatchFrames || (!*more && !batch.empty())) {
                if (!hooks.on_batch(batch)) return SourceReadReport{};
                batch.clear();
            }
            if (!*more) break;
        }
        if (hooks.on_chunk) hooks.on_chunk(k, chunk_files.size());
    }
    return SourceReadReport{};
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
        source_base_ = std::max(saturating_sub(timestamp_us, *run_origin_), previous_end_);
    }
    const std::uint64_t placed = saturating_add(source_base_, saturating_sub(timestamp_us, *source_first_));
    end_ = std::max(end_, placed);
    return placed;
}

void SourceTimeline::place(std::vector<CanFrame>& batch) {
    for (CanFrame& frame : batch) frame.timestamp_us = place(frame.timestamp_us);
}

}  // namespace narvo
