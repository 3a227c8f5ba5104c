#pragma once

// For tests that drive the window record without a display: waits that apply
// a worker's messages as the window does once per frame, and a measurement
// input that needs no device.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/analyzer_app.hpp"
#include "views/log_monitor/disk_log.hpp"
#include "app/log_loading.hpp"
#include "support/null_window.hpp"

namespace narvo::test {

// True when a load started through the window's load path is in before `limit`.
inline bool settle_log_load(AnalyzerApp& app, std::chrono::seconds limit = std::chrono::seconds(30)) {
    NullWindow window;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (app.log_loading.receiver && std::chrono::steady_clock::now() < give_up) {
        apply_log_loader_messages(app, window);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return !app.log_loading.receiver.has_value();
}

// True when the disk-backed window being read is in before `limit`.
inline bool settle_disk_window(AnalyzerApp& app, std::chrono::seconds limit = std::chrono::seconds(20)) {
    NullWindow window;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (app.disk_log.receiver && std::chrono::steady_clock::now() < give_up) {
        apply_disk_window_reply(app.disk_log_context());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return !app.disk_log.receiver.has_value();
}

// One simulator input on bus 1, no device discovery, the live log under `temp_folder`.
inline void use_one_simulated_input(AnalyzerApp& app, const std::filesystem::path& temp_folder) {
    app.measurement->set_device_discovery(
        [](HardwareType) { return std::expected<std::vector<DiscoveredDevice>, std::string>(std::vector<DiscoveredDevice>{}); });
    app.log_storage_settings.temp_directory = temp_folder.string();
    HardwareChannelConfig input;
    input.logical_bus = 1;
    app.hardware_channels = {input};
}

}  // namespace narvo::test
