#pragma once

// The App Builder's guide for an outside AI: the package format and its
// rules, the current app as a package, the project's identifiers (DBC
// messages and signals, scripts, system variables) as the user chose, and on
// request the script guide. The user pastes it into an AI of their choice.

#include "app_builder/package.hpp"
#include "can/bus_number.hpp"
#include "dbc/database.hpp"
#include "dbc/signal_lookup.hpp"
#include "script/workspace.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

inline constexpr std::string_view kGuideSchemaMarker = "Native schema reference (JSON shapes):";
inline constexpr std::string_view kGuideCurrentAppMarker = "==================== CURRENT .NRVAPP SCHEMA ====================";

// The stored guide: title, task and rules; the shape lines (one JSON object
// a line, named by its record); the current-package section with "{}" where
// the package goes.
std::string_view app_builder_guide_template();

struct AppGuideInputs {
    const GuiAppWorkspaceState& state;  // the document and the guide's options
    const DbcDatabaseMap& dbcs;
    const BusAliasMap& aliases;
    const std::vector<SignalEntry>& graph_signals;  // defined by the DBCs, sorted, without repeats
    const std::vector<std::string>& script_names;
    const std::vector<SystemVariable>& system_variables;
};

// The guide text, or the event-log line that says why there is none.
std::expected<std::string, std::string> build_app_builder_ai_guide(const AppGuideInputs& inputs,
                                                                   std::string_view guide_template = app_builder_guide_template());

// How many signal definitions the DBC choice covers.
std::uint64_t count_guide_signal_definitions(GuideDbcScope scope, std::optional<std::int32_t> bus, const DbcDatabaseMap& dbcs,
                                             std::size_t graph_signals);

// "Copy Guide" is offered when something is included and the DBC choice can be met.
bool guide_copy_allowed(const GuiAppWorkspaceState& state, std::size_t graph_signals);

// The app as the guide carries it: no selection, not in preview, current block kinds.
GuiAppPackage guide_package(const GuiAppWorkspaceState& state);

}  // namespace narvo
