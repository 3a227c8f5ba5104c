#include "app/ui_tuning.hpp"

#include "base/utf8.hpp"
#include "json/json.hpp"
#include "platform/read_file.hpp"

namespace narvo {

namespace json {

template <>
struct Record<GraphUiMetrics> {
    using M = GraphUiMetrics;
    static constexpr std::string_view name = "GraphUiMetrics";
    static constexpr auto fields = std::make_tuple(
        field("sidebar_default_width", &M::sidebar_default_width, kDefault), field("toolbar_height", &M::toolbar_height, kDefault),
        field("toolbar_separator_spacing", &M::toolbar_separator_spacing, kDefault),
        field("toolbar_button_height", &M::toolbar_button_height, kDefault),
        field("toolbar_side_margin", &M::toolbar_side_margin, kDefault),
        field("toolbar_content_offset_y", &M::toolbar_content_offset_y, kDefault),
        field("collapsed_sidebar_width", &M::collapsed_sidebar_width, kDefault),
        field("min_sidebar_width", &M::min_sidebar_width, kDefault),
        field("sidebar_reserved_plot_width", &M::sidebar_reserved_plot_width, kDefault),
        field("splitter_width", &M::splitter_width, kDefault), field("min_plot_width", &M::min_plot_width, kDefault),
        field("stacked_axis_width", &M::stacked_axis_width, kDefault),
        field("stacked_axis_width_fraction", &M::stacked_axis_width_fraction, kDefault),
        field("stacked_axis_min_width", &M::stacked_axis_min_width, kDefault),
        field("stacked_separator_outer_width", &M::stacked_separator_outer_width, kDefault),
        field("stacked_separator_inner_width", &M::stacked_separator_inner_width, kDefault),
        field("stacked_axis_separator_width", &M::stacked_axis_separator_width, kDefault),
        field("stacked_top_tick_label_offset", &M::stacked_top_tick_label_offset, kDefault),
        field("stacked_bottom_tick_label_offset", &M::stacked_bottom_tick_label_offset, kDefault));
};

template <>
struct Record<AiPromptMetrics> {
    using M = AiPromptMetrics;
    static constexpr std::string_view name = "AiPromptMetrics";
    static constexpr auto fields = std::make_tuple(
        field("lookup_popup_offset_x", &M::lookup_popup_offset_x, kDefault),
        field("lookup_popup_gap_y", &M::lookup_popup_gap_y, kDefault),
        field("lookup_popup_width_adjust", &M::lookup_popup_width_adjust, kDefault),
        field("lookup_popup_height_adjust", &M::lookup_popup_height_adjust, kDefault),
        field("lookup_popup_corner_radius", &M::lookup_popup_corner_radius, kDefault),
        field("lookup_popup_inner_margin", &M::lookup_popup_inner_margin, kDefault),
        field("lookup_popup_header_height", &M::lookup_popup_header_height, kDefault),
        field("lookup_popup_row_height", &M::lookup_popup_row_height, kDefault),
        field("lookup_popup_min_inner_width", &M::lookup_popup_min_inner_width, kDefault),
        field("lookup_popup_border_gray", &M::lookup_popup_border_gray, kDefault),
        field("lookup_popup_max_results", &M::lookup_popup_max_results, kDefault),
        field("lookup_popup_header_font_size", &M::lookup_popup_header_font_size, kDefault),
        field("lookup_popup_header_detail_offset_x", &M::lookup_popup_header_detail_offset_x, kDefault),
        field("lookup_popup_title_font_size", &M::lookup_popup_title_font_size, kDefault),
        field("lookup_popup_detail_font_size", &M::lookup_popup_detail_font_size, kDefault),
        field("lookup_popup_auto_row_height", &M::lookup_popup_auto_row_height, kDefault),
        field("lookup_popup_row_rounding", &M::lookup_popup_row_rounding, kDefault),
        field("lookup_popup_text_offset_x", &M::lookup_popup_text_offset_x, kDefault),
        field("lookup_popup_title_offset_y", &M::lookup_popup_title_offset_y, kDefault),
        field("lookup_popup_detail_offset_y", &M::lookup_popup_detail_offset_y, kDefault));
};

template <>
struct Record<ViewUiMetrics> {
    using M = ViewUiMetrics;
    static constexpr std::string_view name = "ViewUiMetrics";
    static constexpr auto fields = std::make_tuple(
        field("preview_width", &M::preview_width, kDefault), field("preview_height", &M::preview_height, kDefault),
        field("outer_margin", &M::outer_margin, kDefault), field("toolbar_height", &M::toolbar_height, kDefault),
        field("side_panel_width", &M::side_panel_width, kDefault),
        field("detail_panel_height", &M::detail_panel_height, kDefault),
        field("table_header_height", &M::table_header_height, kDefault),
        field("table_row_height", &M::table_row_height, kDefault), field("item_spacing", &M::item_spacing, kDefault),
        field("corner_radius", &M::corner_radius, kDefault), field("border_gray", &M::border_gray, kDefault),
        field("panel_fill_gray", &M::panel_fill_gray, kDefault), field("header_fill_gray", &M::header_fill_gray, kDefault),
        field("selected_fill_r", &M::selected_fill_r, kDefault), field("selected_fill_g", &M::selected_fill_g, kDefault),
        field("selected_fill_b", &M::selected_fill_b, kDefault), field("body_font_size", &M::body_font_size, kDefault),
        field("small_font_size", &M::small_font_size, kDefault));
};

template <>
struct Record<TopPanelUiMetrics> {
    using M = TopPanelUiMetrics;
    static constexpr std::string_view name = "TopPanelUiMetrics";
    static constexpr auto fields = std::make_tuple(
        field("preview_width", &M::preview_width, kDefault), field("top_panel_height", &M::top_panel_height, kDefault),
        field("workspace_bar_height", &M::workspace_bar_height, kDefault), field("group_gap", &M::group_gap, kDefault),
        field("button_width", &M::button_width, kDefault), field("button_height", &M::button_height, kDefault),
        field("workspace_button_width", &M::workspace_button_width, kDefault),
        field("workspace_button_height", &M::workspace_button_height, kDefault),
        field("corner_radius", &M::corner_radius, kDefault), field("panel_fill_gray", &M::panel_fill_gray, kDefault),
        field("border_gray", &M::border_gray, kDefault), field("label_font_size", &M::label_font_size, kDefault));
};

template <>
struct Record<UiTuningConfig> {
    using M = UiTuningConfig;
    static constexpr std::string_view name = "UiTuningConfig";
    static constexpr auto fields = std::make_tuple(
        field("graph", &M::graph, kDefault), field("ai_prompt", &M::ai_prompt, kDefault),
        field("signal_tree", &M::signal_tree, kDefault), field("log_monitor", &M::log_monitor, kDefault),
        field("transmit", &M::transmit, kDefault), field("script", &M::script, kDefault),
        field("app_builder", &M::app_builder, kDefault), field("top_panel", &M::top_panel, kDefault));
};

}  // namespace json

UiTuningConfig load_ui_tuning_config() { return load_ui_tuning_config_from(std::filesystem::path(kUiTuningFile)); }

UiTuningConfig load_ui_tuning_config_from(const std::filesystem::path& path) {
    const auto text = platform::read_file_bytes(path, platform::kSettingsFileSizeCap);
    if (!text) return UiTuningConfig{};
    return parse_ui_tuning_config(*text);
}

UiTuningConfig parse_ui_tuning_config(std::string_view text) {
    if (!is_valid_utf8(text)) return UiTuningConfig{};
    auto config = json::read_text<UiTuningConfig>(text);
    return config ? *config : UiTuningConfig{};
}

}  // namespace narvo
