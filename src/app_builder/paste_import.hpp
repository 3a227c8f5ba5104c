#pragma once

// Taking an app pasted as text (an outside AI's answer): finding the JSON in
// it, reading a whole package or a bare document, checking it against the
// app rules and against what the window has loaded now, and opening an
// accepted app in Safe Preview. Nothing is half imported: a problem leaves
// the current app as it is.

#include "app_builder/package.hpp"
#include "dbc/database.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

// The JSON text inside a pasted text: the body of its first fenced block when
// that is an object, else the span from the first "{" to the last "}".
std::expected<std::string_view, std::string> find_pasted_json_text(std::string_view pasted);

// What the pasted app may refer to.
struct GuiImportReferences {
    const DbcDatabaseMap* dbcs = nullptr;
    std::vector<std::string> script_names;
    std::vector<std::string> system_variable_names;
};

// The package read from the pasted text, ready for preview; or why the text
// does not read as an app, or else every problem of the app and of what it
// refers to, one a line.
std::expected<GuiAppPackage, std::string> import_gui_app_json(std::string_view pasted, const GuiImportReferences& references);

// At most one line about a binding that names a bus, message or signal the loaded DBCs lack.
void check_binding_references(std::string_view context, const GuiWidgetBinding& binding, const DbcDatabaseMap& dbcs,
                              std::vector<std::string>& problems);
// At most one line about a value source of block `block_id`.
void check_value_source_references(std::uint64_t block_id, const GuiValueSource& source, const DbcDatabaseMap& dbcs,
                                   const std::vector<std::string>& system_variable_names, std::vector<std::string>& problems);

// "Start measurement", "Transmit CAN frame", "Run script 'x'", ...: the
// external actions of the document's blocks, in block order, without repeats.
std::vector<std::string> gui_blocked_action_labels(const GuiAppWorkspaceState& document);

// Replaces the state with the accepted app, in runtime mode with its start
// queued and its external actions blocked when it has any. The replaced
// document stays one undo step away.
void open_safe_preview(GuiAppWorkspaceState& state, GuiAppPackage package);

}  // namespace narvo
