#pragma once

// The state of one command-line session without a window: the frames and
// files loaded, its bus catalogue (one DBC per bus), the settings of the one hardware input a
// session can open, and its running measurement. Lives on the thread that runs
// the command; no other thread touches it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "can/frame.hpp"
#include "dbc/bus_catalogue.hpp"
#include "hardware/backend.hpp"
#include "hardware/config.hpp"
#include "measure/frame_list.hpp"
#include "project/config.hpp"

namespace narvo {

// A running measurement keeps at most this many frames in the session: the
// oldest are dropped (and counted) so that a long capture between two REPL
// lines cannot exhaust memory.
inline constexpr std::size_t kCliCaptureFrameLimit = 1'000'000;

struct CliSession {
    FrameList frames;
    std::optional<std::filesystem::path> log_path;
    std::optional<std::filesystem::path> project_path;
    // The project file as pjt-load read it: a save writes it with the
    // session's logs, DBCs and hardware settings in place of its own.
    std::optional<ProjectConfig> loaded_project;
    BusCatalogue buses;

    HardwareType hardware_type = HardwareType::Simulator;
    CanProtocol protocol = CanProtocol::Can20;
    std::uint32_t channel = 1;
    std::uint32_t bitrate = 500000;
    std::uint32_t data_baudrate = 2000000;
    std::string port;
    std::uint32_t usb_serial_baudrate = 921600;
    std::uint32_t usb_timeout_ms = 100;
    std::string socketcan_interface = "can0";

    std::unique_ptr<CanBackend> backend;
    std::optional<FrameReceiver> capture_rx;
    std::optional<std::chrono::steady_clock::time_point> started_at;
    bool running = false;
    // Frames taken from the running measurement, and those of them dropped
    // again under `frame_limit` (the oldest of the list go first).
    std::uint64_t captured_frames = 0;
    std::uint64_t dropped_frames = 0;
    std::size_t frame_limit = kCliCaptureFrameLimit;

    CliSession() = default;
    CliSession(const CliSession&) = delete;
    CliSession& operator=(const CliSession&) = delete;
    CliSession(CliSession&&) = default;
    CliSession& operator=(CliSession&&) = default;
    // Closes a back end that is still open.
    ~CliSession();
};

// The microseconds from `start` to now, 0 if the clock stands before it.
std::uint64_t micros_since(std::chrono::steady_clock::time_point start);

}  // namespace narvo
