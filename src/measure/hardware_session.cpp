/*
 * Takes configured inputs from validation to running capture threads and back down again. A start
 * selects and validates the inputs, binds them to devices, makes the shared channel, flag, gate
 * and clock origin when the session is closed, and hands over to open_backends_and_start_capture.
 * That step opens the back ends in one pass and starts the threads in a second, so a failed open
 * leaves no new thread behind. Each back end feeds its own bounded channel, a capture thread
 * drains it, and the threads share one output channel. release undoes this in an order that lets
 * the threads end before they are joined.
 */
#include "measure/hardware_session.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/digit_groups.hpp"
#include "base/text_trim.hpp"
#include "base/thread_start.hpp"
#include "hardware/factory.hpp"

namespace narvo {

namespace {

std::string join_with_blanks(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) {
        if (!out.empty()) out += ' ';
        out += text;
    }
    return out;
}

}  // namespace

// A blank device leaves only the channel, as in "Ch 2". SocketCan and UsbCom show the device text
// alone, because there it names the whole input; the other types add the channel after it.
std::string hardware_input_label(const HardwareChannelConfig& input) {
    const std::string_view device = trim_unicode(input.device);
    std::string device_part;
    if (device.empty()) {
        device_part = fmt::format("Ch {}", input.physical_channel);
    } else if (input.hardware_type == HardwareType::SocketCan || input.hardware_type == HardwareType::UsbCom) {
        device_part = std::string(device);
    } else {
        device_part = fmt::format("{} Ch {}", device, input.physical_channel);
    }
    const std::string_view name = trim_unicode(input.name);
    if (name.empty()) return fmt::format("{} {}", hardware_type_label(input.hardware_type), device_part);
    return fmt::format("{} {} ({})", hardware_type_label(input.hardware_type), device_part, name);
}

std::vector<HardwareChannelConfig> enabled_input_configs(std::span<const HardwareChannelConfig> inputs) {
    std::vector<HardwareChannelConfig> out;
    for (const auto& input : inputs) {
        if (input.enabled) out.push_back(input);
    }
    return out;
}

std::vector<HardwareChannelConfig> input_configs_for_bus(std::span<const HardwareChannelConfig> inputs,
                                                         std::optional<BusNumber> bus) {
    std::vector<HardwareChannelConfig> out;
    for (const auto& input : inputs) {
        if (!bus || input.logical_bus == *bus) out.push_back(input);
    }
    return out;
}

