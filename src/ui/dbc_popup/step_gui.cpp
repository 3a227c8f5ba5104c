#include "ui/dbc_popup/step.hpp"

namespace narvo {

std::optional<BusNumber> dbc_popup_step(const DbcPopupContext& context) {
    TopPanelState& top = context.top;
    if (!top.dbc_popup_open || !top.dbc_button_rect) return std::nullopt;
    const ScreenRect& button = *top.dbc_button_rect;
    DbcPopupRequests requests;
    draw_dbc_bus_popup(DbcPopupRect{button.x0, button.y0, button.x1, button.y1}, dbc_popup_rows(top, context.buses),
                       top.bus_to_add, requests);
    return apply_dbc_popup_edits(context, requests);
}

}  // namespace narvo
