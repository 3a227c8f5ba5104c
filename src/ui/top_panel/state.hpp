#pragma once

// What the window keeps for the top panel and the windows it opens: the
// hardware and DBC/Bus popups with the buses the popup lists, the updater's
// status and the acknowledged console lines.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/channel.hpp"
#include "can/bus_number.hpp"
#include "ui/hardware_inputs/bit_timing_editor.hpp"
#include "ui/hardware_inputs/discovery.hpp"
#include "ui/top_panel/panel.hpp"
#include "update/service.hpp"
#include "update/status.hpp"

namespace narvo {

// The frames on show that a simulator input on each bus replays, as the
// Hardware Inputs window last counted them, and which list it counted.
struct SimulatorReplayCounts {
    const void* head = nullptr;  // the list's head_address()
    std::size_t size = 0;
    std::uint64_t total = 0;  // the frame store's total frames
    std::map<BusNumber, std::size_t> frames;
};

struct TopPanelState {
    float panel_height = 0.0f;  // as last drawn; the workspaces bar starts below it
    bool follow_latest = true;
    std::optional<std::chrono::steady_clock::time_point> measurement_started_at;
    bool new_project_confirmation_open = false;

    // Hardware Inputs window
    bool hardware_window_open = false;
    std::optional<ScreenRect> hardware_button_rect;
    HardwareDiscoveryState discovery;
    BitTimingEditorState bit_timing;
    SimulatorReplayCounts simulator_replay;

    // DBC/Bus popup: the buses added by hand or by the inputs of a measurement, and its "Add Bus:" field
    bool dbc_popup_open = false;
    std::optional<ScreenRect> dbc_button_rect;
    std::optional<ScreenRect> measurement_button_rect;  // for the window tests
    std::set<BusNumber> added_buses;
    // A left press that closed a popup: until its release it reaches nothing else.
    bool popup_press_held = false;
    BusNumber bus_to_add = 1;

    // Updater
    UpdateStatus update_status = update_status::Idle{};
    std::optional<Receiver<UpdateEvent>> update_channel;
    UpdateService update_service;
};

}  // namespace narvo
