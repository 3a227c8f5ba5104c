/*
 * Brings an interrupted log session back to a readable state at start-up, or reopens the last
 * finished one. The state of the session lock picks the path: absent leads to the plain restore,
 * held by another writer leads to a console warning, otherwise the folder is repaired. The repair
 * scans the chunk files in name order, then keeps, cuts, rewrites or removes each file it accepts
 * as a chunk, and gathers totals for a new manifest and a report. The order on disk matters: chunk
 * changes come first, the manifest second, and the lock file goes last, so a repair that stops
 * half-way is taken up again at the next start.
 */
#include "session/recovery.hpp"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/digit_groups.hpp"
#include "base/printable_text.hpp"
#include "base/quoted_name.hpp"
#include "base/saturating.hpp"
#include "platform/atomic_file.hpp"
#include "platform/os_error.hpp"
#include "platform/local_time.hpp"
#include "platform/read_file.hpp"
#include "platform/unreadable_file.hpp"
#include "session/chunk_format.hpp"
#include "session/buffered_io.hpp"
#include "session/paths.hpp"
#include "session/session_lock.hpp"

namespace narvo {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kScanBuffer = 8 * 1024;

// Gives the file name as text for the manifest and the report, or an empty string when its bytes
// do not have the UTF-8 shape. Each lead byte sets how many continuation bytes must follow.
std::string text_file_name(const fs::path& path) {
    // A name that is not valid UTF-8 has no text form.
    const std::string name = path.filename().string();
    for (std::size_t i = 0; i < name.size();) {
        const auto lead = static_cast<unsigned char>(name[i]);
        // The high bits of the lead byte give the sequence length: 0xC3 starts two bytes, 0xE2
        // three. A continuation byte in lead position, such as 0x80, gives 0 and the name is
        // refused.
        std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + length > name.size()) return {};
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return {};
        }
        i += length;
    }
    return name;
}

constexpr std::size_t kMagicSearchBlock = 64 * 1024;

// Offset of the next group magic at or after `from`, or nothing before the end.
std::optional<std::uint64_t> find_group_magic(log_session_io::FileByteSource& source, std::uint64_t from) {
    if (!source.seek_to(from)) return std::nullopt;
    // One byte less than the magic is carried from block to block. A magic split across two reads
    // is then found whole, while a complete one can never sit in the carried part alone.
    const std::size_t overlap = kGroupMagic.size() - 1;
    std::vector<std::uint8_t> window(kMagicSearchBlock + overlap);
    std::uint64_t window_offset = from;
    std::size_t carried = 0;
    for (;;) {
        auto read = source.read_up_to(std::span(window).subspan(carried, kMagicSearchBlock));
        // A read error looks the same as the end of the file here; the caller then counts the rest
        // of the file as dropped.
        if (!read || *read == 0) return std::nullopt;
        const std::size_t filled = carried + *read;
        const auto end = window.begin() + static_cast<std::ptrdiff_t>(filled);
        const auto found = std::search(window.begin(), end, kGroupMagic.begin(), kGroupMagic.end());
        if (found != end) return window_offset + static_cast<std::uint64_t>(found - window.begin());
        // Near the end of the file a read may leave less than the full overlap in the window.
        carried = std::min(overlap, filled);
        std::copy(end - static_cast<std::ptrdiff_t>(carried), end, window.begin());
        // Keeps window_offset equal to the file position of the window's first byte. After 65536
        // bytes filled and 3 carried it moves on by 65533, so a match at window index 0 is still
        // reported at its true offset.
        window_offset += filled - carried;
    }
}

