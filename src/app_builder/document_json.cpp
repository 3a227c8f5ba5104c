/*
 * Converts the App Builder document to and from its JSON forms. One field table drives both
 * directions: the reader goes through a derived helper type that carries the table, and the writer
 * walks the same table over the document itself. Working state outside the table keeps its default
 * values on reading, and the trigger and chain indexes are not built here; rebuild_frame_triggers
 * does that. The functions at the end only choose between text and tree.
 */
#include "app_builder/document_json.hpp"

#include "app_builder/demo.hpp"
#include "app_builder/records_json.hpp"

namespace narvo {

namespace {

// The document as read: only its stored fields are declared.
struct StoredGuiApp : GuiAppWorkspaceState {};

}  // namespace

}  // namespace narvo

namespace narvo::json {

// The helper type has a table of its own, so the codec of GuiAppWorkspaceState can hand the field
// reading to Codec<StoredGuiApp> without calling itself.
template <>
struct Record<StoredGuiApp> {
    using D = GuiAppWorkspaceState;
    static constexpr std::string_view name = "GuiAppWorkspaceState";
    // The order is part of the format: it is the order of writing, and the array form finds a
    // member by its place. The indexes 3, 4 and 5 used in read count from here and must move with
    // it.
    static constexpr auto fields = std::make_tuple(
        field("title", &D::title, kDefault), field("app_style", &D::app_style, kDefault),
        field("is_preview", &D::is_preview, kDefault), field("widgets", &D::widgets, kDefault),
        field("blocks", &D::blocks, kDefault), field("connections", &D::connections, kDefault),
        field("selected_widget", &D::selected_widget, kOptional), field("selected_widgets", &D::selected_widgets, kDefault),
        field("selected_block", &D::selected_block, kOptional), field("selected_blocks", &D::selected_blocks, kDefault),
        field("selected_connection", &D::selected_connection, kOptional), field("next_id", &D::next_id, kDefault));
};

namespace {

// Whether the stored document gives the member `key`, which the array form holds at `index`.
bool holds(const Value& v, std::string_view key, std::size_t index) {
    if (v.is_object()) return v.find(key) != nullptr;
    // An array of four elements holds index 3 but not 4, so it gives widgets and no blocks.
    return v.is_array() && v.as_array().size() > index;
}

}  // namespace

Result<GuiAppWorkspaceState> Codec<GuiAppWorkspaceState>::read(const Value& v, const ReadContext& ctx) {
    auto stored = Codec<StoredGuiApp>::read(v, ctx);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // Moves the base part out; the helper type adds no members, so nothing is lost.
    GuiAppWorkspaceState document = std::move(*stored);
    // Presence counts, not content: a document that stores three empty lists stays empty and does
    // not turn into the demo.
    if (!holds(v, "widgets", 3) && !holds(v, "blocks", 4) && !holds(v, "connections", 5)) {
        document.widgets = demo_app_widgets();
        document.blocks = demo_app_blocks();
        document.connections = demo_app_connections();
    }
    return document;
}

Value Codec<GuiAppWorkspaceState>::write(const GuiAppWorkspaceState& document) {
    Value::Object out;
    // The comma fold runs left to right, which keeps the table's order. All the fields are
    // written, even empty lists and unset selections, so a saved empty app reads back as empty.
    std::apply(
        [&](const auto&... f) {
            (out.push_back(Member{std::string(f.name), to_value(document.*(f.member)), {}}), ...);
        },
        Record<StoredGuiApp>::fields);
    return Value(std::move(out));
}

}  // namespace narvo::json

namespace narvo {

json::Result<GuiAppWorkspaceState> deserialize_gui_app_text(std::string_view text) {
    return json::read_text<GuiAppWorkspaceState>(text);
}

json::Result<GuiAppWorkspaceState> deserialize_gui_app_value(const json::Value& value) {
    return json::read_value<GuiAppWorkspaceState>(value);
}

std::string serialize_gui_app_text(const GuiAppWorkspaceState& document) {
    return json::write_pretty(json::to_value(document));
}

std::string serialize_gui_app_compact(const GuiAppWorkspaceState& document) {
    return json::write_compact(json::to_value(document));
}

json::Value serialize_gui_app_value(const GuiAppWorkspaceState& document) {
    return json::sorted_tree(json::to_value(document));
}

}  // namespace narvo
