#pragma once

// The top panel as the window draws it: what it is given each frame and the
// requests that the user's clicks leave for the window to carry out.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/top_panel/model.hpp"
#include "update/status.hpp"

namespace narvo {

struct ScreenRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool contains(float x, float y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// One View button: a tab kind's icon and name, whether a separator comes
// before it, which workspace positions hold the kind, and whether the active one does.
struct ViewButton {
    std::string icon;
    std::string hover;
    bool separator_before = false;
    std::vector<std::size_t> positions;
    bool held_in_active = false;
};

// One row of the bus-load popup.
struct BusLoadRow {
    BusNumber bus = 0;
    BusFrameCounts counts;
    std::optional<double> load_percent;  // none: "-"
};

struct TopPanelInputs {
    float spacing = 6.0f;
    bool measuring = false;
    bool file_operation_running = false;
    bool calibration_connected = false;
    std::vector<HardwareChannelConfig> const* inputs = nullptr;
    ArmedItems armed;
    std::optional<double> measurement_seconds;
    std::optional<std::string> recording_failure;  // while measuring
    std::optional<FileProgress> progress;
    bool follow_latest = true;
    bool hardware_window_open = false;
    bool dbc_popup_open = false;
    std::vector<ViewButton> view_buttons;  // the View menu, in order
    // The Recent Projects menu, made only while it is shown (finding the
    // bundled sample looks at the file system).
    std::function<RecentMenu()> recent;
    // status area
    std::string dbc_label;
    FrameTotals totals;
    std::vector<BusLoadRow> bus_rows;  // ascending by bus
    // information button and bell
    UpdateStatus const* update_status = nullptr;
    std::vector<ConsoleEntry> const* console = nullptr;
    std::uint64_t seen_console_lines = 0;
};

struct TopPanelRequests {
    bool new_project = false;
    bool save_project_as = false;
    bool open_project = false;
    std::optional<std::string> load_project;  // a recent entry or the sample
    bool toggle_hardware_window = false;
    bool toggle_dbc_popup = false;
    bool start_measurement = false;
    bool stop_measurement = false;
    std::optional<std::size_t> open_view;  // the View button clicked, by its place in view_buttons
    std::optional<bool> follow_latest;
    bool acknowledge_console = false;  // the bell was clicked
    bool download_update = false;      // or open the store link
    bool check_again = false;
    bool install_update = false;
    std::optional<std::string> open_url;
    std::optional<ScreenRect> hardware_button_rect;
    std::optional<ScreenRect> dbc_button_rect;
    std::optional<ScreenRect> measurement_button_rect;
    bool repaint_soon = false;  // a measurement or file operation runs: draw again in 80 ms
    bool repaint_update = false;  // the update section animates: draw again in 100 ms
};

// The web manual the help row opens.
inline constexpr std::string_view kWebManualUrl = "https://docs.narvo.app/docs/";

// Draws the panel across the given width from (x, y) and returns the height it took
// (its groups wrap onto further lines when the window is narrow). Drawing code.
float draw_top_panel(float x, float y, float width, const TopPanelInputs& in, TopPanelRequests& out);

}  // namespace narvo
