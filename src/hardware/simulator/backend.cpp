#include "hardware/simulator/backend.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/saturating.hpp"
#include "base/thread_start.hpp"

namespace narvo {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kMaxSleepStep = std::chrono::milliseconds(10);
// A replay cycle never takes less wall time than this, so a list whose frames
// all share one timestamp cannot spin or flood the capture side.
constexpr auto kMinimumCycleTime = std::chrono::milliseconds(1);

// Sleeps until `deadline` in steps of at most 10 ms; false when stopped first.
bool sleep_until_or_stopped(Clock::time_point deadline, const std::atomic<bool>& stop) {
    while (true) {
        if (stop.load()) return false;
        const auto now = Clock::now();
        if (now >= deadline) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, kMaxSleepStep));
    }
}

void run_counter(const FrameSender& sender, const std::atomic<bool>& stop) {
    for (std::uint64_t n = 0;; ++n) {
        if (stop.load()) return;
        if (!sender.send(simulator_counter_frame(n))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Waits in steps of 1 ms until `flag` is set; false when stopped first.
bool wait_until_set_or_stopped(const std::atomic<bool>& flag, const std::atomic<bool>& stop) {
    while (!flag.load()) {
        if (stop.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Frames a list in memory hands the replay at a time.
constexpr std::size_t kReplayBatchFrames = 4096;

class FrameVectorReplay final : public ReplayFrames {
public:
    explicit FrameVectorReplay(std::vector<CanFrame> frames) : frames_(std::move(frames)) {}
    void rewind() override { next_ = 0; }
    std::expected<bool, std::string> next(std::vector<CanFrame>& out) override {
        out.clear();
        if (next_ == frames_.size()) return false;
        const std::size_t end = std::min(frames_.size(), next_ + kReplayBatchFrames);
        out.assign(frames_.begin() + static_cast<std::ptrdiff_t>(next_), frames_.begin() + static_cast<std::ptrdiff_t>(end));
        next_ = end;
        return true;
    }

private:
    std::vector<CanFrame> frames_;
    std::size_t next_ = 0;
};

// The first and the last frame of the pass replayed: each frame is due its
// distance from the first, and a cycle lasts from the first to the last.
struct ReplayClock {
    std::optional<std::uint64_t> first;
    std::uint64_t last = 0;
};

// Returns why the frames could not be read, when that ended it.
std::optional<std::string> run_replay(const FrameSender& sender, ReplayFrames& frames, const std::atomic<bool>& recording,
                                      const std::atomic<bool>& stop) {
    if (!wait_until_set_or_stopped(recording, stop)) return std::nullopt;
    // The cycle never takes less wall time than the minimum, so the
    // timestamps rise by at least that much per cycle too: the replayed
    // clock keeps pace with the wall clock the frames arrive by.
    constexpr auto kMinimumCycleUs = static_cast<std::uint64_t>(std::chrono::microseconds(kMinimumCycleTime).count());
    ReplayClock clock;
    std::uint64_t cycle_offset = 0;
    std::vector<CanFrame> batch;
    frames.rewind();
    while (true) {
        const auto cycle_start = Clock::now();
        while (true) {
            auto more = frames.next(batch);
            if (!more) return fmt::format("reading the frames to replay failed: {}", more.error());
            if (!*more) break;
            for (CanFrame& frame : batch) {
                if (stop.load()) return std::nullopt;
                if (!clock.first) clock.first = frame.timestamp_us;
                clock.last = frame.timestamp_us;
                const std::uint64_t due = frame.timestamp_us > *clock.first ? frame.timestamp_us - *clock.first : 0;
                const auto due_at = cycle_start + std::chrono::microseconds(due);
                if (Clock::now() < due_at && !sleep_until_or_stopped(due_at, stop)) return std::nullopt;
                // A replayed frame is one the simulated bus delivers: it arrives as
                // received, whatever its direction was when it was recorded.
                frame.timestamp_us = saturating_add(due, cycle_offset);
                frame.is_rx = true;
                if (!sender.send(std::move(frame))) return std::nullopt;
            }
        }
        if (!clock.first) return std::nullopt;  // a pass without a frame: nothing to replay
        const std::uint64_t cycle_length = std::max(clock.last > *clock.first ? clock.last - *clock.first : 0, kMinimumCycleUs);
        cycle_offset = saturating_add(cycle_offset, cycle_length);
        frames.rewind();
        if (!sleep_until_or_stopped(cycle_start + kMinimumCycleTime, stop)) return std::nullopt;
    }
}

}  // namespace

CanFrame simulator_counter_frame(std::uint64_t n) {
    static constexpr std::uint8_t kTail[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    CanFrame frame;
    frame.id = 0x100;
    frame.bus = 1;
    frame.dlc = 8;
    auto& bytes = frame.payload.inline_bytes();
    bytes[0] = static_cast<std::uint8_t>(n % 255);
    std::copy(std::begin(kTail), std::end(kTail), bytes.begin() + 1);
    return frame;
}

std::shared_ptr<ReplayFrames> replay_of_frames(std::vector<CanFrame> frames) {
    return std::make_shared<FrameVectorReplay>(std::move(frames));
}

std::optional<std::string> run_simulator(FrameSender sender, std::shared_ptr<ReplayFrames> frames,
                                         std::shared_ptr<std::atomic<bool>> recording, std::shared_ptr<std::atomic<bool>> stop) {
    if (!frames) {
        run_counter(sender, *stop);
        return std::nullopt;
    }
    return run_replay(sender, *frames, *recording, *stop);
}

SimulatorBackend::SimulatorBackend(std::vector<CanFrame> frames)
    : frames_(frames.empty() ? nullptr : replay_of_frames(std::move(frames))) {}

SimulatorBackend::SimulatorBackend(std::shared_ptr<ReplayFrames> frames) : frames_(std::move(frames)) {}

SimulatorBackend::~SimulatorBackend() { close(); }

std::expected<void, std::string> SimulatorBackend::open(FrameSender frames) {
    // A generator still running from an earlier open is stopped first, so
    // there is never more than one.
    close();
    recording_ = std::make_shared<std::atomic<bool>>(false);
    ended_ = std::make_shared<Ended>();
    auto stop = WorkerThread::new_stop_flag();
    auto thread = WorkerThread::start("the simulator thread", stop,
                               [sender = std::move(frames), replay = frames_, recording = recording_, ended = ended_, stop]() mutable {
                                   auto reason = run_simulator(std::move(sender), std::move(replay), std::move(recording), std::move(stop));
                                   std::lock_guard lock(ended->mutex);
                                   ended->reason = std::move(reason);
                               });
    if (!thread) return std::unexpected(thread.error());
    thread_ = std::move(*thread);
    active_ = true;
    return {};
}

std::expected<void, std::string> SimulatorBackend::transmit(const CanFrame&) { return {}; }

void SimulatorBackend::recording_started() {
    if (recording_) recording_->store(true);
}

bool SimulatorBackend::is_active() const { return active_ && !end_reason(); }

std::optional<std::string> SimulatorBackend::end_reason() const {
    std::lock_guard lock(ended_->mutex);
    return ended_->reason;
}

void SimulatorBackend::close() {
    active_ = false;
    thread_.stop();
    std::lock_guard lock(ended_->mutex);
    ended_->reason.reset();
}

}  // namespace narvo
