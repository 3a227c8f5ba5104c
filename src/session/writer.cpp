#include "session/writer.hpp"

#include "base/saturating.hpp"
#include "base/thread_start.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <system_error>
#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/guarded_delete.hpp"
#include "platform/os_error.hpp"
#include "platform/local_time.hpp"
#include "session/chunk_format.hpp"
#include "session/buffered_io.hpp"
#include "session/paths.hpp"

namespace narvo {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kChunkWriteBuffer = 2 * 1024 * 1024;
constexpr std::size_t kMaxGroupPayload = kMaxGroupFrames * kMaxRecordSize;
constexpr auto kFlushInterval = std::chrono::milliseconds(500);
constexpr auto kIdleWait = std::chrono::milliseconds(100);
constexpr std::uint64_t kMicrosPerMinute = 60'000'000;
constexpr std::uint64_t kBytesPerMegabyte = 1'048'576;
// Written batches kept for the producer to fill again, and the most room one
// may keep (larger ones, from a burst, go back to the heap).
constexpr std::size_t kSpentBatchesKept = 2;
constexpr std::size_t kSpentBatchMaxFrames = 65'536;

using SpentBatches = Shared<std::vector<std::vector<CanFrame>>>;

struct OpenChunk {
    fs::path path;  // ".../chunks/{seq:06}_{first:016}.partial"
    log_session_io::BufferedFileWriter file;
    // The pending group's records; room for a full group, reused group after group.
    std::unique_ptr<std::uint8_t[]> group_payload = std::make_unique_for_overwrite<std::uint8_t[]>(kMaxGroupPayload);
    std::size_t group_payload_length = 0;
    std::uint64_t start_timestamp_us = 0;
    std::uint64_t end_timestamp_us = 0;
    std::uint64_t frame_count = 0;
    std::uint64_t bytes = kChunkMagicSize;
    std::uint64_t group_first_timestamp_us = 0;
    std::uint64_t group_last_timestamp_us = 0;
    std::uint32_t sequence = 0;
    std::uint32_t group_frame_count = 0;
};

std::expected<void, std::string> flush_frame_group(OpenChunk& chunk) {
    if (chunk.group_frame_count == 0) return {};
    if (chunk.group_payload_length > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(std::string("Narvo v2 group is too large"));
    }
    const auto header = encode_group_header({chunk.group_frame_count, static_cast<std::uint32_t>(chunk.group_payload_length),
                                             chunk.group_first_timestamp_us, chunk.group_last_timestamp_us});
    if (auto written = chunk.file.write(header); !written) return written;
    if (auto written = chunk.file.write({chunk.group_payload.get(), chunk.group_payload_length}); !written) return written;
    chunk.bytes = saturating_add(chunk.bytes, kGroupHeaderSize + chunk.group_payload_length);
    chunk.group_payload_length = 0;
    chunk.group_frame_count = 0;
    return {};
}

std::expected<void, std::string> flush_chunk_writer(OpenChunk& chunk) {
    if (auto flushed = flush_frame_group(chunk); !flushed) return flushed;
    return chunk.file.flush();
}

// Closes the chunk and gives it its final ".nrvbin" name. The data of a
// synced session is stored on the disk before the rename, so a finished name
// never points at a file whose tail a power cut could lose.
std::expected<LogChunkMetadata, std::string> finish_chunk_file(OpenChunk chunk, SessionDurability durability) {
    if (auto flushed = flush_frame_group(chunk); !flushed) {
        chunk.file.close();
        return std::unexpected(flushed.error());
    }
    if (durability == SessionDurability::Cache) {
        if (auto flushed = chunk.file.flush(); !flushed) {
            chunk.file.close();
            return std::unexpected(flushed.error());
        }
        chunk.file.close();
    } else if (auto closed = chunk.file.sync_and_close(); !closed) {
        return std::unexpected(closed.error());
    }
    fs::path final_path = chunk.path;
    final_path.replace_extension(".nrvbin");
    std::error_code error;
    fs::rename(chunk.path, final_path, error);
    if (error) return std::unexpected(platform::os_error_text(error.value()));
    return LogChunkMetadata{chunk.sequence,         final_path.filename().string(), chunk.start_timestamp_us,
                            chunk.end_timestamp_us, chunk.frame_count,              chunk.bytes};
}

// The writer thread's state: the manifest it maintains and the open chunk.
class SessionRecorder {
public:
    SessionRecorder(fs::path folder, const LogStorageSettings& settings, std::uint64_t timeline_origin_us,
                    SessionDurability durability)
        : folder_(std::move(folder)),
          durability_(durability),
          chunk_time_us_(std::max<std::uint64_t>(settings.chunk_minutes, 1) * kMicrosPerMinute),
          chunk_size_bytes_(std::max<std::uint64_t>(settings.chunk_size_mb, 1) * kBytesPerMegabyte) {
        const auto now = std::chrono::system_clock::now();
        manifest_.version = 2;
        manifest_.session_id = std::to_string(log_session_io::unix_time_us(now));
        manifest_.started_at_utc = platform::rfc3339_utc(now);
        manifest_.timeline_origin_us = timeline_origin_us;
    }

