#include "session/recovery.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "platform/local_time.hpp"
#include "platform/read_file.hpp"
#include "session/chunk_format.hpp"
#include "session/buffered_io.hpp"
#include "session/paths.hpp"

namespace narvo {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kScanBuffer = 8 * 1024;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::string text_file_name(const fs::path& path) {
    // A name that is not valid UTF-8 has no text form.
    const std::string name = path.filename().string();
    for (std::size_t i = 0; i < name.size();) {
        const auto lead = static_cast<unsigned char>(name[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + length > name.size()) return {};
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return {};
        }
        i += length;
    }
    return name;
}

void scan_v2(log_session_io::FileByteSource& source, ChunkScan& scan) {
    std::vector<CanFrame> frames;
    std::vector<std::uint8_t> payload;
    bool first = true;
    for (;;) {
        const std::uint64_t position = source.position();
        auto header = read_group_header(source);
        if (!header || !*header) return;
        frames.clear();
        if (!read_group_frames(**header, source, frames, payload)) return;
        if (first) scan.metadata.start_timestamp_us = (*header)->first_timestamp_us;
        first = false;
        scan.metadata.end_timestamp_us = (*header)->last_timestamp_us;
        scan.metadata.frame_count = saturating_add(scan.metadata.frame_count, (*header)->frame_count);
        scan.valid_length = saturating_add(position, kGroupHeaderSize + (*header)->payload_length);
    }
}

std::expected<void, std::string> scan_v1(log_session_io::FileByteSource& source, ChunkScan& scan) {
    for (;;) {
        auto frame = read_v1_frame_record(source);
        if (!frame) return std::unexpected(frame.error());
        if (!*frame) return {};
        if (scan.metadata.frame_count == 0) scan.metadata.start_timestamp_us = (*frame)->timestamp_us;
        scan.metadata.end_timestamp_us = (*frame)->timestamp_us;
        scan.metadata.frame_count = saturating_add(scan.metadata.frame_count, 1);
        scan.valid_length = saturating_add(scan.valid_length, kV1RecordSize);
    }
}

// Cuts a ".partial" chunk to its valid data and gives it its ".nrvbin" name.
// The cut reaches the disk before the rename, as for a chunk the writer finishes.
std::expected<fs::path, std::string> seal_partial_chunk(const fs::path& path, std::uint64_t valid_length) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(platform::os_error_text(errno));
    const bool cut = ::ftruncate(fd, static_cast<off_t>(valid_length)) == 0 && ::fdatasync(fd) == 0;
    const int cut_error = errno;
    ::close(fd);
    if (!cut) return std::unexpected(platform::os_error_text(cut_error));
    fs::path final_path = path;
    final_path.replace_extension(".nrvbin");
    std::error_code error;
    fs::rename(path, final_path, error);
    if (error) return std::unexpected(platform::os_error_text(error.value()));
    return final_path;
}

// A chunk file that the writer created but that ended before its magic was
// complete (the process died before the first flush): it holds no frame.
bool is_unstarted_partial_chunk(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return !error && path.extension() == ".partial" && size < kChunkMagicSize;
}

}  // namespace

std::expected<ChunkScan, std::string> scan_chunk_file(const fs::path& chunk_path, std::uint32_t sequence) {
    auto source = log_session_io::FileByteSource::open(chunk_path, kScanBuffer);
    if (!source) return std::unexpected(source.error());
    auto version = read_chunk_magic(*source, chunk_path);
    if (!version) return std::unexpected(version.error());
    ChunkScan scan;
    scan.is_v2 = *version == ChunkVersion::V2;
    scan.valid_length = kChunkMagicSize;
    if (scan.is_v2) {
        scan_v2(*source, scan);
    } else if (auto scanned = scan_v1(*source, scan); !scanned) {
        return std::unexpected(scanned.error());
    }
    scan.metadata.sequence = sequence;
    scan.metadata.file = text_file_name(chunk_path);
    scan.metadata.bytes = scan.valid_length;
    return scan;
}