std::expected<void, std::string> HardwareSession::start_hardware_inputs(std::span<const HardwareChannelConfig> inputs,
                                                                        std::optional<BusNumber> single_bus,
                                                                        const DeviceDiscovery& discover,
                                                                        const ShownLog& simulator_source,
                                                                        std::vector<MeasurementMessage>& messages) {
    // Binding can report on several buses at once; a start for one bus passes on just the notices
    // that include that bus.
    const auto report_notices = [&](const std::vector<DeviceMappingNotice>& notices) {
        for (const auto& notice : notices) {
            if (single_bus && std::find(notice.buses.begin(), notice.buses.end(), *single_bus) == notice.buses.end()) continue;
            messages.push_back({ConsoleLevel::Normal, notice.text});
        }
    };
    // With inputs already open, a start for one bus opens nothing: it succeeds if the bus is
    // mapped and fails otherwise. A start for all buses adds the inputs that are not open yet.
    if (is_open()) {
        if (single_bus) {
            const bool mapped = std::any_of(inputs_.begin(), inputs_.end(), [&](const OpenInput& input) {
                return static_cast<std::int64_t>(input.bus) == *single_bus;
            });
            if (mapped) return {};
            return std::unexpected(fmt::format("No active hardware input is mapped to Bus {}.", *single_bus));
        }
        // The whole selection is validated, inputs already open included, so a new input that
        // claims the bus or the physical channel of another selected one is refused.
        auto selected = enabled_input_configs(inputs);
        if (auto problems = validate_hardware_inputs(selected); !problems.empty()) {
            return std::unexpected(join_with_blanks(problems));
        }
        auto resolved = resolve_input_devices(selected, discover);
        if (!resolved) return std::unexpected(resolved.error());
        report_notices(resolved->notices);
        // An input counts as open by its logical bus alone. Changed settings for an open bus are
        // therefore not applied here; its back end runs on as it was.
        std::vector<HardwareChannelConfig> fresh;
        for (auto& input : resolved->inputs) {
            const bool open = std::any_of(inputs_.begin(), inputs_.end(), [&](const OpenInput& o) {
                return o.bus == input.logical_bus;
            });
            if (!open) fresh.push_back(std::move(input));
        }
        if (fresh.empty()) return {};
        return open_backends_and_start_capture(std::move(fresh), simulator_source, messages);
    }

    auto selected = enabled_input_configs(inputs);
    // If the bus has no enabled input, the selection becomes empty and validation turns it down,
    // so the code below has at least one input.
    if (single_bus) selected = input_configs_for_bus(selected, single_bus);
    if (auto problems = validate_hardware_inputs(selected); !problems.empty()) {
        return std::unexpected(join_with_blanks(problems));
    }
    auto resolved = resolve_input_devices(selected, discover);
    if (!resolved) return std::unexpected(resolved.error());
    report_notices(resolved->notices);

    // The plumbing must exist before any back end opens, since each capture thread gets a copy of
    // the sender and of the shared pointers made here.
    auto [sender, receiver] = bounded_channel<CanFrame>(kCaptureOutputCapacity);
    capture_sender_ = std::move(sender);
    capture_output_ = std::move(receiver);
    capture_enabled_ = std::make_shared<std::atomic<bool>>(true);
    timestamp_gate_ = std::make_shared<std::atomic<std::uint64_t>>(2);
    clock_origin_ = std::chrono::steady_clock::now();
    // The routes and the aligner settings get the same origin, so both measure time from one
    // point.
    capture_routes_->set_clock_origin(*clock_origin_);
    known_buses_.clear();
    // The bus-load trackers are made fresh by the measurement start that follows.
    auto opened = open_backends_and_start_capture(std::move(resolved->inputs), simulator_source, messages);
    // A thread that fails to start can leave earlier inputs running. On a fresh start release
    // takes those down too; when inputs are added to an open session, they stay.
    if (!opened) {
        release();
        return opened;
    }
    return {};
}

