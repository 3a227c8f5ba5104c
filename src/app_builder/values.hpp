#pragma once

// How the App Builder's logic reads values: value sources evaluated to a
// number, text or truth value; signal bindings read from the newest frame of
// their message; and signal-bound widgets refreshed from those frames.
//
// A binding names its message by bus and identifier; the DBC of its bus gives
// the message of that identifier (whatever the format) and with it the
// frames' format and the multiplexing rule. Values are read by the signal
// sampler (series/sampler.hpp): a frame of the other format, or one whose
// multiplexor leaves the signal out, has no value for it. A binding with a
// stored snapshot decodes the snapshot's bits; without a DBC message the
// snapshot's own switches decide which frames of its bus and identifier carry
// it (every frame, for a signal that is not multiplexed).

#include "app_builder/block.hpp"
#include "app_builder/widget.hpp"
#include "can/frame.hpp"
#include "dbc/database.hpp"
#include "script/workspace.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace narvo {

// The gap between 1.0 and the next larger double: the tolerance of whole-number and equality tests.
inline constexpr double kGuiEpsilon = 2.220446049250313e-16;

using GuiValue = std::variant<double, std::string, bool>;
template <typename T>
using GuiResult = std::expected<T, std::string>;

// The newest frame of each (bus, identifier) in each format, kept as frames arrive.
class GuiLatestFrames {
public:
    void add(const CanFrame& frame);
    // The newest frame of (bus, identifier), of either format.
    [[nodiscard]] const CanFrame* find(BusNumber bus, std::uint32_t id) const;
    // The newest frame of (bus, identifier) of one format (`frame_is_extended`).
    [[nodiscard]] const CanFrame* find(BusNumber bus, std::uint32_t id, bool extended) const;
    [[nodiscard]] bool empty() const noexcept { return frames_.empty(); }
    void clear() { frames_.clear(); }

private:
    struct Newest {
        std::optional<CanFrame> standard;
        std::optional<CanFrame> extended;
        bool extended_last = false;
    };
    std::unordered_map<std::uint64_t, Newest> frames_;
};

// What one run reads and never changes.
struct GuiRuntimeContext {
    const GuiLatestFrames* latest_frames = nullptr;
    const DbcDatabaseMap* dbcs = nullptr;
    SystemVariableValues system_variables;
    const CanFrame* trigger_frame = nullptr;
};

using GuiVariableValues = std::map<std::uint64_t, double>;

GuiResult<GuiValue> evaluate_gui_value_source(const std::vector<GuiWidget>& widgets, const GuiRuntimeContext& context,
                                              const GuiVariableValues& variables, const GuiValueSource& source);
GuiResult<double> evaluate_gui_number(const std::vector<GuiWidget>& widgets, const GuiRuntimeContext& context,
                                      const GuiVariableValues& variables, const GuiValueSource& source);
// A widget's number: Toggle 1 or 0, Gauge and Metric their value, StatusLight
// Idle 0, Running 1, Pass 2, Fail -1, Progress its fraction x 100.
GuiResult<double> gui_widget_number(const std::vector<GuiWidget>& widgets, std::uint64_t widget_id);
// A whole text parsed as a decimal number (sign, digits, point, exponent, or inf/infinity/nan).
std::optional<double> parse_gui_number(std::string_view text);
std::string gui_value_to_text(const GuiValue& value);
// Whole numbers without decimals, others with three.
std::string format_gui_number(double value);

// The binding's value in `frame`, a frame of its bus and identifier.
GuiResult<double> decode_gui_binding_from_frame(const CanFrame& frame, const DbcDatabaseMap& dbcs,
                                                const GuiWidgetBinding& binding);
// The binding's value in the newest frame of its message.
GuiResult<double> resolve_gui_binding_value(const GuiLatestFrames& frames, const DbcDatabaseMap& dbcs,
                                            const GuiWidgetBinding& binding);
// Sets the value of each signal-bound Gauge, Metric and Progress from its newest frame;
// a widget whose value cannot be decoded or is not finite keeps its value.
void refresh_gui_widget_values(const GuiLatestFrames& frames, const DbcDatabaseMap& dbcs, std::vector<GuiWidget>& widgets);

}  // namespace narvo
