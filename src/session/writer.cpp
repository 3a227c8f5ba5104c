#include "session/writer.hpp"

#include "base/saturating.hpp"
#include "base/thread_start.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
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
#include "session/session_lock.hpp"

namespace narvo {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Frames counted by bus: a recording has a few buses, found by a short
// search that starts at the last one.
class SessionBusTally {
public:
    void add(BusNumber bus, std::uint64_t frames = 1) {
        if (last_ >= counts_.size() || counts_[last_].bus != bus) {
            last_ = 0;
            while (last_ < counts_.size() && counts_[last_].bus != bus) ++last_;
            if (last_ == counts_.size()) counts_.push_back({bus, 0});
        }
        counts_[last_].frames = saturating_add(counts_[last_].frames, frames);
    }
    void add(const SessionBusTally& other) {
        for (const BusFrames& entry : other.counts_) add(entry.bus, entry.frames);
    }
    [[nodiscard]] std::uint64_t total() const {
        std::uint64_t sum = 0;
        for (const BusFrames& entry : counts_) sum = saturating_add(sum, entry.frames);
        return sum;
    }
    // Adds each bus's count to its input's entry (a new entry for a bus none names).
    void add_to(std::vector<DroppedInputFrames>& inputs) const {
        for (const BusFrames& entry : counts_) {
            auto it = std::find_if(inputs.begin(), inputs.end(), [&](const DroppedInputFrames& input) { return input.bus == entry.bus; });
            if (it == inputs.end()) inputs.push_back({entry.bus, "", entry.frames});
            else it->frames = saturating_add(it->frames, entry.frames);
        }
    }

private:
    struct BusFrames {
        BusNumber bus;
        std::uint64_t frames;
    };
    std::vector<BusFrames> counts_;
    std::size_t last_ = 0;
};

// Where the thread tells of a failed write at once, for the producer to read
// while the thread goes on counting what it is sent.
struct WriterFailureBoard {
    std::atomic<bool> failed{false};
    mutable std::mutex mutex;
    RecordingFailure failure;
    SessionBusTally unrecorded;  // failure.unrecorded_frames by bus

    void publish(std::string cause, std::uint64_t recorded_frames, SessionBusTally lost) {
        std::lock_guard lock(mutex);
        failure = {std::move(cause), recorded_frames, lost.total()};
        unrecorded = std::move(lost);
        failed.store(true, std::memory_order_release);
    }
    void count_unrecorded(const std::vector<CanFrame>& frames) {
        std::lock_guard lock(mutex);
        if (frames.empty()) return;
        for (const CanFrame& frame : frames) unrecorded.add(frame.bus);
        failure.unrecorded_frames = saturating_add(failure.unrecorded_frames, frames.size());
        saturating_increment(failure.refused_batches);
    }
};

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

// A group handed to the chunk's file: recorded once the system took its last byte.
struct UnconfirmedGroup {
    std::uint64_t end_byte = 0;
    SessionBusTally frames;
};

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
    SessionBusTally group_frames{};
    std::deque<UnconfirmedGroup> unconfirmed{};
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
    chunk.unconfirmed.push_back({chunk.bytes, std::exchange(chunk.group_frames, {})});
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

    std::expected<void, std::string> write_manifest() {
        if (stopped_) return {};
        return write_log_session_manifest(folder_, manifest_, durability_);
    }

    std::expected<void, std::string> write_frames(const std::vector<CanFrame>& frames) {
        for (std::size_t i = 0; i < frames.size(); ++i) {
            if (auto written = write_frame(frames[i]); !written) {
                // The batch's later frames never reach the file.
                for (std::size_t j = i + 1; j < frames.size(); ++j) unwritten_.add(frames[j].bus);
                return written;
            }
        }
        return {};
    }

