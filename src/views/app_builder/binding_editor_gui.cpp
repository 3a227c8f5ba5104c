/*
 * Draws the bus, ID and signal rows that edit one widget binding, with lists of DBC matches under
 * the ID and signal fields. Typed or picked values go straight into the binding, except a
 * half-typed ID, which waits as text in a map shared by the editors and keyed by ImGui ID. Later
 * rows read what earlier rows stored in the same frame, so their order matters. Once something has
 * changed, the binding's snapshot is renewed at the end.
 */
#include "app_builder/binding_search.hpp"
#include "base/text_trim.hpp"
#include "views/app_builder/parts.hpp"
#include "widgets/text_field.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>
#include <limits>
#include <unordered_map>

namespace narvo {

namespace {

// The ID text of each editor from its first keystroke or pick until its field lets go.
std::unordered_map<ImGuiID, std::string>& remembered_id_texts() {
    static std::unordered_map<ImGuiID, std::string> texts;
    return texts;
}

// The framed list of the first matches; the index picked, if any.
template <typename Match>
std::optional<std::size_t> show_matches(const char* id, const std::vector<Match>& matches, const auto& label_of) {
    if (matches.empty()) return std::nullopt;
    std::optional<std::size_t> picked;
    const std::size_t shown = std::min(matches.size(), kGuiSearchShown);
    const float row = ImGui::GetTextLineHeightWithSpacing();
    // The extra 8 covers the 4 points of padding above and below. With 17 point rows, three
    // matches give 59; eight would give 144, so the list stays at 130 and scrolls.
    const float height = std::min(static_cast<float>(shown) * row + 8.0F, 130.0F);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 4));
    ImGui::BeginChild(id, ImVec2(std::max(ImGui::GetContentRegionAvail().x - 4.0F, 120.0F), height), true,
                      ImGuiWindowFlags_AlwaysUseWindowPadding);
    for (std::size_t i = 0; i < shown; ++i) {
        // Two matches may carry the same label, so the index keeps their ImGui IDs apart.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(label_of(matches[i]).c_str())) picked = i;
        ImGui::PopID();
    }
    ImGui::EndChild();
    ImGui::PopStyleVar();
    return picked;
}

}  // namespace

void show_gui_binding_editor(GuiEdits& edits, std::uint64_t key, GuiWidgetBinding& binding, const GuiInspectorChoices& choices) {
    const DbcDatabaseMap& dbcs = *choices.dbcs;
    ImGui::PushID(fmt::format("gui_binding_{}", key).c_str());
    const ImGuiID editor = ImGui::GetID("id_text");
    auto& texts = remembered_id_texts();
    bool changed = false;

    // A binding without a bus shows 1, but nothing is stored until the field is edited.
    std::int32_t bus_field = binding.bus.value_or(1);
    gui_row_label("Bus");
    if (edits.integer("##bus", bus_field, 0.25F, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())) {
        binding.bus = bus_field;
        changed = true;
    }

    gui_row_label("ID");
    const auto remembered = texts.find(editor);
    // Remembered text wins over the stored ID, so a half-typed entry is not reformatted or lost on
    // the next frame.
    std::string id_text = remembered != texts.end() ? remembered->second
                          : binding.message_id     ? gui_message_id_text(*binding.message_id)
                                                   : std::string();
    if (text_field("##id", "", id_text, ImGui::GetContentRegionAvail().x)) {
        edits.record();
        texts[editor] = id_text;
        if (trim_unicode(id_text).empty()) {
            binding.message_id.reset();
            changed = true;
        }
    }
    // This asks about the last item drawn, so it must directly follow the text field. Requiring
    // remembered text keeps a mere click in and out of an untouched field from rewriting the
    // binding.
    if (ImGui::IsItemDeactivated() && texts.contains(editor)) {
        edits.record();
        binding.message_id = parse_gui_message_id(trim_unicode(id_text));
        texts.erase(editor);
        changed = true;
    }
    const std::string_view id_query = trim_unicode(id_text);
    if (!id_query.empty() && !gui_id_text_names_binding(id_query, binding, bus_field)) {
        const BusNumber preferred = bus_field < 0 ? 0 : static_cast<BusNumber>(bus_field);
        const std::vector<GuiMessageMatch> matches = search_gui_messages(dbcs, id_query, preferred);
        if (const auto picked = show_matches("##messages", matches, [&](const GuiMessageMatch& match) {
                return gui_message_match_label(match, *choices.aliases);
            })) {
            edits.record();
            binding.bus = static_cast<std::int32_t>(matches[*picked].bus);
            binding.message_id = matches[*picked].id;
            // Replaces any query still remembered, which would otherwise be shown instead of the
            // picked ID.
            texts[editor] = gui_message_id_text(matches[*picked].id);
            changed = true;
        }
    }

    gui_row_label("Signal");
    std::string signal_text = binding.signal.value_or("");
    if (text_field("##signal", "", signal_text, ImGui::GetContentRegionAvail().x)) {
        edits.record();
        const std::string_view trimmed = trim_unicode(signal_text);
        binding.signal = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
        changed = true;
    }
    const std::string_view signal_query = trim_unicode(signal_text);
    if (!signal_query.empty() && !gui_signal_text_names_binding(signal_query, binding, dbcs)) {
        // A missing or negative bus leaves the signal search unrestricted, whereas the message
        // search above turns a negative bus into a preference for 0.
        const std::optional<BusNumber> only_bus =
            binding.bus && *binding.bus >= 0 ? std::optional<BusNumber>(static_cast<BusNumber>(*binding.bus)) : std::nullopt;
        const std::vector<GuiSignalMatch> matches = search_gui_signals(dbcs, signal_query, only_bus, binding.message_id);
        if (const auto picked = show_matches("##signals", matches, [](const GuiSignalMatch& match) { return gui_signal_match_label(match); })) {
            edits.record();
            const GuiSignalMatch& match = matches[*picked];
            binding.bus = static_cast<std::int32_t>(match.bus);
            binding.message_id = match.id;
            binding.signal = match.signal_name;
            texts[editor] = gui_message_id_text(match.id);
            changed = true;
        }
    }
    // Runs after the three rows, so the snapshot is made from the final bus, ID and signal
    // together.
    if (changed) renew_gui_binding_snapshot(binding, dbcs);
    ImGui::PopID();
}

}  // namespace narvo
