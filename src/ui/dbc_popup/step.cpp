/*
 * Links the popup to the application's state: one function builds the rows to draw, the other
 * carries out the requests that drawing produced. Edits show up when the rows are next built.
 */
#include "ui/dbc_popup/step.hpp"

namespace narvo {

std::vector<DbcPopupRow> dbc_popup_rows(const DbcPopupContext& context) {
    const BusCatalogue& buses = context.buses;
    std::vector<DbcPopupRow> rows;
    for (const BusNumber bus : dbc_popup_buses(context.seen_buses, context.top.added_buses, buses.databases(), context.inputs)) {
        DbcPopupRow row{bus, {}, "None"};
        if (const std::string* alias = buses.alias(bus)) row.alias = *alias;
        if (const DbcDatabase* db = buses.database(bus); db && !db->path.empty()) {
            // A path without a last component, such as one ending in a slash, yields an empty name
            // and leaves "None".
            const std::string name = db->path.filename().string();
            if (!name.empty()) row.file = name;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<BusNumber> apply_dbc_popup_edits(const DbcPopupContext& context, const DbcPopupRequests& r) {
    TopPanelState& top = context.top;
    if (r.alias) set_bus_alias(context.buses, context.inputs, r.alias->first, r.alias->second);
    // The check must come before the insertion: with nothing known and the field at 3, the set
    // becomes 1 and 3, and the field moves to 4.
    if (r.add_bus) {
        // The row shown while no bus is known stays when another is added.
        if (context.seen_buses.empty() && top.added_buses.empty() && context.buses.databases().empty() && context.inputs.empty()) {
            top.added_buses.insert(1);
        }
        add_manual_bus(top.added_buses, top.bus_to_add);
    }
    // Runs after the alias edit, so a clear in the same frame wins for a bus without an input.
    if (r.clear) {
        context.buses.drop_dbc(*r.clear);
        forget_bus_unless_used(*r.clear, context.buses, top.added_buses, context.inputs);
    }
    if (r.open_editor) {
        context.dbc_editor_open = true;
        top.dbc_popup_open = false;
    }
    return r.open_dbc;
}

}  // namespace narvo