std::expected<void, std::string> HardwareSession::open_backends_and_start_capture(
    std::vector<HardwareChannelConfig> inputs, const ShownLog& simulator_source,
    std::vector<MeasurementMessage>& messages) {
    if (!capture_sender_) return std::unexpected("Hardware frame transport is not initialized.");
    if (!capture_enabled_) return std::unexpected("Hardware capture state is not initialized.");
    if (!timestamp_gate_) return std::unexpected("Hardware timestamp state is not initialized.");
    if (!clock_origin_) return std::unexpected("Hardware capture clock is not initialized.");

    struct Opened {
        HardwareChannelConfig config;
        std::string label;
        std::unique_ptr<CanBackend> backend;
        FrameReceiver frames;
        std::size_t replayed = 0;  // frames a simulator replays
    };
    std::vector<Opened> opened;
    // Used only in the opening pass, while no thread has been started for these inputs and each
    // entry still owns its back end.
    const auto close_all = [&] {
        for (auto& o : opened) o.backend->close();
        opened.clear();
    };
    for (auto& input : inputs) {
        std::string label = hardware_input_label(input);
        std::shared_ptr<ReplayFrames> replay;
        std::size_t replayed = 0;
        // A replay is built only for a Simulator whose bus has at least one replayable frame in
        // the source; otherwise create_backend gets a null replay and no replay line is written.
        if (const auto count = simulator_source.replayed.find(input.logical_bus);
            input.hardware_type == HardwareType::Simulator && count != simulator_source.replayed.end() && count->second > 0) {
            replayed = count->second;
            auto made = simulator_replay(simulator_source, input.logical_bus);
            if (!made) {
                close_all();
                return std::unexpected(fmt::format("{} failed to start: {}", label, made.error()));
            }
            replay = std::move(*made);
        }
        auto backend = create_backend(input, std::move(replay));
        if (!backend) {
            close_all();
            return std::unexpected(fmt::format("{} failed to start: {}", label, backend.error()));
        }
        auto [sender, receiver] = bounded_channel<CanFrame>(kInputFrameChannelCapacity);
        // The back end takes the sending end, and the receiver waits in the Opened entry until its
        // thread starts. A back end that fails here is not in that list yet, so close_all would
        // miss it and it is closed on its own.
        if (auto result = (*backend)->open(std::move(sender)); !result) {
            (*backend)->close();
            close_all();
            return std::unexpected(fmt::format("{} failed to start: {}", label, result.error()));
        }
        opened.push_back(Opened{std::move(input), std::move(label), std::move(*backend), std::move(receiver), replayed});
    }

    for (std::size_t i = 0; i < opened.size(); ++i) {
        Opened& o = opened[i];
        if (auto warning = o.backend->startup_warning()) messages.push_back({ConsoleLevel::Warning, *warning});
        // Shared by the capture thread, through the settings, and the OpenInput record, so the
        // window can read the drop count while capture runs.
        auto statistics = std::make_shared<CaptureStatistics>();
        CaptureAlignerSettings settings;
        settings.clock_origin = *clock_origin_;
        settings.timestamp_gate = timestamp_gate_;
        settings.capture_enabled = capture_enabled_;
        settings.suppressed_events = suppressed_events_;
        settings.statistics = statistics;
        settings.logical_bus = o.config.logical_bus;
        settings.hardware_type = o.config.hardware_type;
        settings.routes = capture_routes_;
        // The thread owns the input's receiver, while the output sender is a copy, as the other
        // threads write to the same channel. The lambda is mutable because it moves its captures
        // on into the aligner.
        auto thread = start_thread("the capture thread",
                                   [frames = std::move(o.frames), output = *capture_sender_, settings]() mutable {
                                       run_capture_aligner(std::move(frames), std::move(output), std::move(settings));
                                   });
        if (!thread) {
            // The inputs from this one on never start: close them; those before keep running.
            for (std::size_t j = i; j < opened.size(); ++j) opened[j].backend->close();
            return std::unexpected(fmt::format("{} failed to start: {}", o.label, thread.error()));
        }
        capture_threads_.push_back(std::move(*thread));
        auto locked = std::make_shared<LockedBackend>();
        // From here on this entry's back end pointer is null, which is why the failure path above
        // closes from i onward and not from 0.
        locked->backend = std::move(o.backend);
        const BusNumber bus = o.config.logical_bus;
        inputs_.push_back(OpenInput{o.label, std::move(locked), std::move(statistics), bus});
        // A blank name leaves an alias from an earlier start in place, as release does not clear
        // the aliases either.
        if (const std::string_view name = trim_unicode(o.config.name); !name.empty()) bus_aliases_[bus] = std::string(name);
        known_buses_.insert(bus);
        messages.push_back({ConsoleLevel::Normal, fmt::format("Started {} as Bus {}.", o.label, o.config.logical_bus)});
        if (o.replayed > 0) {
            messages.push_back({ConsoleLevel::Normal, fmt::format("{} replays the {} received frame(s) on show.",
                                                                  o.label, format_thousands(o.replayed))});
        }
    }
    return {};
}

// The locks are taken one after the other, never two at once, so a worker busy with one back end
// holds up this loop but cannot deadlock with it over lock order.
void HardwareSession::recording_started() {
    for (OpenInput& input : inputs_) {
        std::lock_guard lock(input.backend->mutex);
        input.backend->backend->recording_started();
    }
}

// Can be called again, or after a start that failed halfway: the flag and the back end pointer are
// tested, and the remaining steps do nothing on empty members. The destructor relies on this.
void HardwareSession::release() {
    if (capture_enabled_) {
        // The threads hold their own pointer to this flag, so it has to be set to false before the
        // session lets go of it; resetting alone would not reach them.
        capture_enabled_->store(false);
        capture_enabled_.reset();
    }
    for (OpenInput& input : inputs_) {
        std::lock_guard lock(input.backend->mutex);
        if (input.backend->backend) input.backend->backend->close();
    }
    // Dropping the records destroys the back ends, which drops their frame
    // channels: every capture thread then ends on its own.
    inputs_.clear();
    // Closing the output and dropping the session's sender come before the join. The threads keep
    // their own references to the gate and the sender, so the resets here take nothing away from a
    // thread still finishing.
    capture_output_.close();
    capture_sender_.reset();
    clock_origin_.reset();
    timestamp_gate_.reset();
    // Joining has to come after the records are dropped: a thread whose frame channel is still
    // open would keep the join waiting.
    for (std::thread& thread : capture_threads_) {
        if (thread.joinable()) thread.join();
    }
    capture_threads_.clear();
}

}  // namespace narvo
