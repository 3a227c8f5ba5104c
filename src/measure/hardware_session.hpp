#pragma once

// The hardware session of a measurement: the open inputs with their back
// ends and capture threads, and the plumbing that joins the capture threads
// to the window (capture output channel, capture enabled flag, timestamp
// gate, suppressed-event counter, capture clock origin).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.hpp"
#include "base/console_line.hpp"
#include "hardware/backend.hpp"
#include "hardware/config.hpp"
#include "measure/capture_aligner.hpp"
#include "measure/capture_routes.hpp"
#include "measure/frame_list.hpp"
#include "measure/input_validation.hpp"
#include "measure/simulator_replay.hpp"

namespace narvo {

// Frames one input's back end may queue for its capture thread; the back end
// waits while they are queued (the capture thread itself never waits).
inline constexpr std::size_t kInputFrameChannelCapacity = 65'536;
// Frames the capture threads may queue for the window between two of its
// turns; a frame that finds no room is dropped and counted for its input.
inline constexpr std::size_t kCaptureOutputCapacity = 262'144;

// A console line raised by the measurement, for the window to show.
struct MeasurementMessage {
    ConsoleLevel level = ConsoleLevel::Normal;
    std::string text;

    friend bool operator==(const MeasurementMessage&, const MeasurementMessage&) = default;
};

// A back end behind the lock that the measurement, the TX worker and the XCP
// workers share.
struct LockedBackend {
    std::mutex mutex;
    std::unique_ptr<CanBackend> backend;
};

struct OpenInput {
    std::string label;
    std::shared_ptr<LockedBackend> backend;
    std::shared_ptr<CaptureStatistics> statistics;
    BusNumber bus = 1;
    bool stop_reported = false;  // an input that stopped by itself is reported once
    // The input's dropped frames (`statistics->dropped_frames`) when the
    // measurement started, when the console last named them and when the
    // recording's manifest last took them.
    std::uint64_t drops_at_start = 0;
    std::uint64_t drops_reported = 0;
    std::uint64_t drops_logged = 0;
    std::chrono::steady_clock::time_point next_drop_report{};
};

// "{type} {device part} ({name})" or "{type} {device part}".
std::string hardware_input_label(const HardwareChannelConfig& input);
// Copies of the inputs whose `enabled` is set, in list order.
std::vector<HardwareChannelConfig> enabled_input_configs(std::span<const HardwareChannelConfig> inputs);

// Copies of the inputs of one logical bus, or of all inputs without a bus.
std::vector<HardwareChannelConfig> input_configs_for_bus(std::span<const HardwareChannelConfig> inputs,
                                                         std::optional<BusNumber> bus);

class HardwareSession {
public:
    HardwareSession() = default;
    HardwareSession(const HardwareSession&) = delete;
    HardwareSession& operator=(const HardwareSession&) = delete;
    ~HardwareSession() { release(); }

    // Opens the enabled inputs (all, or those of one bus): validates them,
    // binds them to attached devices, creates the plumbing when none is open,
    // opens every back end (closing them all again when one fails) and only
    // then starts one capture thread per input. A Simulator input replays the
    // received frames of its own bus of `simulator_source` (error frames
    // left out) once the recording starts, and says so on the console.
    std::expected<void, std::string> start_hardware_inputs(std::span<const HardwareChannelConfig> inputs,
                                                           std::optional<BusNumber> single_bus,
                                                           const DeviceDiscovery& discover,
                                                           const ShownLog& simulator_source,
                                                           std::vector<MeasurementMessage>& messages);
    // The recording takes frames from now on: every open back end is told,
    // so that a simulator's replay begins.
    void recording_started();
    // Disables capture, closes every back end, drops the plumbing and joins
    // the capture threads. Harmless on a closed session.
    void release();

    [[nodiscard]] bool is_open() const noexcept { return !inputs_.empty(); }
    [[nodiscard]] std::vector<OpenInput>& inputs() noexcept { return inputs_; }
    [[nodiscard]] Receiver<CanFrame>* capture_output() noexcept { return capture_output_.valid() ? &capture_output_ : nullptr; }
    [[nodiscard]] const std::shared_ptr<std::atomic<std::uint64_t>>& timestamp_gate() const noexcept { return timestamp_gate_; }
    [[nodiscard]] const std::shared_ptr<std::atomic<std::uint64_t>>& suppressed_events() const noexcept { return suppressed_events_; }
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> clock_origin() const noexcept { return clock_origin_; }
    [[nodiscard]] const std::set<BusNumber>& known_buses() const noexcept { return known_buses_; }
    void clear_known_buses() { known_buses_.clear(); }
    [[nodiscard]] const BusAliasMap& bus_aliases() const noexcept { return bus_aliases_; }
    // The routes every capture thread of this session hands its frames to;
    // they outlive a release and a reopening of the inputs.
    [[nodiscard]] const std::shared_ptr<CaptureRoutes>& capture_routes() const noexcept { return capture_routes_; }

private:
    std::expected<void, std::string> open_backends_and_start_capture(std::vector<HardwareChannelConfig> inputs,
                                                                     const ShownLog& simulator_source,
                                                                     std::vector<MeasurementMessage>& messages);

    std::vector<OpenInput> inputs_;
    std::vector<std::thread> capture_threads_;
    std::optional<Sender<CanFrame>> capture_sender_;
    Receiver<CanFrame> capture_output_;
    std::shared_ptr<std::atomic<bool>> capture_enabled_;
    std::shared_ptr<std::atomic<std::uint64_t>> timestamp_gate_;
    std::shared_ptr<std::atomic<std::uint64_t>> suppressed_events_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::optional<std::chrono::steady_clock::time_point> clock_origin_;
    std::set<BusNumber> known_buses_;
    BusAliasMap bus_aliases_;
    std::shared_ptr<CaptureRoutes> capture_routes_ = std::make_shared<CaptureRoutes>();
};

}  // namespace narvo
