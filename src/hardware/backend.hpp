#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "hardware/transport_diagnostics.hpp"
#include "base/channel.hpp"
#include "can/frame.hpp"

namespace narvo {

// The sending end of an input's frame channel: one received frame per message.
using FrameSender = Sender<CanFrame>;
using FrameReceiver = Receiver<CanFrame>;

// One open hardware input. Calls on one back end are serialised by the caller:
// open once, then transmit / is_active / startup_warning / diagnostics in any
// order, then close. close is harmless on a back end that never opened.
class CanBackend {
public:
    virtual ~CanBackend() = default;

    // Fixed display text of the back end.
    [[nodiscard]] virtual std::string_view name() const = 0;
    // Starts delivering received frames through `frames`. On failure the sender is dropped.
    virtual std::expected<void, std::string> open(FrameSender frames) = 0;
    virtual std::expected<void, std::string> transmit(const CanFrame& frame) = 0;
    // Stops every thread of the back end; no frame is sent after close returns.
    virtual void close() = 0;
    [[nodiscard]] virtual bool is_active() const = 0;
    // Why an opened back end stopped by itself (for example its device went
    // away), for the measurement to show; none while it runs or after close.
    [[nodiscard]] virtual std::optional<std::string> end_reason() const { return std::nullopt; }
    [[nodiscard]] virtual std::optional<std::string> startup_warning() const { return std::nullopt; }
    [[nodiscard]] virtual std::optional<TransportDiagnostics> transport_diagnostics() const { return std::nullopt; }
    virtual void reset_transport_diagnostics() {}
    // The measurement's recording takes frames from now on: a back end that
    // plays a list of its own starts it here, so that all of it is recorded.
    virtual void recording_started() {}
};

}  // namespace narvo
