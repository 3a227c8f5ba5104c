#pragma once

// Layout metrics of the views, read from config/ui_layout.json in the
// program's config folder (never written).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "views/ai/prompt_metrics.hpp"
#include "views/signal_graph/metrics.hpp"
#include "widgets/metrics.hpp"

namespace narvo {

struct TopPanelUiMetrics {
    float preview_width = 860.0f;
    float top_panel_height = 48.0f;
    float workspace_bar_height = 24.0f;
    float group_gap = 8.0f;
    float button_width = 28.0f;
    float button_height = 26.0f;
    float workspace_button_width = 120.0f;
    float workspace_button_height = 20.0f;
    float corner_radius = 3.0f;
    std::uint8_t panel_fill_gray = 32;
    std::uint8_t border_gray = 85;
    float label_font_size = 11.5f;
    friend bool operator==(const TopPanelUiMetrics&, const TopPanelUiMetrics&) = default;
};

struct UiTuningConfig {
    GraphUiMetrics graph;
    AiPromptMetrics ai_prompt;
    ViewUiMetrics signal_tree = ViewUiMetrics::signal_tree_defaults();
    ViewUiMetrics log_monitor = ViewUiMetrics::log_monitor_defaults();
    ViewUiMetrics transmit = ViewUiMetrics::transmit_defaults();
    ViewUiMetrics script = ViewUiMetrics::script_defaults();
    ViewUiMetrics app_builder = ViewUiMetrics::app_builder_defaults();
    TopPanelUiMetrics top_panel;
    friend bool operator==(const UiTuningConfig&, const UiTuningConfig&) = default;
};

// The file's name inside the program's config folder.
inline constexpr std::string_view kUiTuningFile = "config/ui_layout.json";
// A longer file is not read (it holds a few hundred numbers at most).
inline constexpr std::size_t kUiTuningFileMaxBytes = 1 << 20;

// One key of the file, with the range its value must lie in. Lengths, font
// sizes and fractions are floats; grays and colour channels 0 to 255; counts
// non-negative integers; flags true or false.
enum class UiTuningValueKind : std::uint8_t { Float, Gray, Count, Flag };
struct UiTuningKey {
    std::string_view section;
    std::string_view key;
    UiTuningValueKind kind;
    double min;
    double max;
};

// Every key of every section, sections in declared order, keys in declared order.
std::span<const UiTuningKey> ui_tuning_keys();
// The value of a key in a record, as a number (a flag as 0 or 1); none for an unknown key.
std::optional<double> ui_tuning_value(const UiTuningConfig& config, std::string_view section, std::string_view key);

// Reads config/ui_layout.json from the program's config folder (never from the
// current folder); without a config folder, or without the file, the defaults.
UiTuningConfig load_ui_tuning_config();
// The same for a given file path. A file that is missing, not a regular file,
// larger than kUiTuningFileMaxBytes or unreadable gives the defaults, silently.
UiTuningConfig load_ui_tuning_config_from(const std::filesystem::path& path);
// The same for a text. A text that is not valid UTF-8, does not parse as one
// JSON value, repeats a key in one object or is not an object or array at the
// top gives the defaults of every section. Otherwise each value is taken on
// its own: one of the wrong JSON type or outside its key's range is replaced by
// the key's default (a section of the wrong type, or an array with more values
// than its record has keys, by the section's default) and the rest applies.
UiTuningConfig parse_ui_tuning_config(std::string_view text);

}  // namespace narvo