    std::expected<void, std::string> write_manifest() { return write_log_session_manifest(folder_, manifest_, durability_); }

    std::expected<void, std::string> write_frames(const std::vector<CanFrame>& frames) {
        for (const CanFrame& frame : frames) {
            if (auto written = write_frame(frame); !written) return written;
        }
        return {};
    }

    std::expected<void, std::string> flush() {
        if (!chunk_) return {};
        return flush_chunk_writer(*chunk_);
    }

    std::expected<void, std::string> xcp_traffic_started(XcpTrafficInterval interval) {
        auto& list = manifest_.xcp_traffic;
        const bool open = std::any_of(list.begin(), list.end(), [&](const XcpTrafficInterval& known) {
            return known.session_id == interval.session_id && !known.end_timestamp_us;
        });
        if (open) return {};
        list.push_back(std::move(interval));
        return write_manifest();
    }

    std::expected<void, std::string> xcp_traffic_ended(const std::string& session_id, std::uint64_t end_us) {
        auto& list = manifest_.xcp_traffic;
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (it->session_id == session_id && !it->end_timestamp_us) {
                it->end_timestamp_us = std::max(end_us, it->start_timestamp_us);
                return write_manifest();
            }
        }
        return {};
    }

    std::expected<void, std::string> dropped_frames(std::vector<DroppedInputFrames> inputs) {
        if (inputs == manifest_.capture_dropped_frames) return {};
        manifest_.capture_dropped_frames = std::move(inputs);
        return write_manifest();
    }

    std::expected<LogSessionManifest, std::string> finish() {
        // The last chunk is listed by the completed manifest written just below.
        if (chunk_) {
            if (auto finished = finish_open_chunk(); !finished) return std::unexpected(finished.error());
        }
        manifest_.completed = true;
        if (auto written = write_manifest(); !written) return std::unexpected(written.error());
        std::error_code ignored;
        fs::remove(folder_ / kSessionLockFileName, ignored);
        return manifest_;
    }

    // After a failure: hands the bytes already buffered to the file (the
    // pending group is lost) and closes it under its ".partial" name.
    void abandon() {
        if (!chunk_) return;
        (void)chunk_->file.flush();
        chunk_->file.close();
        chunk_.reset();
    }

private:
    std::expected<void, std::string> write_frame(const CanFrame& frame) {
        const std::uint64_t t = frame.timestamp_us;
        const std::uint64_t length = std::min<std::size_t>(frame.data().size(), FramePayload::kMaxLength);
        if (chunk_ && needs_rotation(*chunk_, t, length)) {
            if (auto finished = finish_open_chunk(); !finished) return finished;
            if (auto written = write_manifest(); !written) return written;
        }
        if (!chunk_) {
            if (auto opened = open_chunk(t); !opened) return opened;
        }
        OpenChunk& chunk = *chunk_;
        if (chunk.group_frame_count == 0) chunk.group_first_timestamp_us = t;
        chunk.group_payload_length += encode_frame_record(chunk.group_payload.get() + chunk.group_payload_length, frame);
        chunk.group_last_timestamp_us = t;
        ++chunk.group_frame_count;
        chunk.end_timestamp_us = t;
        ++chunk.frame_count;
        if (chunk.group_frame_count >= kMaxGroupFrames) {
            if (auto flushed = flush_frame_group(chunk); !flushed) return flushed;
        }
        manifest_.total_frames = saturating_add(manifest_.total_frames, 1);
        manifest_.duration_us = std::max(manifest_.duration_us, t);
        return {};
    }

