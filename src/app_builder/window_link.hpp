#pragma once

// The App Builder joined to a window's measurement, transmission and scripts:
// the host through which its runs start and stop the measurement, send
// through Transmit tab 1, arm scripts and write the Console; the tap that
// gives each live frame to its OnFrameReceived blocks; and the per-frame step.

#include <functional>
#include <memory>

#include "app_builder/package.hpp"
#include "app_builder/runtime.hpp"
#include "measure/live_tap.hpp"
#include "script/runtime.hpp"
#include "transmit/window_link.hpp"

namespace narvo {

// What the App Builder needs of the window around it.
struct GuiAppWindowLink {
    TransmitContext transmit;
    ScriptWorkspaceState& scripts;
    const DbcDatabaseMap& dbcs;
    std::function<void()> start_measurement;
    std::function<void()> stop_measurement;
    // The window's hardware inputs, aliases, log storage settings and scripts, for a saved package.
    std::function<GuiAppEnvironment()> environment;
};

class WindowGuiAppHost final : public GuiAppHost {
public:
    explicit WindowGuiAppHost(GuiAppWindowLink link) : link_(std::move(link)) {}

    SystemVariableValues system_variables() override { return copy_system_variables(link_.scripts); }
    const DbcDatabaseMap& dbcs() override { return link_.dbcs; }
    void start_measurement() override { link_.start_measurement(); }
    void stop_measurement() override { link_.stop_measurement(); }
    void transmit(CanFrame frame) override { queue_tx_frame_now(link_.transmit, std::move(frame)); }
    // Enables and arms the first script of that name; the script runtime starts it.
    bool run_script(std::string_view name) override;
    void console(ConsoleLevel level, std::string text) override { link_.transmit.console(level, text); }
    std::expected<void, std::string> save_package(const std::string& path, const GuiAppWorkspaceState& document) override;
    // The document of the package only: its environment stays unused.
    std::expected<GuiAppWorkspaceState, std::string> open_package(const std::string& path) override;

private:
    GuiAppWindowLink link_;
};

// The App Builder's tap: each live frame to its frame triggers. Frames offered
// during a poll raise measurement starts and stops that wait for
// `finish_gui_app_intake`, which the tap runs once the poll or the stop
// returned; during the stop's drains a start is dropped.
std::unique_ptr<LiveTap> gui_app_live_tap(std::function<GuiAppWorkspaceState&()> document, GuiAppDriver& driver,
                                          std::function<std::unique_ptr<GuiAppHost>()> host);

// Once the measurement's poll or stop has returned: the starts and stops its
// frames raised, in order.
void finish_gui_app_intake(GuiAppDriver& driver, GuiAppHost& host);

// Installs a project's document (the default one when it holds none) as the
// window's: "Project GUI app loaded." logged, its frame triggers indexed, the
// inspector width when positive and finite, else 340; stored in preview with
// external actions, those start disabled.
void install_project_gui_app(GuiAppWorkspaceState& window_document, std::optional<GuiAppWorkspaceState> stored,
                             std::optional<float> inspector_width);

// The App Builder's turn of one window frame: measurement starts and stops
// still waiting, its timers, then its queued requests.
void step_gui_app(GuiAppWorkspaceState& document, GuiAppDriver& driver, GuiAppHost& host);

}  // namespace narvo
