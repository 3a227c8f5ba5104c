#pragma once

// How the App Builder's logic reads values: value sources evaluated to a
// number, text or truth value; signal bindings read from the newest frame of
// their message; and signal-bound widgets refreshed from the newest frame that
// carries their signal.
//
// A binding names its message by bus and identifier; the DBC of its bus gives
// the message of that identifier (whatever the format) and with it the
// frames' format and the multiplexing rule. Values are read by the signal
// sampler (series/sampler.hpp): a frame of the other format, or one whose
// multiplexor leaves the signal out, has no value for it. A binding with a
// stored snapshot decodes the snapshot's bits; without a DBC message, or when
// that message has no signal of the snapshot's name (a revised DBC), the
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
// A multiplexed message's frames carry one branch each; for the messages whose
// branches are watched, the newest frame of each branch is kept as well, so a
// signal of a branch sent rarely still reads its own newest frame.
class GuiLatestFrames {
public:
    void add(const CanFrame& frame);
    // The newest frame of (bus, identifier), of either format.
    [[nodiscard]] const CanFrame* find(BusNumber bus, std::uint32_t id) const;
    // The newest frame of (bus, identifier) of one format (`frame_is_extended`).
    [[nodiscard]] const CanFrame* find(BusNumber bus, std::uint32_t id, bool extended) const;
    // The kept frames of (bus, identifier) of one format, newest first: the
    // newest frame, then the newest of each other watched branch.
    [[nodiscard]] std::vector<const CanFrame*> newest_first(BusNumber bus, std::uint32_t id, bool extended) const;
    [[nodiscard]] bool empty() const noexcept { return frames_.empty(); }
    void clear();

    // The multiplexors that tell the branches of each watched message apart,
    // by `bus_frame_key`; messages left out are no longer watched. A message
    // whose multiplexors change starts its branches from its newest frame.
    using BranchMultiplexors = std::unordered_map<std::uint64_t, std::vector<Signal>>;
    void watch_branches(BranchMultiplexors multiplexors);

private:
    struct Newest {
        std::optional<CanFrame> standard;
        std::optional<CanFrame> extended;
        bool extended_last = false;
    };
    struct KeptFrame {
        std::uint64_t arrival = 0;
        CanFrame frame;
    };
    struct Branches {
        std::vector<Signal> multiplexors;
        std::map<std::vector<std::uint64_t>, KeptFrame> newest;  // by the multiplexors' switch values
    };
    void keep_branch(Branches& branches, const CanFrame& frame);

    std::unordered_map<std::uint64_t, Newest> frames_;
    std::unordered_map<std::uint64_t, Branches> branches_;
    std::uint64_t arrivals_ = 0;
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
// Sets the value of each signal-bound Gauge, Metric and Progress from the newest
// frame that carries its signal (for a multiplexed signal, the newest frame of its
// branch: `frames` is told which branches to keep) and marks it current; a widget
// whose value cannot be decoded or is not finite keeps its value. Each such widget
// learns whether anything can decode its signal (a DBC of its bus that has it, or a
// stored snapshot): when nothing can, `undecodable` names the signal.
void refresh_gui_widget_values(GuiLatestFrames& frames, const DbcDatabaseMap& dbcs, std::vector<GuiWidget>& widgets);
// Whether a widget shows a dash in place of its value: a signal-bound Gauge,
// Metric or Progress to which neither a decoded frame nor a block has given a
// value since the document was opened (its stored value stays in the file).
bool gui_value_withheld(const GuiWidget& widget);

}  // namespace narvo
