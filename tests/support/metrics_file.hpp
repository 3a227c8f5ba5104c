#pragma once

// A layout metrics file written by a test and read back the way the window
// reads config/ui_layout.json.

#include <filesystem>
#include <fstream>
#include <string_view>

#include "app/ui_tuning.hpp"
#include "support/log_test_support.hpp"

namespace narvo::test {

// Writes `text` into a folder of the test's own, named `folder`, under the
// system temp folder, reads it as the window's metrics file and removes the folder.
inline UiTuningConfig read_metrics_file(std::string_view folder, std::string_view text) {
    const testing::TempDir own;
    const std::filesystem::path dir = own.path() / folder;
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "ui_layout.json";
    std::ofstream(file) << text;
    return load_ui_tuning_config_from(file);
}

}  // namespace narvo::test
