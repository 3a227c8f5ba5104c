/*
 * Draws the DBC bus pop-up from its button's rectangle while it is open, collecting requests
 * during drawing and applying them afterwards; with the pop-up closed or the rectangle unknown, it
 * does nothing.
 */
#include "ui/dbc_popup/step.hpp"

namespace narvo {

std::optional<BusNumber> dbc_popup_step(const DbcPopupContext& context) {
    TopPanelState& top = context.top;
    if (!top.dbc_popup_open || !top.dbc_button_rect) return std::nullopt;
    const ScreenRect& button = *top.dbc_button_rect;
    DbcPopupRequests requests;
    const std::vector<DbcPopupRow> rows = dbc_popup_rows(context);
    top.bus_to_add = first_unlisted_bus(rows, top.bus_to_add);
    draw_dbc_bus_popup(DbcPopupRect{button.x0, button.y0, button.x1, button.y1}, rows, top.bus_to_add, requests);
    return apply_dbc_popup_edits(context, requests);
}

}  // namespace narvo
