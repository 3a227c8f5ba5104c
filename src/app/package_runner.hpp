#pragma once

// The App Package runner: the window record of a loaded package shown as its
// operator panel alone, running the same measurement, TX worker, scripts and
// App Builder runtime as the analyser; no top panel, workspaces or tabs.

#include <expected>
#include <filesystem>
#include <string>

namespace narvo {

class AnalyzerApp;
class WindowPort;

// Loads a package file into the window record: the App Builder document always;
// with `with_environment` also its scripts (installed disarmed, replacing the
// window's), hardware inputs, bus aliases and live-log storage settings. The
// package's temporary-log folder is never taken. On error the record is unchanged.
std::expected<void, std::string> apply_app_package_hardware(AnalyzerApp& app, const std::filesystem::path& path,
                                                            bool with_environment);

class AppPackageRunner {
public:
    // The record's app runs (in preview), its hardware actions waiting for the
    // user's consent; the first frame queues its start.
    explicit AppPackageRunner(AnalyzerApp& app);

    // One frame: TX worker, scripts, live frames, App Builder timers and
    // requests, widget values; the panel and the dialogs; then the requests the
    // panel raised, the prompt for actions waiting for consent and the dialogs' answers.
    void update(WindowPort& window);
    // The steps of a frame before the panel is drawn.
    void step_before_drawing(WindowPort& window);
    // Stops a running measurement and every calibration session; writes no settings.
    void on_exit();

    AnalyzerApp& app;
    bool start_pending = true;
};

}  // namespace narvo
