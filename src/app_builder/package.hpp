#pragma once

// An App package (".nrvapp", also ".narvoapp"): one JSON file holding an App
// Builder document with the environment it was built for: bus aliases,
// hardware inputs, live-log storage settings and, when present, the scripts.

#include "app_builder/document.hpp"
#include "can/bus_number.hpp"
#include "dbc/database.hpp"
#include "hardware/config.hpp"
#include "json/value.hpp"
#include "script/workspace.hpp"
#include "session/storage_settings.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

inline constexpr std::uint32_t kGuiAppPackageSchemaVersion = 2;

struct GuiAppPackage {
    std::uint32_t schema_version = kGuiAppPackageSchemaVersion;
    std::string title{kDefaultGuiAppTitle};
    GuiAppWorkspaceState app;  // the default document when the package holds none
    std::map<std::int32_t, std::string> channel_aliases;
    std::vector<HardwareChannelConfig> hardware_channels;
    LogStorageSettings log_storage_settings;
    std::optional<ScriptWorkspaceState> script_workspace;

    // Both readers give a package or the JSON reader's message (with its place on the text route).
    static std::expected<GuiAppPackage, std::string> from_json_text(std::string_view text);
    static std::expected<GuiAppPackage, std::string> from_json_value(const json::Value& value);
    // Indented text; the script workspace is left out when there is none.
    [[nodiscard]] std::string to_json_text() const;
};

// The environment a package carries beside its document.
struct GuiAppEnvironment {
    std::vector<HardwareChannelConfig> hardware_channels;
    BusAliasMap channel_aliases;
    LogStorageSettings log_storage_settings;
    std::optional<ScriptWorkspaceState> script_workspace;
};

// The package a save writes: a copy of the document with its legacy blocks
// rewritten and, where `dbcs` has the bound signal, fresh signal snapshots;
// the scripts with their sections joined, disarmed and none selected.
GuiAppPackage make_app_package(GuiAppWorkspaceState document, GuiAppEnvironment environment, const DbcDatabaseMap& dbcs);

// The document of a read package, ready to show and run: legacy blocks
// rewritten, a blank title replaced by the package's, no log or requests,
// its frame triggers indexed.
GuiAppWorkspaceState apply_app_package(GuiAppPackage package);

// Whether `path` names a package: ".nrvapp" or ".narvoapp", in any letter case.
bool is_app_package_path(const std::filesystem::path& path);

// Reads a package file; the message names the file.
std::expected<GuiAppPackage, std::string> read_app_package_file(const std::filesystem::path& path);
// Writes a package file atomically: the old file stays whole on failure.
std::expected<void, std::string> write_app_package_file(const std::filesystem::path& path, const GuiAppPackage& package);

}  // namespace narvo
