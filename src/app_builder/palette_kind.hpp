#pragma once

// The kinds of item the editor's palette and factory make: widget kinds
// first (codes 0 to 10), then block kinds (11 to 26).

#include <cstdint>

namespace narvo {

enum class GuiPaletteKind : std::uint8_t {
    Button,
    Label,
    Shape,
    Textbox,
    Line,
    Toggle,
    Gauge,
    StatusLight,
    Metric,
    Progress,
    ResultTable,
    OnAppStart,
    OnWidgetClick,
    OnFrameReceived,
    Condition,
    Log,
    StartMeasurement,
    StopMeasurement,
    SendFrame,
    SetWidgetText,
    SetWidgetStatus,
    SetWidgetProgress,
    Timer,
    Variable,
    Set,
    Action,
    End,
};

constexpr bool is_widget_palette_kind(GuiPaletteKind kind) { return kind <= GuiPaletteKind::ResultTable; }

}  // namespace narvo
