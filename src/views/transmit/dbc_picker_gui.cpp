/*
 * Draws the search field of the DBC picker and one button per match, running the search again on
 * each draw with the current text. A click adds the message to the tab and closes the popup.
 */
#include "views/transmit/dbc_picker.hpp"

#include <algorithm>

#include <imgui.h>

#include "views/transmit/tab.hpp"
#include "views/transmit/widgets.hpp"
#include "widgets/button.hpp"
#include "widgets/text_field.hpp"
#include "widgets/font_face.hpp"

namespace narvo {

void show_dbc_message_picker(float min_width, TxEditorState& state, bool just_opened, const DbcDatabaseMap& databases,
                             const BusAliasMap& bus_labels) {
    ImGui::Dummy(ImVec2(std::max(min_width, 360.0f), 0.0f));
    // Focus goes to the next widget, so this precedes the text field; repeating it on later draws
    // would keep pulling the focus back.
    if (just_opened) ImGui::SetKeyboardFocusHere();
    text_field("##tx_dbc_search_text", "Message name, ID or Bus", state.dbc_search_text, 340.0f);
    ImGui::Dummy(ImVec2(0.0f, 3.0f));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0.0f, 3.0f));
    const auto matches = find_dbc_messages(databases, state.dbc_search_text);
    const float line = ImGui::GetFrameHeightWithSpacing();
    // One line per match, at least one for the empty notice, at most 240: three matches at 25 per
    // line give 79.
    ImGui::BeginChild("tx_dbc_search_matches", ImVec2(0.0f, std::min(240.0f, line * static_cast<float>(std::max<std::size_t>(matches.size(), 1)) + 4.0f)));
    if (matches.empty()) dimmed_text("No matching DBC messages");
    std::optional<DbcPickerMatch> chosen;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        if (button(dbc_match_label(matches[i], bus_labels).c_str())) chosen = matches[i];
        ImGui::PopID();
    }
    ImGui::EndChild();
    if (chosen) {
        add_dbc_message_row(state, databases, *chosen);
        ImGui::CloseCurrentPopup();
    }
}

}  // namespace narvo
