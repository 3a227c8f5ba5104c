#pragma once

// What the script runtime needs of its owner (the window, an App Builder
// package, a test): `ScriptHost`, and the default bus of actions read from it.

#include <cstdint>
#include <optional>
#include <string>

#include "base/channel.hpp"
#include "can/frame.hpp"
#include "dbc/database.hpp"
#include "series/sample_history.hpp"
#include "transmit/worker.hpp"

namespace narvo {

class ScriptHost {
public:
    virtual ~ScriptHost() = default;
    [[nodiscard]] virtual bool measuring() const = 0;
    [[nodiscard]] virtual const DbcDatabaseMap& dbcs() const = 0;
    // The bus of Transmit tab 1 as stored; 1 when there is no such tab.
    [[nodiscard]] virtual std::uint32_t transmit_bus() const = 0;
    // The TX worker's command sender while it runs.
    [[nodiscard]] virtual std::optional<Sender<TxWorkerCommand>> tx_sender() const = 0;
    // Hands a frame to the TX path on behalf of Transmit tab 1.
    virtual void transmit(CanFrame frame) = 0;
    // One Console line at level Script.
    virtual void console_line(std::string time_text, std::string text) = 0;
    virtual void push_sample(const SourceSample& sample) = 0;
    virtual void request_repaint() = 0;
};

// The default bus of actions: Transmit tab 1's bus, below 2 counting as 1.
std::uint32_t script_default_bus(const ScriptHost& host);

}  // namespace narvo