std::expected<LogSessionManifest, std::string> recover_session_folder(const fs::path& session_folder) {
    auto files = list_session_chunk_files(session_folder / kChunksFolderName, true);
    if (!files) return std::unexpected(files.error());
    std::sort(files->begin(), files->end());

    std::optional<LogSessionManifest> old_manifest;
    if (auto text = platform::read_file_bytes(session_folder / kManifestFileName)) {
        if (auto parsed = parse_log_session_manifest(*text)) old_manifest = std::move(*parsed);
    }

    const auto now = std::chrono::system_clock::now();
    LogSessionManifest manifest;
    manifest.version = old_manifest ? old_manifest->version : 2;
    manifest.session_id = fmt::format("recovered-{}", log_session_io::unix_time_us(now));
    manifest.started_at_utc = platform::rfc3339_utc(now);
    manifest.completed = true;
    manifest.recovered = true;
    if (old_manifest) {
        manifest.timeline_origin_us = old_manifest->timeline_origin_us;
        manifest.xcp_traffic = old_manifest->xcp_traffic;
    } else {
        manifest.timeline_origin_us.reset();
    }

    std::optional<bool> first_is_v2;
    std::uint32_t sequence = 0;
    for (const fs::path& file : *files) {
        ++sequence;
        if (is_unstarted_partial_chunk(file)) {
            std::error_code ignored;
            fs::remove(file, ignored);
            continue;
        }
        auto scan = scan_chunk_file(file, sequence);
        if (!scan) return std::unexpected(scan.error());
        if (first_is_v2 && *first_is_v2 != scan->is_v2) {
            return std::unexpected(std::string("Mixed Narvo v1/v2 chunks cannot be recovered as one session"));
        }
        first_is_v2 = scan->is_v2;
        manifest.version = scan->is_v2 ? 2 : 1;
        if (scan->metadata.frame_count == 0) {
            std::error_code ignored;
            fs::remove(file, ignored);
            continue;
        }
        fs::path final_path = file;
        if (file.extension() == ".partial") {
            auto sealed = seal_partial_chunk(file, scan->valid_length);
            if (!sealed) return std::unexpected(sealed.error());
            final_path = std::move(*sealed);
        }
        LogChunkMetadata metadata = scan->metadata;
        metadata.file = text_file_name(final_path);
        manifest.total_frames = saturating_add(manifest.total_frames, metadata.frame_count);
        manifest.duration_us = std::max(manifest.duration_us, metadata.end_timestamp_us);
        manifest.chunks.push_back(std::move(metadata));
    }

    if (auto written = write_log_session_manifest(session_folder, manifest); !written) {
        return std::unexpected(written.error());
    }
    std::error_code ignored;
    fs::remove(session_folder / kSessionLockFileName, ignored);
    return manifest;
}

void recover_interrupted_session(StartupLogHost& host, const LogStorageSettings& settings) {
    const fs::path session = current_session_path(settings.temp_directory);
    std::error_code error;
    if (!fs::exists(session / kSessionLockFileName, error)) {
        restore_temporary_log_at_startup(host, settings);
        return;
    }
    if (!settings.auto_recover) return;
    auto recovered = recover_session_folder(session);
    if (!recovered) {
        host.push_console_line(ConsoleLevel::Error, fmt::format("Failed to recover interrupted log: {}", recovered.error()));
        return;
    }
    if (recovered->total_frames == 0) return;
    host.open_session(session, fmt::format("Recovered {} frames from an interrupted logging session.", recovered->total_frames));
    host.push_console_line(ConsoleLevel::Warning,
                           fmt::format("Restored temporary log: {} frames from {}", recovered->total_frames, session.string()));
}

void restore_temporary_log_at_startup(StartupLogHost& host, const LogStorageSettings& settings) {
    const fs::path session = current_session_path(settings.temp_directory);
    if (!host.restore_last_temporary_log()) return;
    std::error_code error;
    if (!fs::exists(session, error)) return;
    auto manifest = read_log_session_manifest(session);
    if (!manifest) {
        host.push_console_line(ConsoleLevel::Error, fmt::format("Failed to recover interrupted log: {}", manifest.error()));
        return;
    }
    if (manifest->total_frames == 0) return;
    host.open_session(session, std::nullopt);
    host.push_console_line(ConsoleLevel::Normal,
                           fmt::format("Restored temporary log: {} frames from {}", manifest->total_frames, session.string()));
}

}  // namespace narvo
