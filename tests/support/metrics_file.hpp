#pragma once

// A layout metrics file written by a test and read back the way the window
// reads config/ui_layout.json.

#include <filesystem>
#include <fstream>
#include <string_view>

#include "app/ui_tuning.hpp"

namespace narvo::test {

// Writes `text` into the test's own folder `folder` (below the test binary
// folder), reads it as the window's metrics file and removes the folder.
inline UiTuningConfig read_metrics_file(std::string_view folder, std::string_view text) {
    const std::filesystem::path dir = std::filesystem::path(NARVO_TEST_BINARY_DIR) / folder;
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "ui_layout.json";
    std::ofstream(file) << text;
    UiTuningConfig config = load_ui_tuning_config_from(file);
    std::filesystem::remove_all(dir);
    return config;
}

}  // namespace narvo::test
