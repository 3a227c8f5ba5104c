/*
 * Converts a script workspace to and from JSON. Reading decodes a StoredScriptWorkspace through
 * the field descriptions below, replaces numbers that are not finite with their defaults, moves
 * the plain record into a new workspace and then resets its system variable store. Writing takes
 * only the workspace's record, wraps a copy in StoredScriptWorkspace and hands it to the json
 * layer, so the in-memory fields stay out of the output.
 */
#include "script/stored_form.hpp"

#include <cmath>
#include <limits>

namespace narvo {

namespace {

// The stored record as the readers take it: a missing "scripts" key gives
// the built-in scripts.
struct StoredScriptWorkspace : ScriptWorkspaceRecord {
    StoredScriptWorkspace() { scripts = default_script_items(); }
    // Writing copies the record as it is: an empty script list stays empty and is not refilled
    // with the built-in scripts.
    explicit StoredScriptWorkspace(const ScriptWorkspaceRecord& record) : ScriptWorkspaceRecord(record) {}
};

}  // namespace

namespace json {

// A number that may be stored as null: null reads as NaN (replaced by the
// field's default after reading) and a value that is not finite is written as null.
template <>
struct StoredForm<double, std::optional<double>> {
    static double to_memory(std::optional<double> stored) {
        // NaN stands in for null until finite_record runs; a reader that skipped that step would
        // hand the NaN on as a real value.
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
        // Widening a float to double is exact, so the stored number converts back to the same
        // float.
        return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
    }
};

template <>
struct Record<SystemVariable> {
    static constexpr std::string_view name = "SystemVariable";
    // initial_value is a plain double in memory; field_as sends it through the StoredForm above so
    // that null is accepted.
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
struct Record<StoredScriptWorkspace> {
    static constexpr std::string_view name = "ScriptWorkspaceState";
    using R = ScriptWorkspaceRecord;
    // The order is part of the format, because a record may also be stored as an array of its
    // values: inserting or swapping fields changes what such an array means.
    static constexpr auto fields = std::make_tuple(
        field("scripts", &R::scripts, kDefault), field("selected_script", &R::selected_script, kOptional),
        field("library_search", &R::library_search, kDefault), field("max_runtime_logs", &R::max_runtime_logs, kDefault),
        field_as<std::optional<double>>("left_width", &R::left_width, kDefault),
        field("system_variables", &R::system_variables, kDefault));
};

}  // namespace json

namespace {

// A read record with its numbers that are not finite at their defaults.
ScriptWorkspaceRecord finite_record(ScriptWorkspaceRecord record) {
    // A left_width stored as null arrives here as NaN and leaves as 250.
    if (!std::isfinite(record.left_width)) record.left_width = 250.0f;
    for (auto& variable : record.system_variables) {
        if (!std::isfinite(variable.initial_value)) variable.initial_value = 0.0;
    }
    return record;
}

}  // namespace

ScriptWorkspaceState script_workspace_from_record(ScriptWorkspaceRecord record) {
    ScriptWorkspaceState workspace;
    // The record goes in before the reset, which builds the store from the declarations the
    // workspace then holds.
    workspace.record() = std::move(record);
    reset_system_variable_store(workspace);
    return workspace;
}

json::Value script_workspace_record_value(const ScriptWorkspaceRecord& record) {
    // The field descriptions belong to StoredScriptWorkspace, and the header's codec for the plain
    // record calls this function, so the record is wrapped before it is converted.
    return json::to_value(StoredScriptWorkspace(record));
}

json::Result<ScriptWorkspaceRecord> read_script_workspace_record(const json::Value& value, const json::ReadContext& ctx) {
    auto stored = json::Codec<StoredScriptWorkspace>::read(value, ctx);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // finite_record takes the base type by value, so just the ScriptWorkspaceRecord part is moved
    // out of the wrapper.
    return finite_record(std::move(*stored));
}

json::Value serialize_script_workspace_value(const ScriptWorkspaceState& workspace) {
    return script_workspace_record_value(workspace.record());
}

std::string serialize_script_workspace_text(const ScriptWorkspaceState& workspace) {
    return json::to_pretty_text(StoredScriptWorkspace(workspace.record()));
}

json::Result<ScriptWorkspaceState> read_script_workspace(const json::Value& value, const json::ReadContext& ctx) {
    auto record = read_script_workspace_record(value, ctx);
    if (!record) return std::unexpected(std::move(record.error()));
    return script_workspace_from_record(std::move(*record));
}

std::expected<ScriptWorkspaceState, std::string> deserialize_script_workspace_text(std::string_view text) {
    auto stored = json::read_text<StoredScriptWorkspace>(text);
    if (!stored) return std::unexpected(stored.error().display());
    return script_workspace_from_record(finite_record(std::move(*stored)));
}

std::expected<ScriptWorkspaceState, std::string> deserialize_script_workspace_value(const json::Value& value) {
    auto stored = json::read_value<StoredScriptWorkspace>(value);
    if (!stored) return std::unexpected(stored.error().display());
    return script_workspace_from_record(finite_record(std::move(*stored)));
}

}  // namespace narvo
