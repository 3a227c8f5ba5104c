/*
 * Computes the available pane's width and rewrites pending tune texts when the number radix
 * changes.
 */
#include "views/calibration/tab.hpp"

#include <algorithm>

#include "views/calibration/labels.hpp"
#include "xcp/elements.hpp"
#include "xcp/value_codec.hpp"
#include "xcp/workspace.hpp"

namespace narvo {

float catalog_pane_width(float available, std::optional<float> stored) {
    // Leaves 8 for the splitter and 320 for the managed pane; the floor of 260 keeps the clamp's
    // bounds in order. A body of 1000 gives at most 672 and 340 by default; one of 500 gives 260.
    const float widest = std::max(260.0f, available - 8.0f - 320.0f);
    const float width = stored.value_or(std::min(widest, std::max(260.0f, 0.34f * available)));
    return std::clamp(width, 260.0f, widest);
}

void convert_tune_inputs_radix(const XcpEngine& xcp, CalibrationState& state, bool old_hex) {
    for (auto& [key, text] : state.tune_inputs) {
        const std::size_t nul = key.find('\0');
        if (nul == std::string::npos || text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) continue;
        const XcpSession* session = find_xcp_session(xcp.workspace, std::string_view(key).substr(0, nul));
        if (!session) continue;
        const auto element = resolve_xcp_element(session->variables, std::string_view(key).substr(nul + 1));
        if (!element) continue;
        const XcpDataType type = element->symbol.data_type;
        // hex_display already holds the new radix here, so the text is read with old_hex; a failed
        // step leaves it as typed.
        const auto bytes = parse_xcp_value(type, text, true, old_hex);
        if (!bytes) continue;
        const auto value = decode_xcp_value(type, *bytes, true);
        if (!value) continue;
        text = format_xcp_live_value(*value, type, state.hex_display);
    }
}

}  // namespace narvo
