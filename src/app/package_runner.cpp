/*
 * Installs a package in the window record and sets up and ends the runner that shows it. The file
 * is read in full before the record is touched, so a read error leaves early with nothing changed.
 * The App Builder document is then replaced, followed on request by the environment around it.
 */
#include "app/package_runner.hpp"

#include <fmt/format.h>

#include "app/analyzer_app.hpp"
#include "app/console.hpp"
#include "app/steps/measurement.hpp"
#include "app_builder/hardware_consent.hpp"
#include "base/quoted_name.hpp"
#include "script/timer_worker_control.hpp"
#include "xcp/session_workers.hpp"

namespace narvo {

std::expected<void, std::string> apply_app_package_hardware(AnalyzerApp& app, const std::filesystem::path& path,
                                                            bool with_environment) {
    auto package = read_app_package_file(path);
    if (!package) return std::unexpected(std::move(package.error()));
    // These parts are taken out first because apply_app_package below consumes the package.
    std::optional<ScriptWorkspaceState> scripts = std::move(package->script_workspace);
    std::vector<HardwareChannelConfig> inputs = std::move(package->hardware_channels);
    std::map<std::int32_t, std::string> aliases = std::move(package->channel_aliases);
    LogStorageSettings storage = std::move(package->log_storage_settings);
    app.gui_app = apply_app_package(std::move(*package));
    if (with_environment) {
        if (scripts) {
            // The worker stops before the workspace is replaced. A package without scripts leaves
            // both alone.
            stop_script_worker(app.scripts.runtime.worker);
            app.scripts.workspace = std::move(*scripts);
            // A package's scripts never run before someone arms them.
            for (ScriptItem& script : app.scripts.workspace.scripts) script.running = false;
            app.scripts.workspace.sources_dirty = true;
            reset_system_variable_store(app.scripts.workspace);
        }
        if (!inputs.empty()) {
            app.hardware_channels = std::move(inputs);
            // The first enabled input decides the protocol: with inputs off, on, on it is the
            // second's. If none is enabled, the protocol stays.
            for (const auto& input : app.hardware_channels) {
                if (input.enabled) {
                    app.protocol = input.protocol;
                    break;
                }
            }
        } else {
            app.gui_app.push_log(
                "This app package has no saved hardware settings. Re-save the package from Narvo to embed the current hardware setup.");
        }
        if (!aliases.empty()) {
            BusAliasMap window_aliases;
            for (const auto& [bus, alias] : aliases) {
                // Bus numbers start at 1, so keys 0, 1 and 3 give aliases for buses 1 and 3 only.
                if (bus >= 1) window_aliases[static_cast<BusNumber>(bus)] = alias;
            }
            app.buses.set_aliases(window_aliases);
            // Runs after the inputs are installed, so it names the package's inputs, or the
            // window's own if the package had none. An input whose bus has no alias keeps its
            // name.
            for (auto& input : app.hardware_channels) {
                if (const std::string* alias = app.buses.alias(input.logical_bus)) input.name = *alias;
            }
        }
        // The window keeps its own temporary-log folder.
        storage.temp_directory = app.log_storage_settings.temp_directory;
        app.log_storage_settings = std::move(storage);
    }
    const std::string line = fmt::format("App package loaded: {}", quoted_name(path.string()));
    app.gui_app.push_log(line);
    push_console_line(app, ConsoleLevel::Normal, line);
    return {};
}

// The package must already be loaded: apply_app_package_hardware assigns a new gui_app, which
// would replace the one prepared here.
AppPackageRunner::AppPackageRunner(AnalyzerApp& record) : app(record) {
    app.gui_app.is_preview = true;
    await_gui_hardware_consent(app.gui_app);
}

void AppPackageRunner::on_exit() {
    if (app.measurement->is_measuring()) stop_measurement(app);
    stop_all_xcp_sessions(app.xcp);
}

}  // namespace narvo
