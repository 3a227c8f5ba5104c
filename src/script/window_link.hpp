#pragma once

// The script engine joined to a window's measurement and transmission: the
// host that sends through Transmit tab 1, writes the Console and fills the
// sample history; the tap that offers every live frame to the scripts and
// starts the system-variable time base; and the per-update step.

#include <functional>
#include <memory>

#include "measure/live_tap.hpp"
#include "script/runtime.hpp"
#include "series/sample_history.hpp"
#include "transmit/window_link.hpp"

namespace narvo {

class WindowScriptHost final : public ScriptHost {
public:
    WindowScriptHost(TransmitContext transmit, const DbcDatabaseMap& dbcs, SourceSampleHistory& samples)
        : transmit_(std::move(transmit)), dbcs_(dbcs), samples_(samples) {}

    bool measuring() const override { return transmit_.measuring; }
    const DbcDatabaseMap& dbcs() const override { return dbcs_; }
    std::uint32_t transmit_bus() const override;
    std::optional<Sender<TxWorkerCommand>> tx_sender() const override;
    void transmit(CanFrame frame) override;
    void console_line(std::string time_text, std::string text) override;
    void push_sample(const SourceSample& sample) override { push_source_sample(samples_, sample); }
    void request_repaint() override { repaint_ = true; }

    [[nodiscard]] bool repaint_requested() const { return repaint_; }

private:
    TransmitContext transmit_;
    const DbcDatabaseMap& dbcs_;
    SourceSampleHistory& samples_;
    bool repaint_ = false;
};

// The timer worker's TX reports of the last transmit step, as the workspace's status text.
void apply_script_timer_tx_events(ScriptWorkspaceState& workspace, const std::vector<TxWorkerEvent>& events);

// The scripts' tap: the epoch at the start, every live frame to the scripts
// while one is armed, through one host built for each drain.
std::unique_ptr<LiveTap> script_live_tap(std::function<ScriptEngine&()> engine,
                                         std::function<std::unique_ptr<WindowScriptHost>()> host);

}  // namespace narvo