    bool needs_rotation(const OpenChunk& chunk, std::uint64_t t, std::uint64_t length) const {
        const std::uint64_t elapsed = t > chunk.start_timestamp_us ? t - chunk.start_timestamp_us : 0;
        if (elapsed >= chunk_time_us_) return true;
        // Exactly one group header is not yet counted in `bytes`: that of the
        // pending group, or that of the group this frame would begin.
        std::uint64_t projected = saturating_add(chunk.bytes, kGroupHeaderSize);
        projected = saturating_add(projected, chunk.group_payload_length);
        projected = saturating_add(projected, kV2RecordHeadSize + length);
        return projected > chunk_size_bytes_;
    }

    std::expected<void, std::string> open_chunk(std::uint64_t t) {
        const auto sequence = static_cast<std::uint32_t>(manifest_.chunks.size() + 1);
        fs::path path = folder_ / kChunksFolderName / fmt::format("{:06}_{:016}.partial", sequence, t);
        auto file = log_session_io::BufferedFileWriter::create(path, kChunkWriteBuffer);
        if (!file) return std::unexpected(file.error());
        OpenChunk chunk{std::move(path), std::move(*file)};
        chunk.start_timestamp_us = chunk.end_timestamp_us = chunk.group_first_timestamp_us = t;
        chunk.sequence = sequence;
        const auto* magic = reinterpret_cast<const std::uint8_t*>(kChunkMagicV2.data());
        if (auto written = chunk.file.write({magic, kChunkMagicV2.size()}); !written) return written;
        chunk_.emplace(std::move(chunk));
        return {};
    }

    std::expected<void, std::string> finish_open_chunk() {
        OpenChunk chunk = std::move(*chunk_);
        chunk_.reset();
        auto metadata = finish_chunk_file(std::move(chunk), durability_);
        if (!metadata) return std::unexpected(metadata.error());
        manifest_.chunks.push_back(std::move(*metadata));
        return {};
    }

    fs::path folder_;
    SessionDurability durability_;
    std::uint64_t chunk_time_us_;
    std::uint64_t chunk_size_bytes_;
    LogSessionManifest manifest_;
    std::optional<OpenChunk> chunk_;
};