    std::expected<void, std::string> flush() {
        if (!chunk_) return {};
        auto flushed = flush_chunk_writer(*chunk_);
        confirm_written();
        return flushed;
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

    // After a failure: hands the file what the system still takes (the
    // pending group is lost), closes it under its ".partial" name, and from
    // then on writes no manifest. The result counts, by bus, the frames the
    // file lacks.
    SessionBusTally abandon() {
        stopped_ = true;
        SessionBusTally lost = std::exchange(unwritten_, {});
        if (!chunk_) return lost;
        (void)chunk_->file.flush();
        confirm_written();
        for (const UnconfirmedGroup& group : chunk_->unconfirmed) lost.add(group.frames);
        lost.add(chunk_->group_frames);
        chunk_->file.close();
        chunk_.reset();
        return lost;
    }

    [[nodiscard]] std::uint64_t recorded_frames() const { return recorded_; }

    void count_dropped(std::vector<DroppedInputFrames> inputs) { manifest_.capture_dropped_frames = std::move(inputs); }

    // The manifest of a stopped recording, when the disk still takes it: the
    // frames its files hold, and those it lacks among the dropped ones. It
    // stays incomplete, so the next start recovers the ".partial" chunk.
    void write_stopped_manifest(const SessionBusTally& lost) {
        manifest_.total_frames = recorded_;
        lost.add_to(manifest_.capture_dropped_frames);
        (void)write_log_session_manifest(folder_, manifest_, durability_);
    }

private:
    std::expected<void, std::string> write_frame(const CanFrame& frame) {
        const std::uint64_t t = frame.timestamp_us;
        const std::uint64_t length = std::min<std::size_t>(frame.data().size(), FramePayload::kMaxLength);
        // A frame refused before it joins a group is the caller's to count.
        const auto refused = [&](std::string error) -> std::expected<void, std::string> {
            unwritten_.add(frame.bus);
            return std::unexpected(std::move(error));
        };
        if (chunk_ && needs_rotation(*chunk_, t, length)) {
            if (auto finished = finish_open_chunk(); !finished) return refused(finished.error());
            if (auto written = write_manifest(); !written) return refused(written.error());
        }
        if (!chunk_) {
            if (auto opened = open_chunk(t); !opened) return refused(opened.error());
        }
        OpenChunk& chunk = *chunk_;
        if (chunk.group_frame_count == 0) chunk.group_first_timestamp_us = t;
        chunk.group_frames.add(frame.bus);
        chunk.group_payload_length += encode_frame_record(chunk.group_payload.get() + chunk.group_payload_length, frame);
        chunk.group_last_timestamp_us = t;
        ++chunk.group_frame_count;
        chunk.end_timestamp_us = t;
        ++chunk.frame_count;
        if (chunk.group_frame_count >= kMaxGroupFrames) {
            auto flushed = flush_frame_group(chunk);
            confirm_written();
            if (!flushed) return flushed;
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
        // Every byte goes to the system while the chunk is still open, so a
        // failure on the way leaves it to abandon().
        if (auto flushed = flush(); !flushed) return flushed;
        OpenChunk chunk = std::move(*chunk_);
        chunk_.reset();
        auto metadata = finish_chunk_file(std::move(chunk), durability_);
        if (!metadata) return std::unexpected(metadata.error());
        manifest_.chunks.push_back(std::move(*metadata));
        return {};
    }

    // The groups of the open chunk whose last byte the system took are recorded.
    void confirm_written() {
        if (!chunk_) return;
        const std::uint64_t written = chunk_->file.written_bytes();
        auto& unconfirmed = chunk_->unconfirmed;
        while (!unconfirmed.empty() && unconfirmed.front().end_byte <= written) {
            recorded_ = saturating_add(recorded_, unconfirmed.front().frames.total());
            unconfirmed.pop_front();
        }
    }

    fs::path folder_;
    SessionDurability durability_;
    std::uint64_t chunk_time_us_;
    std::uint64_t chunk_size_bytes_;
    LogSessionManifest manifest_;
    std::optional<OpenChunk> chunk_;
    std::uint64_t recorded_ = 0;
    // Frames of the batch a failure cut short that never joined a group.
    SessionBusTally unwritten_;
    bool stopped_ = false;
};

// Hands a written (or counted) batch back to the producer to fill again.
void keep_spent_batch(std::vector<CanFrame>& frames, SpentBatches& spent) {
    if (frames.capacity() > kSpentBatchMaxFrames) return;
    frames.clear();
    spent.with([&](auto& batches) {
        if (batches.size() < kSpentBatchesKept) batches.push_back(std::move(frames));
    });
}

// After a failed write: every batch sent until the end counts as not kept,
// the dropped-frame lists are kept for the last manifest.
void count_until_finish(Receiver<LogWriterMessage>& receiver, SessionRecorder& recorder, WriterFailureBoard& board,
                        SpentBatches& spent) {
    for (;;) {
        RecvStatus status = RecvStatus::Empty;
        auto message = receiver.recv_timeout(kIdleWait, &status);
        if (!message) {
            if (status == RecvStatus::Disconnected) return;
            continue;
        }
        if (auto* batch = std::get_if<LogWriterMessage::Frames>(&message->value)) {
            board.count_unrecorded(batch->frames);
            keep_spent_batch(batch->frames, spent);
        } else if (auto* dropped = std::get_if<LogWriterMessage::DroppedFrames>(&message->value)) {
            recorder.count_dropped(std::move(dropped->inputs));
        } else if (std::holds_alternative<LogWriterMessage::Finish>(message->value)) {
            return;
        }
    }
}

// Records what arrives until a Finish message or the producer's end; the
// first write error ends it.
std::expected<void, std::string> record_until_finish(Receiver<LogWriterMessage>& receiver, SessionRecorder& recorder,
                                                     SpentBatches& spent) {
    if (auto written = recorder.write_manifest(); !written) return written;

    auto last_flush = Clock::now();
    auto flush_check = [&]() -> std::expected<void, std::string> {
        const auto now = Clock::now();
        if (now - last_flush < kFlushInterval) return {};
        last_flush = now;
        return recorder.flush();
    };
    for (;;) {
        RecvStatus status = RecvStatus::Empty;
        auto message = receiver.recv_timeout(kIdleWait, &status);
        if (!message) {
            if (status == RecvStatus::Disconnected) break;
            if (auto checked = flush_check(); !checked) return checked;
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
                    keep_spent_batch(content.frames, spent);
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
        if (!step) return step;
        if (finish) return {};
    }
    return {};
}

// Any write error takes one road: the frames the files hold and the system's
// reason are told at once, then every frame sent until the end is counted.
LogWriterResult run_log_session_writer(Receiver<LogWriterMessage> receiver, const fs::path& folder,
                                       const LogStorageSettings& settings, std::uint64_t timeline_origin_us,
                                       SessionDurability durability, SpentBatches& spent, WriterFailureBoard& board) {
    SessionRecorder recorder(folder, settings, timeline_origin_us, durability);
    auto recorded = record_until_finish(receiver, recorder, spent);
    if (recorded) {
        auto finished = recorder.finish();
        if (finished) return finished;
        recorded = std::unexpected(finished.error());
    }
    board.publish(recorded.error(), recorder.recorded_frames(), recorder.abandon());
    count_until_finish(receiver, recorder, board, spent);
    {
        std::lock_guard lock(board.mutex);
        recorder.write_stopped_manifest(board.unrecorded);
    }
    return std::unexpected(recorded.error());
}

}  // namespace

// Where the thread leaves its result; shared so that a detached thread can
// still write it. Empty after the thread ended by an exception.
struct LogSessionWriter::Outcome {
    std::optional<LogWriterResult> result;
    WriterFailureBoard board;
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
    // Held by the thread for the life of the recording.
    auto lock = take_session_lock(session_folder, platform::rfc3339_utc(std::chrono::system_clock::now()));
    if (!lock) return std::unexpected(lock.error());

    auto [sender, receiver] = bounded_channel<LogWriterMessage>(kLogWriterChannelCapacity);
    auto outcome = std::make_shared<Outcome>();
    auto spent = std::make_shared<SpentBatches>();
    auto thread = start_thread("the log writer thread", [receiver = std::move(receiver), folder = session_folder,
                                                          lock = std::move(*lock), settings, timeline_origin_us, durability,
                                                          outcome, spent]() mutable {
        try {
            outcome->result =
                run_log_session_writer(std::move(receiver), folder, settings, timeline_origin_us, durability, *spent, outcome->board);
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
    // A recording a write error stopped takes no more frames: it counts them.
    if (outcome_ && outcome_->board.failed.load(std::memory_order_acquire)) {
        outcome_->board.count_unrecorded(frames);
        return std::unexpected(std::string(kWriterStoppedText));
    }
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
    if (!outcome_->result) return std::unexpected(std::string(kWriterPanickedText));
    return std::move(*outcome_->result);
}

std::optional<RecordingFailure> LogSessionWriter::failure() const {
    if (!outcome_ || !outcome_->board.failed.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(outcome_->board.mutex);
    return outcome_->board.failure;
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
    if (auto failed = writer.failure()) {
        first_error = failed->cause;
        return;
    }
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
