#pragma once

// The stored form of the App Builder document. A document that holds none of
// "widgets", "blocks" and "connections" reads as the demo app's three lists;
// one that holds any of them reads the others as empty.

#include "app_builder/document.hpp"
#include "json/record.hpp"

#include <string>
#include <tuple>
#include <string_view>

namespace narvo::json {

template <>
struct Record<GuiAppStyle> {
    static constexpr std::string_view name = "GuiAppStyle";
    static constexpr auto fields = std::make_tuple(field("background_color", &GuiAppStyle::background_color, kDefault));
};

template <>
struct Codec<GuiAppWorkspaceState> {
    static Result<GuiAppWorkspaceState> read(const Value& v, const ReadContext& ctx);
    // Writes the stored fields in declaration order.
    static Value write(const GuiAppWorkspaceState& document);
};

}  // namespace narvo::json

namespace narvo {

json::Result<GuiAppWorkspaceState> deserialize_gui_app_text(std::string_view text);
json::Result<GuiAppWorkspaceState> deserialize_gui_app_value(const json::Value& value);
// Indented text, keys in declaration order.
std::string serialize_gui_app_text(const GuiAppWorkspaceState& document);
// No blanks or line breaks; for change fingerprints only.
std::string serialize_gui_app_compact(const GuiAppWorkspaceState& document);
// The tree form: keys in ascending order at every depth, 32-bit floats widened.
json::Value serialize_gui_app_value(const GuiAppWorkspaceState& document);

}  // namespace narvo