// Reads groups from `at` to the end of the file; a group that does not read
// whole is skipped up to the next group magic.
void scan_v2_groups(log_session_io::FileByteSource& source, std::uint64_t at, ChunkScan& scan) {
    // The frames are decoded only to prove that a group reads whole; the scan itself keeps numbers
    // from the group header. Both vectors live outside the loop so their storage is reused.
    std::vector<CanFrame> frames;
    std::vector<std::uint8_t> payload;
    if (!source.seek_to(at)) {
        scan.dropped_bytes = saturating_add(scan.dropped_bytes, scan.file_size - std::min(at, scan.file_size));
        return;
    }
    for (;;) {
        auto header = read_group_header(source);
        if (header && !*header) return;  // clean end of the file
        frames.clear();
        if (header && read_group_frames(**header, source, frames, payload)) {
            const GroupHeader& group = **header;
            // An empty group list means this is the first readable group, so the test must come
            // before the push below. The end timestamp is simply overwritten by each later group.
            if (scan.groups.empty()) scan.metadata.start_timestamp_us = group.first_timestamp_us;
            scan.metadata.end_timestamp_us = group.last_timestamp_us;
            scan.metadata.frame_count = saturating_add(scan.metadata.frame_count, group.frame_count);
            scan.groups.push_back({at, kGroupHeaderSize + group.payload_length});
            at = source.position();
            continue;
        }
        // A count above the group limit cannot be believed, so it is left out of the total. Groups
        // whose header does not read add nothing either, which makes dropped_frames a lower bound.
        if (header && (*header)->frame_count <= kMaxGroupFrames) {
            scan.dropped_frames = saturating_add(scan.dropped_frames, (*header)->frame_count);
        }
        // Starting one byte further keeps the search from finding the damaged group's own magic
        // again and looping forever. The search runs through the damaged bytes rather than jumping
        // by the header's length, which may itself be damaged.
        const auto next = find_group_magic(source, at + 1);
        // With damage at 1000 and the next magic at 1600, 600 bytes are dropped and reading
        // resumes at 1600. With no further magic in a file of 1500 bytes, the last 500 are
        // dropped. The max keeps the subtraction below from wrapping when at lies past the end.
        const std::uint64_t resume = next ? *next : std::max(at, scan.file_size);
        scan.dropped_bytes = saturating_add(scan.dropped_bytes, resume - at);
        if (!next || !source.seek_to(*next)) return;
        at = *next;
    }
}

// Walks fixed-size records until the reader reports no further one. The caller must have set
// valid_length to the size of the chunk magic, since each record only adds to it. A reader error
// is passed on and fails the scan.
std::expected<void, std::string> scan_v1(log_session_io::FileByteSource& source, ChunkScan& scan) {
    for (;;) {
        auto frame = read_v1_frame_record(source);
        if (!frame) return std::unexpected(frame.error());
        if (!*frame) break;
        // The count is still zero only at the first record, so it must be raised after this test.
        if (scan.metadata.frame_count == 0) scan.metadata.start_timestamp_us = (*frame)->timestamp_us;
        scan.metadata.end_timestamp_us = (*frame)->timestamp_us;
        scan.metadata.frame_count = saturating_add(scan.metadata.frame_count, 1);
        scan.valid_length = saturating_add(scan.valid_length, kV1RecordSize);
    }
    // Whatever follows the last whole record is the loss: a tail of 10 bytes gives 10. The min
    // keeps the result from wrapping below zero.
    scan.dropped_bytes = scan.file_size - std::min(scan.valid_length, scan.file_size);
    return {};
}

// Whether the readable groups are exactly the bytes after the magic, so
// that cutting the tail is the whole repair.
bool kept_bytes_form_a_prefix(const ChunkScan& scan) {
    // Walks the groups and demands that each starts where the one before it ended. Damage after
    // the last group still passes, and a cut is enough; damage before or between groups leaves a
    // gap, and the chunk must be rewritten. Without a chunk magic there is no valid start to keep.
    if (!scan.has_magic) return false;
    std::uint64_t expected = kChunkMagicSize;
    for (const ChunkByteRange& group : scan.groups) {
        if (group.offset != expected) return false;
        expected += group.length;
    }
    return true;
}

// A name such as "a.partial" becomes "a.nrvbin"; a name with another extension comes back
// unchanged, which lets callers compare the two to see whether a rename is due.
fs::path finished_chunk_name(const fs::path& name) {
    fs::path final_name = name;
    if (final_name.extension() == ".partial") final_name.replace_extension(".nrvbin");
    return final_name;
}

// One chunk file of a session being repaired. Every step goes through the
// opened "chunks" folder: a file is reached by its name there, never through a
// link, so nothing outside the session is cut, written or removed.
struct ChunkInFolder {
    // Borrowed from the opened session folders, not closed here, so those must outlive this
    // object.
    int folder_fd = -1;
    fs::path name;
    fs::path path;  // for messages