LogWriterResult run_log_session_writer(Receiver<LogWriterMessage> receiver, const fs::path& folder,
                                       const LogStorageSettings& settings, std::uint64_t timeline_origin_us,
                                       SessionDurability durability, SpentBatches& spent) {
    SessionRecorder recorder(folder, settings, timeline_origin_us, durability);
    if (auto written = recorder.write_manifest(); !written) return std::unexpected(written.error());

    auto last_flush = Clock::now();
    auto flush_check = [&]() -> std::expected<void, std::string> {
        const auto now = Clock::now();
        if (now - last_flush < kFlushInterval) return {};
        last_flush = now;
        return recorder.flush();
    };
    auto fail = [&](std::string error) -> LogWriterResult {
        recorder.abandon();
        return std::unexpected(std::move(error));
    };

    for (;;) {
        RecvStatus status = RecvStatus::Empty;
        auto message = receiver.recv_timeout(kIdleWait, &status);
        if (!message) {
            if (status == RecvStatus::Disconnected) break;
            if (auto checked = flush_check(); !checked) return fail(checked.error());
            continue;
        }
        std::expected<void, std::string> step;
        bool finish = false;
        std::visit(
            [&](auto& content) {
                using T = std::decay_t<decltype(content)>;
                if constexpr (std::is_same_v<T, LogWriterMessage::Frames>) {
                    step = recorder.write_frames(content.frames);
                    if (step) step = flush_check();
                    if (content.frames.capacity() <= kSpentBatchMaxFrames) {
                        content.frames.clear();
                        spent.with([&](auto& batches) {
                            if (batches.size() < kSpentBatchesKept) batches.push_back(std::move(content.frames));
                        });
                    }
                } else if constexpr (std::is_same_v<T, LogWriterMessage::XcpTrafficStarted>) {
                    step = recorder.xcp_traffic_started(std::move(content.interval));
                } else if constexpr (std::is_same_v<T, LogWriterMessage::XcpTrafficEnded>) {
                    step = recorder.xcp_traffic_ended(content.session_id, content.end_timestamp_us);
                } else if constexpr (std::is_same_v<T, LogWriterMessage::DroppedFrames>) {
                    step = recorder.dropped_frames(std::move(content.inputs));
                } else {
                    finish = true;
                }
            },
            message->value);
        if (!step) return fail(step.error());
        if (finish) break;
    }
    auto finished = recorder.finish();
    if (!finished) return fail(finished.error());
    return finished;
}

}  // namespace

// Where the thread leaves its result; shared so that a detached thread can
// still write it. Empty after the thread ended by an exception.
struct LogSessionWriter::Outcome {
    std::optional<LogWriterResult> result;
};

std::expected<LogSessionWriter, std::string> LogSessionWriter::start(const fs::path& session_folder,
                                                                     const LogStorageSettings& settings,
                                                                     std::uint64_t timeline_origin_us,
                                                                     SessionDurability durability) {
    std::error_code error;
    if (session_folder.parent_path() == log_sessions_root(settings.temp_directory)) {
        if (auto root = ensure_log_sessions_root(settings.temp_directory); !root) return std::unexpected(root.error());
    }
    const bool made_here = !fs::exists(fs::symlink_status(session_folder, error));
    fs::create_directories(session_folder / kChunksFolderName, error);
    if (error) return std::unexpected(platform::os_error_text(error.value()));
    // Only a folder made here is marked as the program's own (and so may be
    // deleted whole later); a folder that was there before is never marked.
    if (made_here) {
        if (auto marked = platform::mark_owned_folder(session_folder); !marked) return std::unexpected(marked.error());
    }

    const fs::path lock_path = session_folder / kSessionLockFileName;
    {
        auto lock = log_session_io::BufferedFileWriter::create(lock_path, 64);
        if (!lock) return std::unexpected(lock.error());
        const std::string started = platform::rfc3339_utc(std::chrono::system_clock::now());
        if (auto written = lock->write({reinterpret_cast<const std::uint8_t*>(started.data()), started.size()}); !written) {
            return std::unexpected(written.error());
        }
        if (auto flushed = lock->flush(); !flushed) return std::unexpected(flushed.error());
    }

    auto [sender, receiver] = bounded_channel<LogWriterMessage>(kLogWriterChannelCapacity);
    auto outcome = std::make_shared<Outcome>();
    auto spent = std::make_shared<SpentBatches>();
    auto thread = start_thread("the log writer thread", [receiver = std::move(receiver), folder = session_folder,
                                                          settings, timeline_origin_us, durability, outcome, spent]() mutable {
        try {
            outcome->result = run_log_session_writer(std::move(receiver), folder, settings, timeline_origin_us, durability, *spent);
        } catch (...) {
            outcome->result.reset();
        }
    });
    if (!thread) {
        // No thread runs, so nothing will ever finish the session: take the lock back.
        fs::remove(lock_path, error);
        return std::unexpected(thread.error());
    }
    return LogSessionWriter(std::move(sender), session_folder, std::move(*thread), std::move(outcome), std::move(spent));
}

