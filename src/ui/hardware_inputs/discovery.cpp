/*
 * Runs device discovery on a detached thread and hands its report back through a channel that the
 * window polls. The state is touched by the polling side alone; the thread owns just the sender.
 */
#include "ui/hardware_inputs/discovery.hpp"

#include "base/thread_start.hpp"

namespace narvo {

DiscoveryView discovery_view(const HardwareDiscoveryState& discovery) {
    // The view points into the stored report, so it must not outlive the state.
    return DiscoveryView{discovery.last ? &*discovery.last : nullptr, discovery.in_progress};
}

void spawn_device_discovery(HardwareDiscoveryState& discovery, const ConsoleSink& console) {
    if (discovery.in_progress) return;
    auto [sender, receiver] = unbounded_channel<DeviceDiscoveryReport>();
    auto thread = start_thread("device discovery", [sender = std::move(sender)]() mutable { run_device_discovery(std::move(sender)); });
    if (!thread) {
        console.push(ConsoleLevel::Warning, thread.error());
        // Marking the pass as done keeps the poll from retrying the failed start on each frame.
        discovery.done = true;
        return;
    }
    thread->detach();
    discovery.receiver = std::move(receiver);
    discovery.in_progress = true;
}

bool poll_device_discovery(HardwareDiscoveryState& discovery, const ConsoleSink& console) {
    if (discovery.receiver) {
        RecvStatus status = RecvStatus::Empty;
        if (auto report = discovery.receiver->try_recv(&status)) {
            discovery.last = std::move(*report);
            discovery.receiver.reset();
            discovery.in_progress = false;
            discovery.done = true;
        } else if (status == RecvStatus::Disconnected) {
            // The sender went away without a report: the pass ends and an earlier report stays.
            discovery.receiver.reset();
            discovery.in_progress = false;
            discovery.done = true;
        }
    }
    const bool running = discovery.in_progress;
    if (!discovery.done && !discovery.in_progress) spawn_device_discovery(discovery, console);
    return running;
}

}  // namespace narvo
