#pragma once

// The DBC/Bus popup in the window's frame: its rows taken from the bus
// catalogue, the popup drawn below the top panel's DBC button, and its edits
// carried out. Choosing a DBC file is left to the window's file dialog.

#include <optional>
#include <unordered_set>
#include <vector>

#include "dbc/bus_catalogue.hpp"
#include "hardware/config.hpp"
#include "ui/dbc_popup/bus_popup.hpp"
#include "ui/top_panel/state.hpp"

namespace narvo {

struct DbcPopupContext {
    TopPanelState& top;  // whether the popup is shown, its button, the added buses, the "Add Bus:" field
    const std::unordered_set<BusNumber>& seen_buses;  // the buses of the frames on show: a loaded log's or live ones
    BusCatalogue& buses;
    std::vector<HardwareChannelConfig>& inputs;  // take a typed alias as their name
    bool& dbc_editor_open;
};

std::vector<DbcPopupRow> dbc_popup_rows(const DbcPopupContext& context);

// Aliases, added buses, cleared DBCs, the editor opened, the popup closed.
// Returns the bus whose DBC file the user wants to choose.
std::optional<BusNumber> apply_dbc_popup_edits(const DbcPopupContext& context, const DbcPopupRequests& requests);

// Drawing code: shows the popup while it is open and applies its edits.
// Returns the bus whose DBC file the user wants to choose.
std::optional<BusNumber> dbc_popup_step(const DbcPopupContext& context);

}  // namespace narvo
