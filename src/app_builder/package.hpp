#pragma once

// An App package (".nrvapp", also ".narvoapp"): one JSON file holding an App
// Builder document with the environment it was built for: bus aliases,
// hardware inputs, live-log storage settings and, when present, the scripts.

#include "app_builder/document.hpp"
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

// Whether `path` names a package: ".nrvapp" or ".narvoapp", in any letter case.
bool is_app_package_path(const std::filesystem::path& path);

// Reads a package file; the message names the file.
std::expected<GuiAppPackage, std::string> read_app_package_file(const std::filesystem::path& path);
// Writes a package file atomically: the old file stays whole on failure.
std::expected<void, std::string> write_app_package_file(const std::filesystem::path& path, const GuiAppPackage& package);

}  // namespace narvo