    [[nodiscard]] fs::path final_name() const { return finished_chunk_name(name); }
    void remove() const { ::unlinkat(folder_fd, name.c_str(), 0); }
    [[nodiscard]] std::expected<void, std::string> rename_to(const fs::path& to) const {
        if (to == name) return {};
        // An existing file with the target name is replaced in one step, which the rewrite relies
        // on when a damaged chunk already has its final name.
        if (::renameat(folder_fd, name.c_str(), folder_fd, to.c_str()) != 0) {
            return std::unexpected(platform::os_error_text(errno));
        }
        return {};
    }
};

// Cuts a chunk to its valid data and gives it its ".nrvbin" name. The cut
// reaches the disk before the rename, as for a chunk the writer finishes.
// `scanned` is the descriptor the scan read: the file cut must be that file.
std::expected<fs::path, std::string> cut_chunk(const ChunkInFolder& chunk, int scanned, std::uint64_t valid_length) {
    // The name is opened a second time, now for writing. O_NOFOLLOW refuses a link put in its
    // place, and O_NONBLOCK keeps the open from waiting if the name has become a pipe.
    platform::UniqueFd fd(::openat(chunk.folder_fd, chunk.name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(platform::os_error_text(errno));
    struct stat cut_file {};
    struct stat scanned_file {};
    if (::fstat(fd.get(), &cut_file) != 0 || ::fstat(scanned, &scanned_file) != 0) {
        return std::unexpected(platform::os_error_text(errno));
    }
    // Device and inode together identify a file. If they differ, the name now leads to another
    // file, and valid_length says nothing about that one.
    if (cut_file.st_dev != scanned_file.st_dev || cut_file.st_ino != scanned_file.st_ino) {
        return std::unexpected(fmt::format("{} was replaced while it was repaired", chunk.path.string()));
    }
    // If either call fails the chunk keeps its old name, so a later repair finds it again under
    // that name.
    if (::ftruncate(fd.get(), static_cast<off_t>(valid_length)) != 0 || ::fdatasync(fd.get()) != 0) {
        return std::unexpected(platform::os_error_text(errno));
    }
    const fs::path final_name = chunk.final_name();
    if (auto renamed = chunk.rename_to(final_name); !renamed) return std::unexpected(renamed.error());
    return final_name;
}

// Writes the chunk anew from its magic and readable groups (a ".tmp" sibling
// renamed over the ".nrvbin" name), then removes the damaged original.
std::expected<fs::path, std::string> rewrite_chunk(const ChunkInFolder& chunk, log_session_io::FileByteSource& source,
                                                   const ChunkScan& scan) {
    // Works beside the original: "a.partial" is copied to "a.nrvbin.tmp", and until the rename the
    // original stays as it was. The source must still be open, because the groups are read from it
    // again by the offsets the scan noted.
    const fs::path final_name = chunk.final_name();
    fs::path temp_name = final_name;
    temp_name += ".tmp";
    auto out = log_session_io::BufferedFileWriter::create_at(chunk.folder_fd, temp_name, kScanBuffer);
    if (!out) return std::unexpected(out.error());
    // Gathers every failure of the copy into one result, so the temporary file is closed and
    // removed in a single place.
    auto copied = [&]() -> std::expected<void, std::string> {
        // The magic is written from the constant, not copied, because a chunk whose own magic is
        // damaged also comes this way. Only v2 chunks may be passed in.
        const auto* magic = reinterpret_cast<const std::uint8_t*>(kChunkMagicV2.data());
        if (auto written = out->write({magic, kChunkMagicV2.size()}); !written) return written;
        std::vector<std::uint8_t> bytes;
        for (const ChunkByteRange& group : scan.groups) {
            bytes.resize(static_cast<std::size_t>(group.length));
            if (auto sought = source.seek_to(group.offset); !sought) return sought;
            if (auto read = source.read_exact(bytes); !read) return read;
            if (auto written = out->write(bytes); !written) return written;
        }
        // The data must be on disk before the rename; otherwise a power cut could leave the final
        // name on incomplete contents.
        return out->sync_and_close();
    }();
    const ChunkInFolder temp{chunk.folder_fd, temp_name, chunk.path};
    if (!copied) {
        out->close();
        temp.remove();
        return std::unexpected(copied.error());
    }
    if (auto renamed = temp.rename_to(final_name); !renamed) {
        temp.remove();
        return std::unexpected(renamed.error());
    }
    // When both names are equal, the rename has already replaced the original, and removing the
    // name now would delete the repaired chunk.
    if (chunk.name != final_name) chunk.remove();
    return final_name;
}

// The manifest the session had, when it reads. One that does not is reported
// and rebuilt; a regular file is first kept as "manifest.json.unreadable" (a
// link or a special file in the session's own folder is simply replaced).
std::expected<std::optional<LogSessionManifest>, std::string> read_old_manifest(int session_fd, const fs::path& session_folder,
                                                                                RecoveryReport& report) {
    // Has three outcomes: the old manifest, nothing when there is none or it does not read, and an
    // error only when an unreadable one cannot be set aside.
    const fs::path path = session_folder / kManifestFileName;
    struct stat entry {};
    // Looks at the entry itself and not at a link's target, so a link fails the regular-file test
    // below and is not set aside.
    if (::fstatat(session_fd, std::string(kManifestFileName).c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    auto text = platform::read_file_bytes(path, platform::kManifestFileSizeCap);
    // A failed read and a failed parse end up in the same error, so the steps below handle both
    // alike.
    std::expected<LogSessionManifest, std::string> parsed =
        text ? parse_log_session_manifest(*text, path) : std::unexpected(text.error());
    if (parsed) return std::move(*parsed);
    std::optional<fs::path> kept;
    if (S_ISREG(entry.st_mode)) {
        auto set_aside = platform::set_aside_unreadable_file(session_fd, path, parsed.error());
        // Stopping here protects the old manifest: the repair would otherwise go on to write a new
        // one under the same name.
        if (!set_aside) return std::unexpected(set_aside.error());
        kept = std::move(*set_aside);
    }
    const std::string what_became = kept ? fmt::format("it was kept as {} and rebuilt from the chunks", quoted_name(kept->string()))
                                         : std::string("it was rebuilt from the chunks");
    // A failed read names the file itself.
    const std::string problem =
        text ? fmt::format("The manifest {} could not be read ({})", quoted_name(path.string()), printable_text(parsed.error())) : text.error();
    report.warnings.push_back(fmt::format("{}; {}", problem, what_became));
    return std::nullopt;
}

// Scans the chunk read by source from its start (see scan_chunk_file).
std::expected<ChunkScan, std::string> scan_chunk(log_session_io::FileByteSource& source, const fs::path& chunk_path,
                                                 std::uint32_t sequence) {
    ChunkScan scan;
    scan.file_size = source.size();
    // A magic that does not read is not yet an error. The file goes to the v2 branch, which can
    // still find groups by their own magic.
    auto version = read_chunk_magic(source, chunk_path);
    if (version && *version == ChunkVersion::V1) {
        scan.valid_length = kChunkMagicSize;
        if (auto scanned = scan_v1(source, scan); !scanned) return std::unexpected(scanned.error());
    } else {
        // A v2 chunk, or a file whose magic is damaged: its groups are found
        // by their own magic; a file without any is no chunk.
        scan.is_v2 = true;
        scan.has_magic = version.has_value();
        // Without a valid chunk magic the scan begins at offset 0, so the damaged bytes in front
        // of the first group are counted as dropped.
        scan_v2_groups(source, scan.has_magic ? kChunkMagicSize : 0, scan);
        if (!scan.has_magic && scan.groups.empty()) {
            return std::unexpected(fmt::format("Invalid Narvo log chunk: {}", chunk_path.string()));
        }
        // This is the size the chunk will have once repaired, not an offset into the present file.
        // Groups of 300 and 500 bytes with 200 damaged bytes between them give the magic size plus
        // 800.
        scan.valid_length = kChunkMagicSize;
        for (const ChunkByteRange& group : scan.groups) scan.valid_length = saturating_add(scan.valid_length, group.length);
    }
    scan.metadata.sequence = sequence;
    scan.metadata.file = text_file_name(chunk_path);
    scan.metadata.bytes = scan.valid_length;
    return scan;
}

// The chunks the old manifest counted that the folder no longer holds, under
// their own name or as the chunk still being written.
void report_missing_chunks(const LogSessionManifest& old_manifest, const std::vector<std::string>& present,
                           RecoveryReport& report) {
    // A chunk listed as "a.nrvbin" also counts as held when the folder has "a.partial", since the
    // process may have died before the rename.
    for (const LogChunkMetadata& chunk : old_manifest.chunks) {
        fs::path partial = chunk.file;
        partial.replace_extension(".partial");
        const bool held = std::any_of(present.begin(), present.end(), [&](const std::string& name) {
            return name == chunk.file || name == partial.string();
        });
        if (held) continue;
        report.warnings.push_back(
            fmt::format("{} is missing ({} frames)", printable_text(chunk.file), format_thousands(chunk.frame_count)));
    }
}

}  // namespace

// Scans a single file by its path, without the session lock or the folder descriptors that the
// repair uses, and changes nothing on disk.
std::expected<ChunkScan, std::string> scan_chunk_file(const fs::path& chunk_path, std::uint32_t sequence) {
    auto source = log_session_io::FileByteSource::open(chunk_path, kScanBuffer);
    if (!source) return std::unexpected(source.error());
    return scan_chunk(*source, chunk_path, sequence);
}

// Errors returned from inside the chunk loop leave earlier chunks already repaired, the manifest
// not yet written and the lock file in place. A second run can then pick up from there, as a chunk
// repaired before scans without loss.
std::expected<SessionRecovery, std::string> recover_session_folder_with_report(const fs::path& session_folder) {
    auto folders = open_session_folders(session_folder);
    if (!folders) return std::unexpected(folders.error());
    // A session another writer records is left as it is; the lock of an
    // interrupted one is held until its repair is done.
    const SessionLockCheck lock = check_session_lock_at(folders->session.get());
    if (lock.state == SessionLockState::Recording) return std::unexpected(recorded_elsewhere_text(session_folder, lock.writer));
    const fs::path chunks_folder = session_folder / kChunksFolderName;
    auto names = list_chunk_file_names(folders->chunks.get(), true);
    if (!names) return std::unexpected(names.error());
    // Folders are listed in no fixed order. The sorted names decide the sequence numbers and the
    // order of the chunks in the manifest.
    std::sort(names->begin(), names->end());

    RecoveryReport report;
    auto read_manifest = read_old_manifest(folders->session.get(), session_folder, report);
    if (!read_manifest) return std::unexpected(read_manifest.error());
    const std::optional<LogSessionManifest> old_manifest = std::move(*read_manifest);

    const auto now = std::chrono::system_clock::now();
    LogSessionManifest manifest;
    // Only a starting value: each chunk that scans sets the version again, so this one lasts only
    // when no chunk does.
    manifest.version = old_manifest ? old_manifest->version : 2;
    // The id and start time come from the clock at the time of the repair. From the old manifest
    // only the values copied below are carried over.
    manifest.session_id = fmt::format("recovered-{}", log_session_io::unix_time_us(now));
    manifest.started_at_utc = platform::rfc3339_utc(now);
    manifest.completed = true;
    manifest.recovered = true;
    if (old_manifest) {
        manifest.timeline_origin_us = old_manifest->timeline_origin_us;
        manifest.xcp_traffic = old_manifest->xcp_traffic;
        manifest.capture_dropped_frames = old_manifest->capture_dropped_frames;
    } else {
        manifest.timeline_origin_us.reset();
    }

    std::optional<bool> first_is_v2;
    std::uint32_t sequence = 0;
    for (const std::string& name : *names) {
        const ChunkInFolder chunk{folders->chunks.get(), name, chunks_folder / name};
        auto opened = open_session_chunk(chunk.folder_fd, chunk.name, chunk.path);
        if (!opened) {
            report.warnings.push_back(ignored_chunk_text(chunk.path, opened.error()));
            continue;
        }
        // A file still named ".partial" may be deleted when nothing in it reads. A file with a
        // finished name that does not scan is left in place with a warning, as it may not be a
        // chunk at all.
        const bool partial = chunk.name.extension() == ".partial";
        // A chunk file that the writer created but that ended before its magic
        // was complete (the process died before the first flush): it holds no frame.
        if (partial && opened->size < kChunkMagicSize) {
            // No entry goes into the report, because no frame was lost.
            chunk.remove();
            continue;
        }
        // The source takes over the descriptor, so the cut later can compare against the very file
        // that was scanned.
        log_session_io::FileByteSource source(std::move(*opened), kScanBuffer);
        auto scan = scan_chunk(source, chunk.path, sequence + 1);
        if (!scan) {
            // A ".partial" chunk that reached its size but not its data (a
            // power cut leaves zeros): it holds nothing readable.
            if (partial) {
                // Nothing was kept, so the whole file size counts as dropped.
                report.dropped_bytes = saturating_add(report.dropped_bytes, source.size());
                report.dropped_files.push_back(name);
                chunk.remove();
            } else {
                report.warnings.push_back(
                    ignored_chunk_text(chunk.path, fmt::format("it is not a log chunk ({})", scan.error())));
            }
            continue;
        }
        // Raised only after a successful scan, so ignored files take no number: a good chunk, a
        // link and another good chunk give 1 and 2.
        ++sequence;
        // The manifest has one version for all its chunks, so a session holding both kinds cannot
        // be described.
        if (first_is_v2 && *first_is_v2 != scan->is_v2) {
            return std::unexpected(std::string("Mixed Narvo v1/v2 chunks cannot be recovered as one session"));
        }
        first_is_v2 = scan->is_v2;
        manifest.version = scan->is_v2 ? 2 : 1;
        report.dropped_bytes = saturating_add(report.dropped_bytes, scan->dropped_bytes);
        report.dropped_frames = saturating_add(report.dropped_frames, scan->dropped_frames);
        if (scan->metadata.frame_count == 0) {
            // A file no longer than its magic never held a frame and is removed without being
            // named as a loss.
            if (scan->file_size > kChunkMagicSize) report.dropped_files.push_back(name);
            chunk.remove();
            continue;
        }
        fs::path final_name = chunk.name;
        // Three cases follow. Damage before or between groups needs a rewrite. A damaged tail, or
        // a ".partial" name, needs a cut, which for an undamaged ".partial" keeps the full length
        // but still syncs and renames it. A finished chunk without damage is not touched.
        if (scan->is_v2 && !kept_bytes_form_a_prefix(*scan)) {
            auto rewritten = rewrite_chunk(chunk, source, *scan);
            if (!rewritten) {
                return std::unexpected(fmt::format("Cannot rewrite {}: {}", chunk.path.string(), rewritten.error()));
            }
            final_name = std::move(*rewritten);
        } else if (partial || scan->valid_length < scan->file_size) {
            auto cut = cut_chunk(chunk, source.fd(), scan->valid_length);
            if (!cut) return std::unexpected(cut.error());
            final_name = std::move(*cut);
        }
        // A chunk that was merely renamed lost nothing and is not listed as repaired.
        if (scan->dropped_bytes > 0) report.repaired_files.push_back(text_file_name(final_name));
        LogChunkMetadata metadata = scan->metadata;
        // The scan stored the name the file had before the repair; the manifest must carry the
        // present one.
        metadata.file = text_file_name(final_name);
        report.kept_frames = saturating_add(report.kept_frames, metadata.frame_count);
        report.kept_bytes = saturating_add(report.kept_bytes, metadata.bytes);
        report.kept_files.push_back(metadata.file);
        manifest.total_frames = saturating_add(manifest.total_frames, metadata.frame_count);
        // Takes the highest end timestamp, not the last: chunks ending at 5000000 and then 4000000
        // give 5000000.
        manifest.duration_us = std::max(manifest.duration_us, metadata.end_timestamp_us);
        manifest.chunks.push_back(std::move(metadata));
    }
    // Compares with the names listed before the repair, so a chunk removed above is reported as
    // dropped and not also as missing.
    if (old_manifest) report_missing_chunks(*old_manifest, *names, report);
    // The renames and removals reach the disk before the manifest names them.
    (void)::fsync(folders->chunks.get());

    // The lock file is removed only after this succeeds. If the write fails the lock file stays,
    // and the next start tries the repair again.
    if (auto written = write_log_session_manifest_at(folders->session.get(), session_folder, manifest); !written) {
        return std::unexpected(written.error());
    }
    ::unlinkat(folders->session.get(), std::string(kSessionLockFileName).c_str(), 0);
    return SessionRecovery{std::move(manifest), std::move(report)};
}

// Drops the report, warnings included; a caller that wants to show them needs the other function.
std::expected<LogSessionManifest, std::string> recover_session_folder(const fs::path& session_folder) {
    auto recovered = recover_session_folder_with_report(session_folder);
    if (!recovered) return std::unexpected(recovered.error());
    return std::move(recovered->manifest);
}

// Warnings are passed on even when nothing was lost. The summary follows only after a loss, for
// example "Recovery kept 1200 frames (96000 bytes) in 3 chunks and dropped 600 damaged bytes (at
// least 16 frames) from a.nrvbin".
std::vector<std::string> recovery_report_lines(const RecoveryReport& report) {
    std::vector<std::string> lines = report.warnings;
    if (!report.lost_anything()) return lines;
    std::string dropped = fmt::format("{} damaged bytes", report.dropped_bytes);
    if (report.dropped_frames > 0) dropped += fmt::format(" (at least {} frames)", report.dropped_frames);
    // Repaired files come first, then removed ones, so the summary names each place where bytes
    // were lost.
    std::vector<std::string> touched = report.repaired_files;
    touched.insert(touched.end(), report.dropped_files.begin(), report.dropped_files.end());
    lines.push_back(fmt::format("Recovery kept {} frames ({} bytes) in {} chunks and dropped {} from {}", report.kept_frames,
                                report.kept_bytes, report.kept_files.size(), dropped, fmt::join(touched, ", ")));
    if (!report.dropped_files.empty()) {
        lines.push_back(fmt::format("Removed chunks with nothing readable: {}", fmt::join(report.dropped_files, ", ")));
    }
    return lines;
}

void recover_interrupted_session(StartupLogHost& host, const LogStorageSettings& settings) {
    if (auto root = ensure_log_sessions_root(settings.temp_directory); !root) {
        host.push_console_line(ConsoleLevel::Error, fmt::format("Failed to recover interrupted log: {}", root.error()));
        return;
    }
    const fs::path session = current_session_path(settings.temp_directory);
    const SessionLockCheck lock = check_session_lock(session);
    // No lock file means the last session was closed properly, so there is nothing to repair.
    if (lock.state == SessionLockState::Absent) {
        restore_temporary_log_at_startup(host, settings);
        return;
    }
    if (lock.state == SessionLockState::Recording) {
        // Another Narvo's recording is neither repaired nor shown.
        host.push_console_line(ConsoleLevel::Warning, recorded_elsewhere_text(session, lock.writer));
        return;
    }
    // With automatic recovery off the interrupted session stays on disk as it is and is not opened
    // either.
    if (!settings.auto_recover) return;
    auto repaired = recover_session_folder_with_report(session);
    if (!repaired) {
        host.push_console_line(ConsoleLevel::Error, fmt::format("Failed to recover interrupted log: {}", repaired.error()));
        return;
    }
    for (std::string& line : recovery_report_lines(repaired->report)) host.push_console_line(ConsoleLevel::Warning, std::move(line));
    const LogSessionManifest* recovered = &repaired->manifest;
    // The repair may have removed every chunk. The report lines are already on the console by now,
    // and an empty session is not opened.
    if (recovered->total_frames == 0) return;
    host.open_session(session, fmt::format("Recovered {} frames from an interrupted logging session.", recovered->total_frames));
    host.push_console_line(ConsoleLevel::Warning,
                           fmt::format("Restored temporary log: {} frames from {}", recovered->total_frames, quoted_name(session.string())));
}

void restore_temporary_log_at_startup(StartupLogHost& host, const LogStorageSettings& settings) {
    const fs::path session = current_session_path(settings.temp_directory);
    // The setting is asked first, so the session folder is not touched when the restore is off.
    if (!host.restore_last_temporary_log()) return;
    std::error_code error;
    // A missing session is normal here and passes silently; a failed check also gives false and
    // ends the same way.
    if (!fs::exists(session, error)) return;
    auto manifest = read_log_session_manifest(session);
    if (!manifest) {
        host.push_console_line(ConsoleLevel::Error, fmt::format("Failed to recover interrupted log: {}", manifest.error()));
        return;
    }
    if (manifest->total_frames == 0) return;
    // No start-up notice is given, unlike after a repair, because this session ended normally.
    host.open_session(session, std::nullopt);
    host.push_console_line(ConsoleLevel::Normal,
                           fmt::format("Restored temporary log: {} frames from {}", manifest->total_frames, quoted_name(session.string())));
}

}  // namespace narvo
