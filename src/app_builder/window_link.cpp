/*
 * Joins the App Builder's runtime to the window: host calls act on the window's scripts, packages
 * and Console, and a tap feeds live frames to the document's triggers. The driver's `intake` is
 * the state they share: it is Direct outside a poll or stop, and Poll or StopDrain while frames
 * come from one. `finish_gui_app_intake` puts it back to Direct and then runs the measurement
 * starts and stops that had to wait. The tap calls it after each intake, and the per-frame step
 * calls it again before timers and requests.
 */
#include "app_builder/window_link.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app_builder/safe_preview.hpp"
#include "base/quoted_name.hpp"

namespace narvo {

// Only sets flags in the script list the window shares, so true means a script was found, not that
// it has run. The name must match exactly, case included; without a match no script changes.
bool WindowGuiAppHost::run_script(std::string_view name) {
    auto& scripts = link_.scripts.scripts;
    const auto script = std::find_if(scripts.begin(), scripts.end(), [&](const ScriptItem& item) { return item.name == name; });
    if (script == scripts.end()) return false;
    script->enabled = true;
    script->running = true;
    return true;
}

std::expected<void, std::string> WindowGuiAppHost::save_package(const std::string& path, const GuiAppWorkspaceState& document) {
    const GuiAppPackage package = make_app_package(document, link_.environment(), link_.dbcs);
    // A failed write returns its error here, so the Console reports a save only once the file is
    // written.
    if (auto written = write_app_package_file(path, package); !written) return written;
    link_.transmit.console(ConsoleLevel::Normal, fmt::format("App package saved to {}", quoted_name(path)));
    return {};
}

std::expected<GuiAppWorkspaceState, std::string> WindowGuiAppHost::open_package(const std::string& path) {
    auto package = read_app_package_file(path);
    if (!package) return std::unexpected(std::move(package.error()));
    return apply_app_package(std::move(*package));
}

namespace {

// The document and the host are fetched through functions at each use, so the tap keeps no pointer
// to either. The driver is held by reference and must outlive the tap.
class GuiAppTap final : public LiveTap {
public:
    GuiAppTap(std::function<GuiAppWorkspaceState&()> document, GuiAppDriver& driver,
              std::function<std::unique_ptr<GuiAppHost>()> host)
        : document_(std::move(document)), driver_(driver), host_(std::move(host)) {}

    TapVerdict on_frame(const CanFrame& frame) override {
        // Most frames start nothing: they cost the window no host.
        if (gui_app_frame_starts(document_(), frame).empty()) {
            driver_.latest_frames.add(frame);
            return TapVerdict::Pass;
        }
        const bool polling = driver_.intake == GuiFrameIntake::Direct;
        // Only Direct is switched to Poll. During a stop's drain the intake is already StopDrain
        // and must stay so, or a start raised by such a frame would not be dropped.
        if (polling) driver_.intake = GuiFrameIntake::Poll;
        auto host = host_();
        trigger_gui_app_frame(document_(), driver_, *host, frame);
        // Restored only if this call changed it, which leaves a StopDrain in place for the frames
        // that follow.
        if (polling) driver_.intake = GuiFrameIntake::Direct;
        return TapVerdict::Pass;
    }
    // The frames the program sent reach the frame list, so bindings read them; they trigger nothing.
    void on_sent(std::span<const CanFrame> frames) override {
        for (const CanFrame& frame : frames) driver_.latest_frames.add(frame);
    }
    // A start empties the frame list; the newest frames go with it.
    void on_start(std::chrono::steady_clock::time_point /*start*/) override {
        // Clears a StopDrain left by an earlier stop, so the frames of the new measurement can
        // raise starts again.
        driver_.intake = GuiFrameIntake::Direct;
        driver_.latest_frames.clear();
    }
    // The frames of the poll ahead of a stop start nothing.
    void before_stop_drain() override { driver_.intake = GuiFrameIntake::StopDrain; }
    InputsAfterStop on_stop() override {
        // Stays in force until `finish_gui_app_intake` sets Direct again.
        driver_.intake = GuiFrameIntake::StopDrain;
        return InputsAfterStop::Release;
    }
    // The starts and stops the frames raised, once the poll or the stop returned.
    void after_intake() override { finish_gui_app_intake(driver_, *host_()); }

private:
    std::function<GuiAppWorkspaceState&()> document_;
    GuiAppDriver& driver_;
    std::function<std::unique_ptr<GuiAppHost>()> host_;
};

}  // namespace

std::unique_ptr<LiveTap> gui_app_live_tap(std::function<GuiAppWorkspaceState&()> document, GuiAppDriver& driver,
                                          std::function<std::unique_ptr<GuiAppHost>()> host) {
    return std::make_unique<GuiAppTap>(std::move(document), driver, std::move(host));
}

void finish_gui_app_intake(GuiAppDriver& driver, GuiAppHost& host) {
    // Set before the waiting actions run, so they find the driver outside any poll or stop.
    driver.intake = GuiFrameIntake::Direct;
    run_deferred_gui_measurement(driver, host);
}

void install_project_gui_app(GuiAppWorkspaceState& window_document, std::optional<GuiAppWorkspaceState> stored,
                             std::optional<float> inspector_width) {
    // Replaces the whole document, so this comes first: a log line or trigger index made earlier
    // would be lost with the old one.
    window_document = stored ? std::move(*stored) : GuiAppWorkspaceState::make_default();
    window_document.push_log("Project GUI app loaded.");
    window_document.rebuild_frame_triggers();
    // The finite test also turns away NaN and infinity; a stored width of -5 or 0 falls back to
    // the default like a missing one.
    window_document.inspector_width = inspector_width && std::isfinite(*inspector_width) && *inspector_width > 0.0F
                                          ? *inspector_width
                                          : kDefaultGuiAppInspectorWidth;
    guard_opened_gui_app(window_document);
}

void step_gui_app(GuiAppWorkspaceState& document, GuiAppDriver& driver, GuiAppHost& host) {
    // The frame's step runs outside the measurement's poll and stop, also after a start that failed.
    finish_gui_app_intake(driver, host);
    // Timers advance on the driver's clock, read once here, so all of them are stepped against the
    // same time.
    step_gui_app_timers(document, driver.clock());
    process_gui_app_requests(document, driver, host);
}

}  // namespace narvo
