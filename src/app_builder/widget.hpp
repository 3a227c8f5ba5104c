#pragma once

// A widget of an App Builder app: its kind with the kind's properties, its
// place on the layout canvas, its look, its signal binding and the transform
// of the bound value.

#include "dbc/signal_snapshot.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace narvo {

// Red, green, blue, alpha.
using GuiColor = std::array<std::uint8_t, 4>;
// x, y or width, height in canvas units.
using GuiVec2 = std::array<float, 2>;

enum class GuiHorizontalAlign : std::uint8_t { Left, Center, Right };
enum class GuiVerticalAlign : std::uint8_t { Top, Middle, Bottom };

struct GuiWidgetStyle {
    float font_scale = 1.0F;
    float visual_scale = 1.0F;
    GuiHorizontalAlign horizontal_align = GuiHorizontalAlign::Center;
    GuiVerticalAlign vertical_align = GuiVerticalAlign::Middle;
    std::optional<GuiColor> background_color;
    std::optional<GuiColor> text_color;
    std::optional<GuiColor> accent_color;
    std::optional<GuiColor> border_color;
    std::uint8_t border_width = 1;
    float corner_radius = 4.0F;

    friend bool operator==(const GuiWidgetStyle&, const GuiWidgetStyle&) = default;
};

// The bound value v is shown as v * scale + offset, placed between range_min and range_max.
struct GuiValueTransform {
    double scale = 1.0;
    double offset = 0.0;
    double range_min = 0.0;
    double range_max = 100.0;

    friend bool operator==(const GuiValueTransform&, const GuiValueTransform&) = default;
};

enum class GuiStatusState : std::uint8_t { Idle, Running, Pass, Fail };
enum class GuiTextboxMode : std::uint8_t { Input, Output };
enum class GuiShapeKind : std::uint8_t { Rectangle, Circle, Triangle, Diamond, Heart };
enum class GuiLineStyle : std::uint8_t { Solid, Dotted, Dashed, DashDot };
enum class GuiLineEnd : std::uint8_t { None, Arrow, Circle, Square };

// "No.", "Equation", "Function", "Result".
std::vector<std::string> default_result_table_columns();

struct GuiButton {
    std::string label;
    friend bool operator==(const GuiButton&, const GuiButton&) = default;
};
struct GuiLabel {
    std::string text;
    friend bool operator==(const GuiLabel&, const GuiLabel&) = default;
};
struct GuiToggle {
    std::string label;
    bool value = false;
    friend bool operator==(const GuiToggle&, const GuiToggle&) = default;
};
struct GuiGauge {
    std::string label;
    double value = 0.0;
    double min = 0.0;
    double max = 0.0;
    friend bool operator==(const GuiGauge&, const GuiGauge&) = default;
};
struct GuiStatusLight {
    std::string label;
    GuiStatusState state = GuiStatusState::Idle;
    friend bool operator==(const GuiStatusLight&, const GuiStatusLight&) = default;
};
struct GuiMetric {
    std::string label;
    double value = 0.0;
    std::string unit;
    friend bool operator==(const GuiMetric&, const GuiMetric&) = default;
};
struct GuiProgress {
    std::string label;
    float value = 0.0F;
    friend bool operator==(const GuiProgress&, const GuiProgress&) = default;
};
struct GuiResultTable {
    std::vector<std::string> columns = default_result_table_columns();
    std::uint64_t max_rows = 10;
    float column_width = 120.0F;
    // The rows shown while the app runs; never stored.
    std::vector<std::vector<std::string>> rows;
    friend bool operator==(const GuiResultTable&, const GuiResultTable&) = default;
};
struct GuiShape {
    GuiShapeKind shape = GuiShapeKind::Rectangle;
    float stroke_width = 0.0F;
    friend bool operator==(const GuiShape&, const GuiShape&) = default;
};
struct GuiTextbox {
    GuiTextboxMode mode = GuiTextboxMode::Input;
    std::string text;
    friend bool operator==(const GuiTextbox&, const GuiTextbox&) = default;
};
struct GuiLine {
    float stroke_width = 0.0F;
    GuiLineStyle style = GuiLineStyle::Solid;
    GuiLineEnd left_edge = GuiLineEnd::None;
    GuiLineEnd right_edge = GuiLineEnd::None;
    float rotation_deg = 0.0F;
    friend bool operator==(const GuiLine&, const GuiLine&) = default;
};

using GuiWidgetKind = std::variant<GuiButton, GuiLabel, GuiToggle, GuiGauge, GuiStatusLight, GuiMetric, GuiProgress,
                                   GuiResultTable, GuiShape, GuiTextbox, GuiLine>;

// The signal a widget or a Signal value source is bound to; all four absent binds nothing.
struct GuiWidgetBinding {
    std::optional<std::int32_t> bus;
    std::optional<std::uint32_t> message_id;
    std::optional<std::string> signal;
    std::optional<GuiSignalSnapshot> signal_snapshot;

    friend bool operator==(const GuiWidgetBinding&, const GuiWidgetBinding&) = default;
};

struct GuiWidget {
    std::uint64_t id = 0;
    std::string name;
    GuiWidgetKind kind;
    GuiVec2 position{24.0F, 24.0F};
    GuiVec2 size{120.0F, 40.0F};
    GuiWidgetStyle style;
    GuiWidgetBinding binding;
    GuiValueTransform value_transform;
    // While the document is open, never stored: a decoded frame or a block
    // gave the widget its value, and why nothing can decode its bound signal.
    bool value_current = false;
    std::optional<std::string> undecodable;

    friend bool operator==(const GuiWidget&, const GuiWidget&) = default;
};

}  // namespace narvo
