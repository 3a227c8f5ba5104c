/*
 * Keeps one worker handle per session id, with no two sessions on the same bus, and joins them to
 * the live measurement. The tap at the end turns each frame into an offer to the handles and the
 * measurement's start and stop into DAQ requests. Samples come back separately, when the poll
 * drains the workers' event queues.
 */
#include "xcp/live_link.hpp"

#include <fmt/format.h>

namespace narvo {

std::expected<void, std::string> XcpRuntimes::start(XcpSession session, std::shared_ptr<LockedBackend> backend) {
    for (const auto& [id, handle] : handles_) {
        // A session's own entry is skipped, so it can be restarted on the bus it already holds.
        if (id != session.id && handle.channel() == static_cast<std::uint32_t>(session.transport.channel)) {
            return std::unexpected(fmt::format("Bus {} is already used by another XCP session.", session.transport.channel));
        }
    }
    // The old worker is joined before the new one is spawned, so one session never has two. If the
    // spawn then fails, the session is left out of the map.
    stop(session.id);
    // Copied because the session is moved from on the next line.
    const std::string id = session.id;
    auto handle = XcpRuntimeHandle::spawn(std::move(session), std::move(backend));
    if (!handle) return std::unexpected(handle.error());
    handles_.emplace(id, std::move(*handle));
    return {};
}

void XcpRuntimes::stop(const std::string& session_id) {
    if (const auto it = handles_.find(session_id); it != handles_.end()) {
        it->second.shutdown();
        handles_.erase(it);
    }
}

void XcpRuntimes::stop_all() {
    for (auto& [id, handle] : handles_) handle.shutdown();
    handles_.clear();
}

XcpRuntimeHandle* XcpRuntimes::find(const std::string& session_id) {
    const auto it = handles_.find(session_id);
    // Map nodes do not move, so the pointer survives other sessions starting, but not this one
    // being stopped or restarted.
    return it == handles_.end() ? nullptr : &it->second;
}

bool XcpRuntimes::dispatch_xcp_frames(const CanFrame& frame) {
    for (auto& [id, handle] : handles_) {
        // False also covers frames handed to a worker that are no hidden reply, so the loop goes
        // on.
        if (handle.tap_frame(frame)) return true;
    }
    return false;
}

void XcpRuntimes::send_to_all(const XcpRequest& request) {
    // A worker that has ended refuses the request; the others must still get theirs.
    for (auto& [id, handle] : handles_) (void)handle.send(request);
}

void XcpRuntimes::poll_xcp_runtimes(SourceSampleHistory* history, XcpLatestValues& latest, std::vector<XcpEvent>& others) {
    for (auto& [id, handle] : handles_) {
        taken_.clear();
        handle.take_events(taken_);
        for (auto& event : taken_) {
            if (const auto* samples = std::get_if<XcpEvent::Samples>(&event.body)) {
                // Samples of one source follow each other: one look-up per run.
                const XcpVariableId* source = nullptr;
                SampleValue* slot = nullptr;
                for (const auto& sample : samples->samples) {
                    if (sample.source.get() != source) {
                        source = sample.source.get();
                        // Later insertions leave the slot valid. Sources A, A, B, A take three
                        // look-ups.
                        slot = &latest[{source->session_id, source->variable_id}];
                    }
                    *slot = sample.value;
                    if (history) {
                        push_source_sample(*history, SourceSample{DataSourceId(*sample.source), sample.value, sample.timestamp_us});
                    }
                }
            } else {
                others.push_back(std::move(event));
            }
        }
    }
}

namespace {

class XcpTap final : public LiveTap {
public:
    explicit XcpTap(XcpRuntimes& runtimes) : runtimes_(runtimes) {}

    TapVerdict on_frame(const CanFrame& frame) override {
        return runtimes_.dispatch_xcp_frames(frame) ? TapVerdict::Take : TapVerdict::Pass;
    }
    void on_start(std::chrono::steady_clock::time_point /*start*/) override {
        runtimes_.send_to_all(XcpRequest{XcpRequest::StartDaq{}});
    }
    InputsAfterStop on_stop() override {
        runtimes_.send_to_all(XcpRequest{XcpRequest::StopDaq{}});
        // Running sessions stay connected after the measurement.
        return runtimes_.empty() ? InputsAfterStop::Release : InputsAfterStop::KeepOpen;
    }

private:
    // Not owned: must outlive the tap.
    XcpRuntimes& runtimes_;
};

}  // namespace

std::unique_ptr<LiveTap> xcp_live_tap(XcpRuntimes& runtimes) { return std::make_unique<XcpTap>(runtimes); }

}  // namespace narvo
