#pragma once

// A script host that keeps what the runtime hands it: frames to transmit,
// Console lines, samples and repaint requests.

#include <string>
#include <vector>

#include "script/runtime.hpp"

namespace narvo::test {

class RecordingHost final : public ScriptHost {
public:
    bool measuring_flag = true;
    DbcDatabaseMap databases;
    std::uint32_t tab_bus = 1;
    std::optional<Sender<TxWorkerCommand>> sender;
    std::vector<CanFrame> transmitted;
    std::vector<std::string> console;
    SourceSampleHistory samples;
    int repaints = 0;

    bool measuring() const override { return measuring_flag; }
    const DbcDatabaseMap& dbcs() const override { return databases; }
    std::uint32_t transmit_bus() const override { return tab_bus; }
    std::optional<Sender<TxWorkerCommand>> tx_sender() const override { return sender; }
    void transmit(CanFrame frame) override { transmitted.push_back(std::move(frame)); }
    void console_line(std::string, std::string text) override { console.push_back(std::move(text)); }
    void push_sample(const SourceSample& sample) override { push_source_sample(samples, sample); }
    void request_repaint() override { ++repaints; }
};

// A new update as the next step would begin it, without the step's work: the
// update's room and every script's share afresh.
inline void begin_fresh_update(ScriptEngine& engine) {
    engine.runtime.schedule.begin_update();
    engine.runtime.schedule.share(engine.workspace.scripts, kScriptUpdateStepBudget, kScriptProcessorTimeBudget, true);
}

}  // namespace narvo::test
