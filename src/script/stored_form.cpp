#include "script/stored_form.hpp"

#include <cmath>
#include <limits>

namespace narvo {

namespace {

// The record as the readers start it: a missing "scripts" key gives the built-in scripts.
struct StoredScriptWorkspace : ScriptWorkspaceRecord {
    StoredScriptWorkspace() { scripts = default_script_items(); }
};

}  // namespace

namespace json {

// A number that may be stored as null: null reads as NaN (replaced by the
// field's default after reading) and a value that is not finite is written as null.
template <>
struct StoredForm<double, std::optional<double>> {
    static double to_memory(std::optional<double> stored) {
        return stored.value_or(std::numeric_limits<double>::quiet_NaN());
    }
    static std::optional<double> to_stored(double value) {
        return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
    }
};

template <>
struct StoredForm<float, std::optional<double>> {
    static float to_memory(std::optional<double> stored) {
        return stored ? static_cast<float>(*stored) : std::numeric_limits<float>::quiet_NaN();
    }
    static std::optional<double> to_stored(float value) {
        return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
    }
};

template <>
struct Record<SystemVariable> {
    static constexpr std::string_view name = "SystemVariable";
    static constexpr auto fields = std::make_tuple(
        field("name", &SystemVariable::name),
        field_as<std::optional<double>>("initial_value", &SystemVariable::initial_value, kDefault));
};

template <>
struct Record<ScriptItem> {
    static constexpr std::string_view name = "ScriptItem";
    static constexpr auto fields = std::make_tuple(
        field("name", &ScriptItem::name), field("enabled", &ScriptItem::enabled, kDefault),
        field("running", &ScriptItem::running, kDefault), field("source", &ScriptItem::source),
        field("source_start_stop", &ScriptItem::source_start_stop, kDefault),
        field("source_timer", &ScriptItem::source_timer, kDefault),
        field("source_msg_sig", &ScriptItem::source_msg_sig, kDefault),
        field("source_fn", &ScriptItem::source_fn, kDefault));
};

template <>
struct Record<ScriptWorkspaceRecord> {
    static constexpr std::string_view name = "ScriptWorkspaceState";
    static constexpr auto fields = std::make_tuple(
        field("scripts", &ScriptWorkspaceRecord::scripts, kDefault),
        field("selected_script", &ScriptWorkspaceRecord::selected_script, kOptional),
        field("library_search", &ScriptWorkspaceRecord::library_search, kDefault),
        field("max_runtime_logs", &ScriptWorkspaceRecord::max_runtime_logs, kDefault),
        field_as<std::optional<double>>("left_width", &ScriptWorkspaceRecord::left_width, kDefault),
        field("system_variables", &ScriptWorkspaceRecord::system_variables, kDefault));
};

// Read with the same keys, starting from the readers' defaults.
template <>
struct Record<StoredScriptWorkspace> : Record<ScriptWorkspaceRecord> {};

}  // namespace json

namespace {

ScriptWorkspaceState workspace_of(StoredScriptWorkspace stored) {
    ScriptWorkspaceState workspace;
    workspace.record() = std::move(stored);
    if (!std::isfinite(workspace.left_width)) workspace.left_width = ScriptWorkspaceRecord{}.left_width;
    for (auto& variable : workspace.system_variables) {
        if (!std::isfinite(variable.initial_value)) variable.initial_value = 0.0;
    }
    reset_system_variable_store(workspace);
    return workspace;
}

}  // namespace

json::Value serialize_script_workspace_value(const ScriptWorkspaceRecord& workspace) {
    return json::to_value(workspace);
}

std::string serialize_script_workspace_text(const ScriptWorkspaceRecord& workspace) {
    return json::to_pretty_text(workspace);
}

json::Result<ScriptWorkspaceState> read_script_workspace(const json::Value& value, const json::ReadContext& ctx) {
    auto stored = json::Codec<StoredScriptWorkspace>::read(value, ctx);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return workspace_of(std::move(*stored));
}

std::expected<ScriptWorkspaceState, std::string> deserialize_script_workspace_text(std::string_view text) {
    auto stored = json::read_text<StoredScriptWorkspace>(text);
    if (!stored) return std::unexpected(stored.error().display());
    return workspace_of(std::move(*stored));
}

std::expected<ScriptWorkspaceState, std::string> deserialize_script_workspace_value(const json::Value& value) {
    auto stored = json::read_value<StoredScriptWorkspace>(value);
    if (!stored) return std::unexpected(stored.error().display());
    return workspace_of(std::move(*stored));
}

}  // namespace narvo
