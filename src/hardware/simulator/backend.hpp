#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "hardware/backend.hpp"
#include "base/thread_start.hpp"

namespace narvo {

// Built-in simulated bus: replays a list of frames in a loop, every one as a
// received frame, from the moment the recording starts; or generates a
// counter frame every 10 ms from its opening when the list is empty.
class SimulatorBackend final : public CanBackend {
public:
    explicit SimulatorBackend(std::vector<CanFrame> frames = {});
    ~SimulatorBackend() override;
    SimulatorBackend(const SimulatorBackend&) = delete;
    SimulatorBackend& operator=(const SimulatorBackend&) = delete;

    [[nodiscard]] std::string_view name() const override { return "Simulator"; }
    std::expected<void, std::string> open(FrameSender frames) override;
    // Accepts and discards the frame, open or not.
    std::expected<void, std::string> transmit(const CanFrame& frame) override;
    void close() override;
    [[nodiscard]] bool is_active() const override { return active_; }
    // Lets the replay's first pass begin.
    void recording_started() override;

private:
    std::vector<CanFrame> frames_;
    std::shared_ptr<std::atomic<bool>> recording_;  // set once the recording takes frames
    WorkerThread thread_;
    bool active_ = false;
};

// The n-th frame of the counter generator (n counts from 0): identifier 0x100
// on bus 1, eight bytes whose first one runs 0..254 and wraps.
CanFrame simulator_counter_frame(std::uint64_t n);

// Body of the simulator's generator thread; a replay waits for `recording`
// to be set before its first frame. Ends when `stop` is set or the receiving
// end of `frames` is gone.
void run_simulator(FrameSender sender, std::vector<CanFrame> frames, std::shared_ptr<std::atomic<bool>> recording,
                   std::shared_ptr<std::atomic<bool>> stop);

}  // namespace narvo
