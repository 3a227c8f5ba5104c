#pragma once

// The DBC/Bus popup: one row per bus with its alias, its DBC file and the
// "Open" and "Clear" actions, and the "Add Bus:" row with the button that
// opens the DBC editor. The drawing returns the
// user's requests; the window applies them.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "can/bus_number.hpp"
#include "dbc/bus_catalogue.hpp"
#include "hardware/config.hpp"

namespace narvo {

// The buses the popup lists: detected, manually added, those with a DBC and
// those a hardware input is configured on (so a bus gets its DBC and alias
// before its first frame), ascending without repeats; [1] when there are none.
std::vector<BusNumber> dbc_popup_buses(const std::unordered_set<BusNumber>& detected, const std::set<BusNumber>& added,
                                       const DbcDatabaseMap& with_dbc, const std::vector<HardwareChannelConfig>& inputs);

// A typed alias: trimmed; empty removes the bus's alias. Every input on the bus takes the trimmed text as its name.
void set_bus_alias(BusCatalogue& buses, std::vector<HardwareChannelConfig>& inputs, BusNumber bus, std::string_view typed);

// "Clear" after the bus's DBC and metadata are removed: without an input on the
// bus, its alias and its manual entry go too.
void forget_bus_unless_used(BusNumber bus, BusCatalogue& buses, std::set<BusNumber>& added,
                            const std::vector<HardwareChannelConfig>& inputs);

// "Add": adds the field's bus and moves the field on by one, within 1..32.
void add_manual_bus(std::set<BusNumber>& added, BusNumber& bus_to_add);

struct DbcPopupRow {
    BusNumber bus = 1;
    std::string alias;
    std::string file;  // the DBC's file name, or "None"
};

// The "Add Bus:" field's value: the first bus from `bus` up to 32 that has no
// row yet, so "Add" always adds a row; `bus` when every one has.
BusNumber first_unlisted_bus(const std::vector<DbcPopupRow>& rows, BusNumber bus);

struct DbcPopupRequests {
    std::optional<BusNumber> open_dbc;  // choose a file for this bus
    std::optional<BusNumber> clear;
    std::optional<std::pair<BusNumber, std::string>> alias;  // bus, text as typed
    bool add_bus = false;
    bool open_editor = false;  // "DBC Editor"
};

// The name of the popup's window.
inline constexpr const char* kDbcBusPopupWindow = "##dbc_bus_popup";

struct DbcPopupRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Draws the popup below the anchor (drawing code). `bus_to_add` is the "Add Bus:" field.
void draw_dbc_bus_popup(const DbcPopupRect& anchor, const std::vector<DbcPopupRow>& rows, BusNumber& bus_to_add,
                        DbcPopupRequests& out);

}  // namespace narvo
