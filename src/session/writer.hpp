#pragma once

// Records batches of frames into a log session folder on a thread of its own.
// The producer talks to the thread only through a bounded channel of 32
// messages; the thread alone owns the session's files.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "session/manifest.hpp"
#include "base/channel.hpp"
#include "can/frame.hpp"
#include "session/storage_settings.hpp"

namespace narvo {

inline constexpr std::size_t kLogWriterChannelCapacity = 32;
inline constexpr std::string_view kWriterStoppedText = "Temporary log writer stopped unexpectedly.";
inline constexpr std::string_view kWriterPanickedText = "Temporary log writer thread panicked.";
inline constexpr std::string_view kWriterUnavailableText = "Temporary log writer is unavailable.";

struct LogWriterMessage {
    struct Frames {
        std::vector<CanFrame> frames;
    };
    struct XcpTrafficStarted {
        XcpTrafficInterval interval;
    };
    struct XcpTrafficEnded {
        std::string session_id;
        std::uint64_t end_timestamp_us = 0;
    };
    // The frames each input has dropped so far (the whole list, replacing the last one).
    struct DroppedFrames {
        std::vector<DroppedInputFrames> inputs;
    };
    struct Finish {};
    std::variant<Frames, XcpTrafficStarted, XcpTrafficEnded, DroppedFrames, Finish> value;
};

using LogWriterResult = std::expected<LogSessionManifest, std::string>;

// A recording that a write error stopped: the system's reason, the frames its
// files hold (those of the groups the system took) and the frames that
// reached the writer and are not kept.
struct RecordingFailure {
    std::string cause;
    std::uint64_t recorded_frames = 0;
    std::uint64_t unrecorded_frames = 0;
    // The batches of frames refused once the recording stopped.
    std::uint64_t refused_batches = 0;
};

class LogSessionWriter {
public:
    // Creates "chunks" and "session.lock" in the folder and starts the writer
    // thread, which writes the first manifest before anything else.
    static std::expected<LogSessionWriter, std::string> start(const std::filesystem::path& session_folder,
                                                              const LogStorageSettings& settings,
                                                              std::uint64_t timeline_origin_us,
                                                              SessionDurability durability = SessionDurability::Synced);

    LogSessionWriter(LogSessionWriter&&) noexcept = default;
    LogSessionWriter& operator=(LogSessionWriter&& other) noexcept;
    LogSessionWriter(const LogSessionWriter&) = delete;
    LogSessionWriter& operator=(const LogSessionWriter&) = delete;
    // Dropping the writer closes the channel; the thread then finishes the
    // session as for finish() and ends on its own.
    ~LogSessionWriter();

    // Queues a batch (waiting while 32 messages are queued). An empty batch
    // succeeds at once without reaching the thread; after a failed write the
    // batch is refused and counted as not recorded.
    std::expected<void, std::string> send_frames(std::vector<CanFrame> frames);
    // Queues an XCP traffic message (ordered with the batches sent before it).
    std::expected<void, std::string> send_xcp_traffic_started(XcpTrafficInterval interval);
    std::expected<void, std::string> send_xcp_traffic_ended(std::string session_id, std::uint64_t end_timestamp_us);
    // Queues the inputs' counts of dropped frames for the manifest, which is
    // written again at once when they changed.
    std::expected<void, std::string> send_dropped_frames(std::vector<DroppedInputFrames> inputs);
    // Ends the session and returns the final manifest or the thread's error.
    // After a failed write the frames sent are counted as not kept, and
    // finish() writes the manifest, when the disk still takes it, with them
    // among the inputs' dropped frames.
    LogWriterResult finish();
    // Set from the moment a write failed (counts final once finish() returned).
    [[nodiscard]] std::optional<RecordingFailure> failure() const;
    // An empty vector for the next batch: one the thread has written and
    // emptied (its room kept, so no fresh memory is touched), else a new one.
    std::vector<CanFrame> take_spent_batch();

    [[nodiscard]] const std::filesystem::path& session_path() const noexcept { return session_path_; }

private:
    struct Outcome;
    using SpentBatches = Shared<std::vector<std::vector<CanFrame>>>;
    LogSessionWriter(Sender<LogWriterMessage> sender, std::filesystem::path session_path, std::thread thread,
                     std::shared_ptr<Outcome> outcome, std::shared_ptr<SpentBatches> spent);
    std::expected<void, std::string> send(LogWriterMessage message);
    // Disconnects the thread and waits for it to end.
    void release();

    Sender<LogWriterMessage> sender_;
    std::filesystem::path session_path_;
    std::thread thread_;
    std::shared_ptr<Outcome> outcome_;
    std::shared_ptr<SpentBatches> spent_;
};

// Frame sink of session copies: sends while no error is kept and the writer
// has not failed, keeps the first error.
void forward_frames_to_writer(std::optional<std::string>& first_error, LogSessionWriter& writer,
                              std::vector<CanFrame> frames);

// Sum of the sizes of all files below the folder (links counted by their own
// size and not followed); unreadable entries count 0; wraps on overflow.
std::uint64_t directory_size_bytes(const std::filesystem::path& folder);

}  // namespace narvo
