#include "views/signal_tree/view.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "base/glyph_demand.hpp"
#include "base/text_trim.hpp"

namespace narvo {
namespace {

const ImVec4 kFill(245 / 255.0f, 245 / 255.0f, 245 / 255.0f, 1.0f);
const ImVec4 kOnFill(218 / 255.0f, 235 / 255.0f, 248 / 255.0f, 1.0f);
constexpr ImU32 kMessagePlotted = IM_COL32(165, 220, 248, 255);
constexpr ImU32 kSignalPlotted = IM_COL32(190, 235, 205, 255);

bool tool_button(const char* label, const char* hover, bool on = false, ImVec2 size = ImVec2(22, 22)) {
    ImGui::PushStyleColor(ImGuiCol_Button, on ? kOnFill : kFill);
    ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(165 / 255.0f, 165 / 255.0f, 165 / 255.0f, 1.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    const bool clicked = ImGui::Button(label, size);
    if (hover != nullptr && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hover);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
    return clicked;
}

std::string bus_label(std::int32_t bus, const std::map<std::int32_t, std::string>& aliases) {
    const auto found = aliases.find(bus);
    return found != aliases.end() ? found->second : fmt::format("Bus {}", bus);
}

bool plotted(const SignalTreeInputs& in, const SignalKey& signal) {
    for (std::uint64_t instance : in.graph_instances) {
        const auto list = in.graph_selections.find(instance);
        if (list != in.graph_selections.end() && std::find(list->second.begin(), list->second.end(), signal) != list->second.end()) {
            return true;
        }
    }
    return false;
}

// A label with an optional highlight behind it; true when clicked.
bool highlight_label(const std::string& text, std::optional<ImU32> highlight, bool emphasis, ImRect* rect = nullptr) {
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton(text.c_str(), ImVec2(std::max(size.x, 1.0f), size.y));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 end(at.x + size.x, at.y + size.y + 2);
    if (highlight) draw->AddRectFilled(ImVec2(at.x, at.y - 2), end, *highlight, 2.0f);
    if (emphasis || (!highlight && ImGui::IsItemHovered())) {
        draw->AddRectFilled(ImVec2(at.x, at.y - 2), end, ImGui::GetColorU32(ImGuiCol_FrameBgHovered), 2.0f);
    }
    if (emphasis) draw->AddRect(ImVec2(at.x, at.y - 2), end, ImGui::GetColorU32(ImGuiCol_ButtonHovered), 2.0f);
    draw->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
    if (rect != nullptr) *rect = ImRect(at, end);
    return clicked;
}

void toolbar(SignalTreeState& state, SignalTreeRequests& out, const std::vector<SignalTreeMessageRow>& rows) {
    if (tool_button("Logged", "Show only actively logged signals", state.logged_only, ImVec2(0, 22))) {
        state.logged_only = !state.logged_only;
    }
    ImGui::SameLine();
    if (tool_button("\xE2\x9E\x95", "Expand All")) {
        for (const SignalTreeMessageRow& row : rows) state.expanded_messages.insert({row.bus, row.id});
    }
    ImGui::SameLine();
    if (tool_button("\xE2\x9E\x96", "Collapse All")) state.expanded_messages.clear();
    ImGui::SameLine();
    const float width = std::min(110.0f, std::max(60.0f, ImGui::GetContentRegionAvail().x - 110));
    ImGui::SetNextItemWidth(width);
    char buffer[256] = {};
    state.search_text.copy(buffer, sizeof buffer - 1);
    if (ImGui::InputTextWithHint("##signal_search", "Search signals, messages or IDs...", buffer, sizeof buffer)) {
        state.search_text = buffer;
    }
    ImGui::SameLine();
    if (tool_button("\xE2\x9C\x96", "Clear Search")) state.search_text.clear();
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 22));
    if (tool_button("\xE2\x9A\x99", "DBC/Bus Settings")) out.toggle_dbc_popup = true;
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    out.dbc_button_rect = std::array<float, 4>{min.x, min.y, max.x, max.y};
    ImGui::Separator();
}

void rows_table(SignalTreeState& state, const SignalTreeInputs& in, SignalTreeRequests& out,
                const std::vector<SignalTreeMessageRow>& rows) {
    if (!ImGui::BeginTable("signal_table", 5, ImGuiTableFlags_Resizable | ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg)) return;
    ImGui::TableSetupColumn("Msg Name", ImGuiTableColumnFlags_WidthFixed, 200);
    ImGui::TableSetupColumn("Bus", ImGuiTableColumnFlags_WidthFixed, 100);
    ImGui::TableSetupColumn("Id(h)", ImGuiTableColumnFlags_WidthFixed, 100);
    ImGui::TableSetupColumn("Min", ImGuiTableColumnFlags_WidthFixed, 100);
    ImGui::TableSetupColumn("Max", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
    const std::pair<const char*, std::optional<SignalTreeSortField>> headers[] = {
        {"Msg Name", SignalTreeSortField::Name}, {"Bus", SignalTreeSortField::Bus}, {"Id(h)", SignalTreeSortField::Id},
        {"Min", std::nullopt}, {"Max", std::nullopt}};
    for (const auto& [title, field] : headers) {
        ImGui::TableNextColumn();
        if (!field) {
            ImGui::TextUnformatted(title);
            continue;
        }
        std::string caption = title;
        for (const SignalTreeSortKey& key : state.sort_keys) {
            if (key.field == *field) caption += key.descending ? " \xE2\x96\xBC" : " \xE2\x96\xB2";
        }
        if (ImGui::SmallButton((caption + "##" + title).c_str())) click_sort_header(state.sort_keys, *field);
    }
    for (const SignalTreeMessageRow& row : rows) {
        ImGui::PushID(static_cast<int>(row.bus));
        ImGui::PushID(static_cast<int>(row.id));
        const bool expandable = !row.signals.empty();
        const bool expanded = expandable && state.expanded_messages.contains({row.bus, row.id});
        const std::string bus = bus_label(row.bus, in.aliases);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        const char* marker = !expandable ? "    " : (expanded ? "[\xE2\x88\x92] " : "[+] ");
        const bool message_plotted = std::any_of(row.signals.begin(), row.signals.end(), [&](const SignalTreeSignalRow& s) {
            return plotted(in, SignalKey{row.bus, row.id, s.name});
        });
        const std::string text = marker + row.label;
        if (expandable) {
            if (highlight_label(text, message_plotted ? std::optional(kMessagePlotted) : std::nullopt, false)) {
                if (!state.expanded_messages.erase({row.bus, row.id})) state.expanded_messages.insert({row.bus, row.id});
            }
        } else {
            ImGui::TextUnformatted(text.c_str());
        }
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(bus.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(fmt::format("{:X}", row.id).c_str());
        if (expanded) {
            for (const SignalTreeSignalRow& signal : row.signals) {
                const SignalKey ref{row.bus, row.id, signal.name};
                const bool is_plotted = plotted(in, ref);
                const bool pending = state.pending && state.pending->signal == ref;
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::Dummy(ImVec2(24, 0));
                ImGui::SameLine(0, 0);
                std::optional<ImU32> highlight;
                if (is_plotted) highlight = kSignalPlotted;
                ImRect rect;
                if (highlight_label(signal.name, highlight, pending, &rect)) {
                    const PendingGraphAssignment where{ref, rect.Min.x, rect.Min.y, rect.Max.x, rect.Max.y};
                    if (auto request = click_signal_name(state, ref, in.graph_instances, where)) out.graph.push_back(*request);
                }
                ImGui::TableNextColumn();
                ImGui::TableNextColumn();
                ImGui::TextUnformatted((signal.min_bit == signal.max_bit
                                            ? fmt::format(" {}[b{}]", signal.size, signal.min_bit)
                                            : fmt::format(" {}[b{}-{}]", signal.size, signal.min_bit, signal.max_bit))
                                           .c_str());
                const auto stats = in.statistics.find(SignalStatsKey{row.bus, row.id, signal.name});
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(stats == in.statistics.end() ? "-" : fmt::format("{:.2f}", stats->second.min).c_str());
                ImGui::TableNextColumn();
                ImGui::TextUnformatted(stats == in.statistics.end() ? "-" : fmt::format("{:.2f}", stats->second.max).c_str());
            }
        }
        ImGui::PopID();
        ImGui::PopID();
    }
    ImGui::EndTable();
}

void assignment_popup(SignalTreeState& state, const SignalTreeInputs& in, SignalTreeRequests& out) {
    if (!state.pending) return;
    const PendingGraphAssignment& pending = *state.pending;
    ImGui::SetNextWindowPos(ImVec2(pending.x1 + 6, pending.y0));
    ImGui::Begin("signal_assign_popup", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    for (std::uint64_t instance : in.graph_instances) {
        const auto list = in.graph_selections.find(instance);
        const bool ticked = list != in.graph_selections.end() &&
                            std::find(list->second.begin(), list->second.end(), pending.signal) != list->second.end();
        const std::string line = fmt::format("{} add to graph({})", ticked ? "\xE2\x98\x91" : "\xE2\x98\x90", instance);
        if (ImGui::Selectable(line.c_str(), ticked, 0, ImVec2(150, 0))) out.graph.push_back({pending.signal, instance});
    }
    const ImVec2 min = ImGui::GetWindowPos();
    const ImVec2 max(min.x + ImGui::GetWindowWidth(), min.y + ImGui::GetWindowHeight());
    ImGui::End();
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
        const ImVec2 p = ImGui::GetIO().MousePos;
        const bool in_popup = p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y;
        const bool in_anchor = p.x >= pending.x0 && p.x <= pending.x1 && p.y >= pending.y0 && p.y <= pending.y1;
        if (!in_popup && !in_anchor) state.pending.reset();
    }
}

}  // namespace

void show_signal_tree(SignalTreeState& state, const SignalTreeInputs& in, SignalTreeRequests& out) {
    // The icons and marks of the tab, beyond the atlas's own glyphs.
    need_glyphs("\xE2\x9E\x95\xE2\x9E\x96\xE2\x9C\x96\xE2\x9A\x99\xE2\x98\x90\xE2\x98\x91\xE2\x96\xB2\xE2\x96\xBC\xE2\x88\x92");
    if (state.pending && ImGui::GetIO().MouseWheel != 0.0f) state.pending.reset();
    std::vector<SignalTreeMessageRow> rows =
        signal_tree_rows(in.databases, in.logged, state.search_text, state.logged_only, kSignalTreeRowLimit);
    order_signal_tree_rows(rows, state.sort_keys, in.aliases);
    toolbar(state, out, rows);
    if (in.databases.empty()) {
        ImGui::TextUnformatted("No DBC loaded. Map a DBC to a Bus with the DBC/Bus settings (\xE2\x9A\x99).");
    } else if (rows.empty()) {
        ImGui::TextUnformatted("No signals match your search or filter.");
    } else {
        rows_table(state, in, out, rows);
    }
    assignment_popup(state, in, out);
}

}  // namespace narvo
