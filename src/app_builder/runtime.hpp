#pragma once

// Driving an App Builder app: timers and the request queue, received frames,
// and carrying out a run's outcome through the host that owns the
// measurement, the transmitter, the scripts and the console (the window or a
// test). Safe Preview refuses a flow that asks for any external action.

#include "app_builder/document.hpp"
#include "app_builder/run.hpp"
#include "base/console_line.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace narvo {

class GuiAppHost {
public:
    virtual ~GuiAppHost() = default;
    // A copy of the script engine's system variables, taken under its lock.
    virtual SystemVariableValues system_variables() = 0;
    virtual const DbcDatabaseMap& dbcs() = 0;
    virtual void start_measurement() = 0;
    virtual void stop_measurement() = 0;
    // Hands one frame to the transmitter for sending once.
    virtual void transmit(CanFrame frame) = 0;
    // Arms the first script of that exact name; false when there is none.
    virtual bool run_script(std::string_view name) = 0;
    virtual void console(ConsoleLevel level, std::string text) = 0;
    // Writes the document as a package file; the error names the file.
    virtual std::expected<void, std::string> save_package(const std::string& path, const GuiAppWorkspaceState& document) = 0;
    // Reads the document of a package file; the error names the file.
    virtual std::expected<GuiAppWorkspaceState, std::string> open_package(const std::string& path) = 0;
};

using GuiClock = std::chrono::steady_clock;

// At most `kGuiConsoleLinesPerSecond` App Builder lines a second reach the
// console; the rest are counted and named in one line a second.
inline constexpr std::size_t kGuiConsoleLinesPerSecond = 20;

class GuiConsoleThrottle {
public:
    // Whether a line may be written now; the line that reports held lines is written through `host`.
    bool admit(GuiAppHost& host, GuiClock::time_point now);

private:
    GuiClock::time_point window_start_{};
    std::size_t written_ = 0;
    std::size_t held_ = 0;
};

// Where received frames come from: the measurement's poll and its drain at
// stop run inside the measurement, which must not be started or stopped from
// within; the effects wait until it returns.
enum class GuiFrameIntake : std::uint8_t { Direct, Poll, StopDrain };

// Per-app state of the drivers kept beside the document.
struct GuiAppDriver {
    // The clock the timers read (the monotonic clock; a test sets its own).
    std::function<GuiClock::time_point()> clock = [] { return GuiClock::now(); };
    GuiLatestFrames latest_frames;
    GuiConsoleThrottle console_throttle;
    GuiFrameIntake intake = GuiFrameIntake::Direct;
    // Measurement starts (true) and stops (false) raised during a poll, in order.
    std::vector<bool> deferred_measurement;
    // Effects waiting for the user's consent, oldest first (at most
    // `kGuiHeldEffectLimit`; those beyond are counted), and whether the
    // window's prompt for them is up.
    std::vector<GuiRuntimeEffect> held_effects;
    std::size_t held_beyond_limit = 0;
    bool consent_asked = false;
};

inline constexpr std::size_t kGuiHeldEffectLimit = 256;

// Carries out the measurement starts and stops raised while the measurement
// polled, in order; call once it has returned.
void run_deferred_gui_measurement(GuiAppDriver& driver, GuiAppHost& host);

// Queues a Timer request for each running, enabled Timer block that is due
// (period at least 50 ms; first due one period after it is first seen).
void step_gui_app_timers(GuiAppWorkspaceState& document, GuiClock::time_point now);

// The blocks a received frame starts, from the frame-trigger index: those of
// its bus, then those of any bus. None outside preview, and none for frames
// this program sent or error frames.
struct GuiFrameStarts {
    std::span<const std::uint64_t> on_its_bus;
    std::span<const std::uint64_t> on_any_bus;
    [[nodiscard]] bool empty() const noexcept { return on_its_bus.empty() && on_any_bus.empty(); }
};
GuiFrameStarts gui_app_frame_starts(const GuiAppWorkspaceState& document, const CanFrame& frame);

// Takes one frame into the newest-frame table, then runs and applies the
// chains it starts. A frame that starts nothing costs two look-ups and no
// allocation once its message has been seen.
void trigger_gui_app_frame(GuiAppWorkspaceState& document, GuiAppDriver& driver, GuiAppHost& host, const CanFrame& frame);

// Handles every queued request in order. After an opened package, the
// requests queued behind it in the same pass are dropped.
void process_gui_app_requests(GuiAppWorkspaceState& document, GuiAppDriver& driver, GuiAppHost& host);

// Logs the run's messages; then, unless Safe Preview refuses the flow, stores
// its Variable values and carries out its effects in order. While the app
// awaits the user's consent, the effects that open hardware or transmit are
// held in the driver instead; once it is refused they are dropped. Each is
// named in the event log.
void apply_gui_run_outcome(GuiAppWorkspaceState& document, GuiAppDriver& driver, GuiAppHost& host, GuiRunOutcome outcome);

// The user's answer to the prompt for the held effects. Allow gives consent
// and carries them out in order; Cancel refuses it and drops them, named in
// one console line.
void answer_gui_hardware_consent(GuiAppWorkspaceState& document, GuiAppDriver& driver, GuiAppHost& host, bool allow);

// Clears what a run leaves: Variable values, timers, requests and the event log.
void reset_gui_app_runtime(GuiAppWorkspaceState& document);

}  // namespace narvo