LogSessionWriter::LogSessionWriter(Sender<LogWriterMessage> sender, fs::path session_path, std::thread thread,
                                   std::shared_ptr<Outcome> outcome, std::shared_ptr<SpentBatches> spent)
    : sender_(std::move(sender)),
      session_path_(std::move(session_path)),
      thread_(std::move(thread)),
      outcome_(std::move(outcome)),
      spent_(std::move(spent)) {}

LogSessionWriter& LogSessionWriter::operator=(LogSessionWriter&& other) noexcept {
    if (this != &other) {
        release();
        sender_ = std::move(other.sender_);
        session_path_ = std::move(other.session_path_);
        thread_ = std::move(other.thread_);
        outcome_ = std::move(other.outcome_);
        spent_ = std::move(other.spent_);
    }
    return *this;
}

LogSessionWriter::~LogSessionWriter() { release(); }

void LogSessionWriter::release() {
    // Dropping the sender disconnects the channel; the thread then ends on its own.
    sender_.reset();
    if (thread_.joinable()) thread_.join();
    outcome_.reset();
    spent_.reset();
}

std::expected<void, std::string> LogSessionWriter::send(LogWriterMessage message) {
    if (!sender_.send(std::move(message))) return std::unexpected(std::string(kWriterStoppedText));
    return {};
}

std::expected<void, std::string> LogSessionWriter::send_frames(std::vector<CanFrame> frames) {
    if (frames.empty()) return {};
    return send({LogWriterMessage::Frames{std::move(frames)}});
}

std::expected<void, std::string> LogSessionWriter::send_xcp_traffic_started(XcpTrafficInterval interval) {
    return send({LogWriterMessage::XcpTrafficStarted{std::move(interval)}});
}

std::expected<void, std::string> LogSessionWriter::send_xcp_traffic_ended(std::string session_id,
                                                                          std::uint64_t end_timestamp_us) {
    return send({LogWriterMessage::XcpTrafficEnded{std::move(session_id), end_timestamp_us}});
}

std::expected<void, std::string> LogSessionWriter::send_dropped_frames(std::vector<DroppedInputFrames> inputs) {
    return send({LogWriterMessage::DroppedFrames{std::move(inputs)}});
}

LogWriterResult LogSessionWriter::finish() {
    if (!thread_.joinable() || !outcome_) return std::unexpected(std::string(kWriterUnavailableText));
    (void)sender_.send({LogWriterMessage::Finish{}});
    sender_.reset();
    thread_.join();
    auto outcome = std::move(outcome_);
    if (!outcome->result) return std::unexpected(std::string(kWriterPanickedText));
    return std::move(*outcome->result);
}

std::vector<CanFrame> LogSessionWriter::take_spent_batch() {
    std::vector<CanFrame> batch;
    if (!spent_) return batch;
    spent_->with([&](auto& batches) {
        if (batches.empty()) return;
        batch = std::move(batches.back());
        batches.pop_back();
    });
    return batch;
}

void forward_frames_to_writer(std::optional<std::string>& first_error, LogSessionWriter& writer,
                              std::vector<CanFrame> frames) {
    if (first_error) return;
    if (auto sent = writer.send_frames(std::move(frames)); !sent) first_error = sent.error();
}

std::uint64_t directory_size_bytes(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return 0;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        const fs::directory_entry& entry = *it;
        std::error_code entry_error;
        const auto status = entry.symlink_status(entry_error);
        if (entry_error) continue;
        if (fs::is_directory(status)) {
            total += directory_size_bytes(entry.path());
        } else if (fs::is_symlink(status)) {
            struct stat info {};
            if (::lstat(entry.path().c_str(), &info) == 0) total += static_cast<std::uint64_t>(info.st_size);
        } else {
            const auto size = entry.file_size(entry_error);
            if (!entry_error) total += size;
        }
    }
    return total;
}

}  // namespace narvo
