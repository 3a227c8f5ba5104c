/*
 * Reads the interface's tuning values from JSON and lists them with their kinds and ranges. The
 * slot tables tie each key to a struct member and its limits, and kSections ties each table to a
 * part of UiTuningConfig; parsing, listing and lookup walk these same tables. A document is
 * refused as a whole if it is malformed or repeats a key, while a single bad value only leaves its
 * default. Arrays are accepted as well as objects and are read by position, so the order of slots
 * and sections is part of the format.
 */
#include "app/ui_tuning.hpp"

#include <array>
#include <cmath>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/utf8.hpp"
#include "json/value.hpp"
#include "platform/config_paths.hpp"
#include "platform/read_file.hpp"

namespace narvo {
namespace {

using Kind = UiTuningValueKind;

// One key of a record: its name, member and range.
template <typename M>
struct Slot {
    std::string_view key;
    // The member's type also decides which JSON value is accepted and which kind is listed, so a
    // slot carries no separate type tag.
    std::variant<float M::*, std::uint8_t M::*, std::uint64_t M::*, bool M::*> member;
    double min;
    double max;
};

// Ranges by what a value sizes. Sizes that a widget is built with start at a
// few points (a zero-sized button or bar cannot be drawn); every length stops
// well inside what a screen can show, so no value pushes the rest off it.
template <typename M>
constexpr Slot<M> span(std::string_view key, float M::*member, double min, double max) {
    return {key, member, min, max};
}
template <typename M>
constexpr Slot<M> font_size(std::string_view key, float M::*member) {
    return {key, member, 6.0, 48.0};
}
template <typename M>
constexpr Slot<M> gap(std::string_view key, float M::*member) {
    return {key, member, 0.0, 64.0};
}
template <typename M>
constexpr Slot<M> offset(std::string_view key, float M::*member, double limit) {
    // The limit counts both ways: 64 allows -64 to 64.
    return {key, member, -limit, limit};
}
template <typename M>
constexpr Slot<M> radius(std::string_view key, float M::*member) {
    return {key, member, 0.0, 24.0};
}
template <typename M>
constexpr Slot<M> line_width(std::string_view key, float M::*member) {
    return {key, member, 0.0, 8.0};
}
template <typename M>
constexpr Slot<M> gray(std::string_view key, std::uint8_t M::*member) {
    // The limits are those of a byte, so a value that passes them also survives the cast in take:
    // 300 is refused, not wrapped to 44.
    return {key, member, 0.0, 255.0};
}

constexpr double kPanel = 2000.0;  // widest side panel or reserved width
constexpr double kPreview = 4000.0;

using G = GraphUiMetrics;
// A section written as an array fills these slots from the top, so [300, 40] sets
// sidebar_default_width to 300 and toolbar_height to 40. Inserting or moving a slot changes what
// existing arrays mean; a new one belongs at the end.
constexpr std::array kGraphSlots = {
    span("sidebar_default_width", &G::sidebar_default_width, 120, kPanel),
    span("toolbar_height", &G::toolbar_height, 16, 96),
    gap("toolbar_separator_spacing", &G::toolbar_separator_spacing),
    span("toolbar_button_height", &G::toolbar_button_height, 12, 96),
    gap("toolbar_side_margin", &G::toolbar_side_margin),
    offset("toolbar_content_offset_y", &G::toolbar_content_offset_y, 64),
    span("collapsed_sidebar_width", &G::collapsed_sidebar_width, 0, 400),
    span("min_sidebar_width", &G::min_sidebar_width, 0, kPanel),
    span("sidebar_reserved_plot_width", &G::sidebar_reserved_plot_width, 0, kPanel),
    span("splitter_width", &G::splitter_width, 1, 32),
    span("min_plot_width", &G::min_plot_width, 0, kPanel),
    span("stacked_axis_width", &G::stacked_axis_width, 0, 1000),
    span("stacked_axis_width_fraction", &G::stacked_axis_width_fraction, 0, 1),
    span("stacked_axis_min_width", &G::stacked_axis_min_width, 0, 1000),
    line_width("stacked_separator_outer_width", &G::stacked_separator_outer_width),
    line_width("stacked_separator_inner_width", &G::stacked_separator_inner_width),
    line_width("stacked_axis_separator_width", &G::stacked_axis_separator_width),
    offset("stacked_top_tick_label_offset", &G::stacked_top_tick_label_offset, 64),
    offset("stacked_bottom_tick_label_offset", &G::stacked_bottom_tick_label_offset, 64),
};

using A = AiPromptMetrics;
// The count and the flag are written as plain Slots because the helpers above cover only float and
// byte members. The flag's 0 to 1 is what ui_tuning_keys lists; it is not checked when reading.
constexpr std::array kAiPromptSlots = {
    offset("lookup_popup_offset_x", &A::lookup_popup_offset_x, 400),
    offset("lookup_popup_gap_y", &A::lookup_popup_gap_y, 64),
    offset("lookup_popup_width_adjust", &A::lookup_popup_width_adjust, 400),
    offset("lookup_popup_height_adjust", &A::lookup_popup_height_adjust, 400),
    radius("lookup_popup_corner_radius", &A::lookup_popup_corner_radius),
    gap("lookup_popup_inner_margin", &A::lookup_popup_inner_margin),
    span("lookup_popup_header_height", &A::lookup_popup_header_height, 0, 96),
    span("lookup_popup_row_height", &A::lookup_popup_row_height, 12, 200),
    span("lookup_popup_min_inner_width", &A::lookup_popup_min_inner_width, 0, kPanel),
    gray("lookup_popup_border_gray", &A::lookup_popup_border_gray),
    Slot<A>{"lookup_popup_max_results", &A::lookup_popup_max_results, 1, 100},
    font_size("lookup_popup_header_font_size", &A::lookup_popup_header_font_size),
    offset("lookup_popup_header_detail_offset_x", &A::lookup_popup_header_detail_offset_x, 400),
    font_size("lookup_popup_title_font_size", &A::lookup_popup_title_font_size),
    font_size("lookup_popup_detail_font_size", &A::lookup_popup_detail_font_size),
    Slot<A>{"lookup_popup_auto_row_height", &A::lookup_popup_auto_row_height, 0, 1},
    radius("lookup_popup_row_rounding", &A::lookup_popup_row_rounding),
    offset("lookup_popup_text_offset_x", &A::lookup_popup_text_offset_x, 400),
    offset("lookup_popup_title_offset_y", &A::lookup_popup_title_offset_y, 200),
    offset("lookup_popup_detail_offset_y", &A::lookup_popup_detail_offset_y, 200),
};

using V = ViewUiMetrics;
// One table serves five sections, signal_tree to app_builder, so a changed range or order affects
// each of them. The three selected_fill channels use gray for its byte range.
constexpr std::array kViewSlots = {
    span("preview_width", &V::preview_width, 160, kPreview),
    span("preview_height", &V::preview_height, 120, kPreview),
    gap("outer_margin", &V::outer_margin),
    span("toolbar_height", &V::toolbar_height, 16, 96),
    span("side_panel_width", &V::side_panel_width, 0, kPanel),
    span("detail_panel_height", &V::detail_panel_height, 0, kPanel),
    span("table_header_height", &V::table_header_height, 12, 96),
    span("table_row_height", &V::table_row_height, 12, 96),
    gap("item_spacing", &V::item_spacing),
    radius("corner_radius", &V::corner_radius),
    gray("border_gray", &V::border_gray),
    gray("panel_fill_gray", &V::panel_fill_gray),
    gray("header_fill_gray", &V::header_fill_gray),
    gray("selected_fill_r", &V::selected_fill_r),
    gray("selected_fill_g", &V::selected_fill_g),
    gray("selected_fill_b", &V::selected_fill_b),
    font_size("body_font_size", &V::body_font_size),
    font_size("small_font_size", &V::small_font_size),
};

using T = TopPanelUiMetrics;
constexpr std::array kTopPanelSlots = {
    span("preview_width", &T::preview_width, 160, kPreview),
    span("top_panel_height", &T::top_panel_height, 24, 160),
    span("workspace_bar_height", &T::workspace_bar_height, 16, 96),
    gap("group_gap", &T::group_gap),
    span("button_width", &T::button_width, 12, 400),
    span("button_height", &T::button_height, 12, 96),
    span("workspace_button_width", &T::workspace_button_width, 24, 400),
    span("workspace_button_height", &T::workspace_button_height, 12, 96),
    radius("corner_radius", &T::corner_radius),
    gray("panel_fill_gray", &T::panel_fill_gray),
    gray("border_gray", &T::border_gray),
    font_size("label_font_size", &T::label_font_size),
};

// One section of the file: its key, where it lives in the record, its keys.
template <typename M, std::size_t N>
struct Section {
    std::string_view name;
    M UiTuningConfig::*member;
    // Points at a table with static storage, so the pointer stays good. N is part of the type,
    // which lets read_section bound an array by the table's length and is why the sections sit in
    // a tuple.
    const std::array<Slot<M>, N>* slots;
};
template <typename M, std::size_t N>
constexpr Section<M, N> section(std::string_view name, M UiTuningConfig::*member, const std::array<Slot<M>, N>& slots) {
    return {name, member, &slots};
}

// This is also the order of a document written as an array: element 0 is graph, element 2
// signal_tree and element 7 top_panel.
constexpr auto kSections = std::make_tuple(
    section("graph", &UiTuningConfig::graph, kGraphSlots), section("ai_prompt", &UiTuningConfig::ai_prompt, kAiPromptSlots),
    section("signal_tree", &UiTuningConfig::signal_tree, kViewSlots),
    section("log_monitor", &UiTuningConfig::log_monitor, kViewSlots), section("transmit", &UiTuningConfig::transmit, kViewSlots),
    section("script", &UiTuningConfig::script, kViewSlots), section("app_builder", &UiTuningConfig::app_builder, kViewSlots),
    section("top_panel", &UiTuningConfig::top_panel, kTopPanelSlots));
constexpr std::size_t kSectionCount = std::tuple_size_v<decltype(kSections)>;

// Derives the kind from the member's type alone; a type added to the variant without a branch here
// would be listed as a Flag.
template <typename M>
Kind slot_kind(const Slot<M>& slot) {
    return std::visit(
        [](auto member) {
            using Value = std::remove_cvref_t<decltype(std::declval<M&>().*member)>;
            if constexpr (std::is_same_v<Value, float>) return Kind::Float;
            else if constexpr (std::is_same_v<Value, std::uint8_t>) return Kind::Gray;
            else if constexpr (std::is_same_v<Value, std::uint64_t>) return Kind::Count;
            else return Kind::Flag;
        },
        slot.member);
}

// Takes the value into the member when it has the member's JSON type and lies
// in the slot's range; otherwise the member keeps the default it holds.
template <typename M>
void take(M& out, const Slot<M>& slot, const json::Value& value) {
    std::visit(
        [&](auto member) {
            using Value = std::remove_cvref_t<decltype(out.*member)>;
            if constexpr (std::is_same_v<Value, bool>) {
                if (value.is_bool()) out.*member = value.as_bool();
            } else if constexpr (std::is_same_v<Value, float>) {
                if (!value.is_number()) return;
                const double d = value.as_double();
                // Checked as a double before narrowing. For toolbar_height in graph, with limits
                // 16 and 96, 96 is taken and 96.5 leaves the member alone; nothing is clamped to
                // the nearest limit.
                if (std::isfinite(d) && d >= slot.min && d <= slot.max) out.*member = static_cast<float>(d);
            } else {
                // Integers only: a fraction or a negative number is no count.
                if (value.kind() != json::Kind::U64) return;
                const std::uint64_t u = value.as_u64();
                if (double(u) >= slot.min && double(u) <= slot.max) out.*member = static_cast<Value>(u);
            }
        },
        slot.member);
}

bool has_repeated_key(const json::Value::Object& members) {
    for (std::size_t i = 0; i < members.size(); ++i) {
        for (std::size_t j = i + 1; j < members.size(); ++j) {
            if (members[i].key == members[j].key) return true;
        }
    }
    return false;
}

// A present section: every key starts at its per-key default; a section of
// the wrong shape takes the section default it already holds.
template <typename M, std::size_t N>
void read_section(M& out, const std::array<Slot<M>, N>& slots, const json::Value& value) {
    if (value.is_object()) {
        // Starts from M{} and not from what `out` holds, because a section's default in
        // UiTuningConfig may differ from the per-key defaults of M. An empty object is therefore
        // not the same as a missing section.
        out = M{};
        for (const json::Member& member : value.as_object()) {
            for (const Slot<M>& slot : slots) {
                // A key that matches no slot is skipped silently, so files with unknown keys still
                // load.
                if (slot.key == member.key) take(out, slot, member.value);
            }
        }
    } else if (value.is_array() && value.as_array().size() <= N) {
        // Elements left out keep their per-key default, and so does one that take refuses: [null,
        // 40] sets only toolbar_height in graph. An array longer than the table does not get here
        // and leaves the section default.
        out = M{};
        const auto& elements = value.as_array();
        for (std::size_t i = 0; i < elements.size(); ++i) take(out, slots[i], elements[i]);
    }
}

// Whether some object that names keys repeats one (the file then counts as unreadable).
bool repeats_a_key(const json::Value& document) {
    // Looks at the document and one level below it, which is as deep as slots reach. Sections with
    // unknown names are searched too, so a repeat inside one also refuses the document.
    if (document.is_object() && has_repeated_key(document.as_object())) return true;
    const auto section_repeats = [](const json::Value& v) { return v.is_object() && has_repeated_key(v.as_object()); };
    if (document.is_object()) {
        for (const json::Member& m : document.as_object()) {
            if (section_repeats(m.value)) return true;
        }
    } else {
        // Relies on the caller having admitted only objects and arrays, as this branch is reached
        // for anything that is not an object.
        for (const json::Value& v : document.as_array()) {
            if (section_repeats(v)) return true;
        }
    }
    return false;
}

}  // namespace

std::span<const UiTuningKey> ui_tuning_keys() {
    static const std::vector<UiTuningKey> keys = [] {
        std::vector<UiTuningKey> out;
        // std::apply unpacks the tuple and the comma fold runs the inner lambda once per section,
        // left to right, so keys come out in table order. The sections differ in type, which a
        // plain loop could not visit.
        std::apply(
            [&](const auto&... s) {
                (([&] {
                     for (const auto& slot : *s.slots) out.push_back({s.name, slot.key, slot_kind(slot), slot.min, slot.max});
                 }()),
                 ...);
            },
            kSections);
        return out;
    }();
    return keys;
}

std::optional<double> ui_tuning_value(const UiTuningConfig& config, std::string_view section_name, std::string_view key) {
    std::optional<double> found;
    std::apply(
        [&](const auto&... s) {
            (([&] {
                 if (s.name != section_name) return;
                 for (const auto& slot : *s.slots) {
                     if (slot.key != key) continue;
                     // Picks the section in the config, then the member in it. Values are widened
                     // to double, so a flag reads as 1 or 0.
                     std::visit([&](auto member) { found = static_cast<double>(config.*(s.member).*member); }, slot.member);
                 }
             }()),
             ...);
        },
        kSections);
    return found;
}

// For example, a graph object with toolbar_height 200 and splitter_width 4 keeps the default
// height, as 200 is over the limit of 96, and takes the 4.
UiTuningConfig parse_ui_tuning_config(std::string_view text) {
    if (!is_valid_utf8(text)) return UiTuningConfig{};
    const auto document = json::parse(text);
    if (!document || !(document->is_object() || document->is_array())) return UiTuningConfig{};
    // An array with more elements than the 8 sections is refused whole, while a shorter one leaves
    // the remaining sections at their defaults.
    if (document->is_array() && document->as_array().size() > kSectionCount) return UiTuningConfig{};
    if (repeats_a_key(*document)) return UiTuningConfig{};

    UiTuningConfig config;
    std::size_t position = 0;
    std::apply(
        [&](const auto&... s) {
            (([&] {
                 const json::Value* value = nullptr;
                 if (document->is_object()) {
                     value = document->find(s.name);
                 } else if (position < document->as_array().size()) {
                     value = &document->as_array()[position];
                 }
                 // An absent section leaves `value` null and keeps the default UiTuningConfig
                 // gives it.
                 if (value) read_section(config.*(s.member), *s.slots, *value);
                 ++position;
             }()),
             ...);
        },
        kSections);
    return config;
}

UiTuningConfig load_ui_tuning_config_from(const std::filesystem::path& path) {
    // A failed read yields the same defaults as a refused document, and nothing reports which it
    // was. The size limit belongs to this path only, not to text passed straight to
    // parse_ui_tuning_config.
    auto text = platform::read_file_bytes(path, kUiTuningFileMaxBytes);
    return text ? parse_ui_tuning_config(*text) : UiTuningConfig{};
}

UiTuningConfig load_ui_tuning_config() {
    const auto dir = platform::config_dir();
    // Without a configuration directory the defaults are used and no file is looked for.
    return dir ? load_ui_tuning_config_from(*dir / kUiTuningFile) : UiTuningConfig{};
}

}  // namespace narvo
