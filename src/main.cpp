#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/ai.hpp"
#include "app/analyzer_app.hpp"
#include "app/package_runner.hpp"
#include "app/project_flow.hpp"
#include "app/startup.hpp"
#include "app/watchdog.hpp"
#include "app/window/glfw_window.hpp"
#include "app/window_steps.hpp"
#include "cli/dispatcher.hpp"
#include "cli/file_associations.hpp"
#include "cli/grammar.hpp"
#include "ui/top_panel/updater.hpp"
#include "platform/instance_lock.hpp"
#include "platform/termination_signals.hpp"
#include "update/check_process.hpp"

namespace {

using namespace narvo;

int run_window(const std::optional<FileMode>& file) {
    platform::InstanceLockAttempt lock = platform::acquire_single_instance_lock();
    if (lock.status == platform::InstanceLockStatus::AlreadyHeld) {
        show_fatal_error("Narvo is already running",
                         fmt::format("Another Narvo {} build is already running in this user session. Development and release "
                                     "builds may run together, but only one instance of each build profile is allowed.",
                                     platform::kBuildProfileWord));
        return 1;
    }
    if (lock.status != platform::InstanceLockStatus::Acquired) {
        show_fatal_error("Narvo startup error", fmt::format("Could not create the single-instance lock: {}", lock.error));
        return 1;
    }

    // From here a termination signal ends the window through its exit hook.
    platform::catch_termination_signals();
    AnalyzerApp app;
    take_ai_settings_at_start(app);
    if (file && file->is_package) {
        if (auto loaded = apply_app_package_hardware(app, file->file, true); !loaded) {
            show_fatal_error(kAppPackageTitle, fmt::format("App package load failed: {}", loaded.error()));
            return 1;
        }
        refresh_file_associations_quietly();
        if (!std::getenv("NARVO_NO_UPDATE_CHECK")) start_update_check(app.top);
        AppPackageRunner runner(app);
        const int status = run_app_package_window(runner, WindowTestHooks::from_environment());
        lock.lock.release();
        return status;
    }
    // A named log opens with the log loaders; a project or the last project
    // here, and without a file an interrupted log session is recovered.
    open_initial_project(app, file);
    apply_window_test_setup(app);
    // Offline machines and the window tests turn the start-up update check
    // off. Its child process starts once the first frame is shown: loading
    // the program again would take a core from drawing that frame.
    std::function<void()> start_check;
    if (!std::getenv("NARVO_NO_UPDATE_CHECK")) start_check = prepare_update_check(app.top);

    WindowOptions options;
    options.title = update_window_title(app.project_path);
    options.width = app.window_size.first;
    options.height = app.window_size.second;
    options.position = app.window_position;
    options.maximized = app.window_maximized;
    options.fullscreen = app.window_fullscreen;
    // Registering the file types may run two desktop tools: started once the
    // first frame is shown, off the start's road, and finished before a file
    // chosen in the window is opened; joined when the window is closed.
    std::jthread file_types;
    bool file_types_started = false;
    options.first_frame_shown = [&] {
        file_types = std::jthread(refresh_file_associations_quietly);
        file_types_started = true;
        if (start_check) std::exchange(start_check, nullptr)();
    };
    app.dialogs.before_files_delivered = [&] {
        if (file_types.joinable()) file_types.join();
    };
    const int status = run_analyzer_window(app, options, WindowTestHooks::from_environment());
    app.dialogs.before_files_delivered = nullptr;
    // A window that never showed registers the file types all the same.
    if (!file_types_started) refresh_file_associations_quietly();
    lock.lock.release();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    // The update check's child process: one request, its outcome on standard output.
    if (argc >= 2 && args[1] == kUpdateCheckSwitch) return run_update_check_child(std::span(args).subspan(2));
    const StartupMode mode = select_startup_mode(args);
    if (const auto* watchdog = std::get_if<WatchdogMode>(&mode)) {
        run_watchdog_mode(*watchdog);
        return 0;
    }
    if (const auto* file = std::get_if<FileMode>(&mode)) return run_window(*file);
    // No words to parse: the window, without building the command-line grammar first.
    if (argc <= 1) return run_window(std::nullopt);
    CliParseOutcome parsed = parse_cli_arguments(argc, argv);
    if (parsed.exit_status) return *parsed.exit_status;
    if (parsed.command) return run_cli_command_to_status(std::move(*parsed.command));
    return run_window(std::nullopt);
}
