#pragma once

#include <atomic>
#include <expected>
#include <string>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "hardware/backend.hpp"
#include "base/thread_start.hpp"

namespace narvo {

// The frames a simulator replays, pass after pass, each pass from the first
// frame. The replay reads a pass a few frames at a time, so a source may
// stream a log far larger than memory.
class ReplayFrames {
public:
    virtual ~ReplayFrames() = default;
    // The next pass starts from the first frame.
    virtual void rewind() = 0;
    // The next frames of the pass, in order, into `out` (emptied first; it may
    // stay empty); false once the pass is over. An error ends the replay.
    virtual std::expected<bool, std::string> next(std::vector<CanFrame>& out) = 0;
};

// A list of frames held in memory, as a replay source.
std::shared_ptr<ReplayFrames> replay_of_frames(std::vector<CanFrame> frames);

// Built-in simulated bus: replays its frames in a loop, every one as a
// received frame, from the moment the recording starts; or generates a
// counter frame every 10 ms from its opening when it has none.
class SimulatorBackend final : public CanBackend {
public:
    explicit SimulatorBackend(std::vector<CanFrame> frames = {});
    // Replays `frames` (none: the counter generator).
    explicit SimulatorBackend(std::shared_ptr<ReplayFrames> frames);
    ~SimulatorBackend() override;
    SimulatorBackend(const SimulatorBackend&) = delete;
    SimulatorBackend& operator=(const SimulatorBackend&) = delete;

    [[nodiscard]] std::string_view name() const override { return "Simulator"; }
    std::expected<void, std::string> open(FrameSender frames) override;
    // Accepts and discards the frame, open or not.
    std::expected<void, std::string> transmit(const CanFrame& frame) override;
    void close() override;
    // False also once the replay ended because its frames could not be read.
    [[nodiscard]] bool is_active() const override;
    // Why the replay ended by itself: its frames could not be read.
    [[nodiscard]] std::optional<std::string> end_reason() const override;
    // Lets the replay's first pass begin.
    void recording_started() override;

private:
    // Why the generator thread ended by itself, set by that thread.
    struct Ended {
        std::mutex mutex;
        std::optional<std::string> reason;
    };

    std::shared_ptr<ReplayFrames> frames_;
    std::shared_ptr<std::atomic<bool>> recording_;  // set once the recording takes frames
    std::shared_ptr<Ended> ended_ = std::make_shared<Ended>();
    WorkerThread thread_;
    bool active_ = false;
};

// The n-th frame of the counter generator (n counts from 0): identifier 0x100
// on bus 1, eight bytes whose first one runs 0..254 and wraps.
CanFrame simulator_counter_frame(std::uint64_t n);

// Body of the simulator's generator thread (the counter generator without
// `frames`); a replay waits for `recording` to be set before its first frame.
// Ends when `stop` is set, the receiving end of `sender` is gone or the
// replay's frames cannot be read; returns why in that last case.
std::optional<std::string> run_simulator(FrameSender sender, std::shared_ptr<ReplayFrames> frames, std::shared_ptr<std::atomic<bool>> recording,
                   std::shared_ptr<std::atomic<bool>> stop);

}  // namespace narvo
