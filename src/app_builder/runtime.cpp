/*
 * Takes an app from outside events to effects on its document and host. Due timers join the
 * document's request queue, which process_gui_app_requests turns into triggers and runs, while a
 * received frame bypasses the queue and runs its chains at once. Both ways end in
 * apply_gui_run_outcome, which carries out each effect, holds it for consent or drops it;
 * answer_gui_hardware_consent later settles the held ones. Measurement calls raised inside a poll
 * or drain wait in the driver for run_deferred_gui_measurement.
 */
#include "app_builder/runtime.hpp"

#include "app_builder/finite_fields.hpp"
#include "app_builder/hardware_consent.hpp"
#include "app_builder/labels.hpp"
#include "app_builder/safe_preview.hpp"
#include "app_builder/widget_effect.hpp"
#include "base/quoted_name.hpp"
#include "base/saturating.hpp"
#include "can/frame.hpp"
#include "dbc/model.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

namespace narvo {

namespace {

// A floor applied when the timers are stepped; the stored period stays as it is. A block with a
// period of 10 runs every 50 ms, and one with 0 does not fire at every step.
constexpr std::uint64_t kShortestTimerPeriodMs = 50;

// The context points into the driver, the host's databases and the frame, so it must not outlive
// them. The system variables are fetched anew for each context, and the frame is null when a
// queued request is the cause.
GuiRuntimeContext context_for(GuiAppDriver& driver, GuiAppHost& host, const CanFrame* trigger_frame) {
    return GuiRuntimeContext{&driver.latest_frames, &host.dbcs(), host.system_variables(), trigger_frame};
}

void log_line(GuiAppWorkspaceState& document, GuiAppDriver& driver, GuiAppHost& host, std::string text, bool to_console) {
    // The throttle is asked only for lines meant for the console, so event-log lines use up none
    // of its allowance. The console call comes first because the text is moved away below.
    if (to_console && driver.console_throttle.admit(host, GuiClock::now())) host.console(ConsoleLevel::Normal, text);
    document.push_log(std::move(text));
}

void send_frame(GuiAppWorkspaceState& document, GuiAppDriver& driver, GuiAppHost& host, const gui_effect::SendFrame& send) {
    // Logged before the checks, so the event log also shows a request that is then refused.
    log_line(document, driver, host, fmt::format("TX requested: Ch {} 0x{:X}", send.bus, send.id), false);
    // These limits must hold before the bus is converted and the data is copied into the frame.
    // Only the first failing one is reported: bus 0 with 65 bytes gives the bus as the reason.
    if (send.bus < 1 || send.id > kFrameIdMask || send.data.size() > FramePayload::kMaxLength) {
        const char* reason = send.bus < 1              ? "buses are counted from 1"
                             : send.id > kFrameIdMask ? "identifiers end at 0x1FFFFFFF"
                                                      : "a frame carries at most 64 bytes";
        host.console(ConsoleLevel::Warning,
                     fmt::format("App Builder block #{} did not send Ch {} 0x{:X} with {} bytes: {}.", send.block_id, send.bus,
                                 send.id, send.data.size(), reason));
        return;
    }
    CanFrame frame;
    frame.id = send.id;
    frame.bus = static_cast<BusNumber>(send.bus);
    frame.set_data(send.data);
    // Derived from the id alone: 0x7FF goes out as a standard frame and 0x800 as an extended one,
    // so an effect cannot ask for an extended frame with a low id.
    frame.is_extended = send.id >= 0x800;
    // Classic CAN carries at most 8 data bytes, so a ninth makes it a CAN FD frame.
    frame.is_fd = send.data.size() > 8;
    frame.is_rx = false;
    host.transmit(std::move(frame));
}

// Performs one effect and logs it. It checks neither Safe Preview nor consent, so callers must
// settle both first. An effect type added without a branch of its own falls into the last one and
// is treated as a widget change.
void carry_out(GuiAppWorkspaceState& document, GuiAppDriver& driver, GuiAppHost& host, const GuiRuntimeEffect& effect) {
    using namespace gui_effect;
    std::visit(
        [&]<typename E>(const E& e) {
            if constexpr (std::same_as<E, Log>) {
                log_line(document, driver, host, e.message, true);
            } else if constexpr (std::same_as<E, StartMeasurement>) {
                // A start raised while the measurement drains at its stop is dropped, not
                // deferred; otherwise it would restart the measurement right after it stopped.
                if (driver.intake == GuiFrameIntake::StopDrain) {
                    document.push_log("Start measurement dropped: the measurement is stopping.");
                    return;
                }
                log_line(document, driver, host, "Start measurement requested.", false);
                if (driver.intake == GuiFrameIntake::Poll) driver.deferred_measurement.push_back(true);
                else host.start_measurement();
            } else if constexpr (std::same_as<E, StopMeasurement>) {
                log_line(document, driver, host, "Stop measurement requested.", false);
                // A stop waits during a poll and during a drain alike; a start is deferred only
                // during a poll.
                if (driver.intake != GuiFrameIntake::Direct) driver.deferred_measurement.push_back(false);
                else host.stop_measurement();
            } else if constexpr (std::same_as<E, SendFrame>) {
                send_frame(document, driver, host, e);
            } else if constexpr (std::same_as<E, RunScript>) {
                const bool found = host.run_script(e.script_name);
                log_line(document, driver, host,
                         found ? fmt::format("Script '{}' run requested.", quoted_name(e.script_name))
                               : fmt::format("Script '{}' was not found.", quoted_name(e.script_name)),
                         false);
            } else if constexpr (std::same_as<E, Timer>) {
                apply_gui_timer_effect(document, e);
                log_line(document, driver, host, gui_timer_effect_line(e), false);
            } else {
                // The helper takes the whole variant, not the unpacked effect.
                apply_gui_widget_effect(document.widgets, effect);
                // The lines are worded for the reader: a progress of 0.25 is logged as 25%, and
                // row index 2 as row 3.
                std::string line;
                if constexpr (std::same_as<E, SetWidgetText>) line = fmt::format("Widget {} text updated.", e.widget_id);
                else if constexpr (std::same_as<E, SetWidgetStatus>)
                    line = fmt::format("Widget {} status set to {}.", e.widget_id, gui_status_name(e.state));
                else if constexpr (std::same_as<E, SetWidgetProgress>)
                    line = fmt::format("Widget {} progress set to {:.0f}%.", e.widget_id, static_cast<double>(e.progress) * 100.0);
                else if constexpr (std::same_as<E, SetWidgetValue>) line = fmt::format("Widget {} value set to {:.3f}.", e.widget_id, e.value);
                else if constexpr (std::same_as<E, AppendTableRow>) line = fmt::format("Table {} row appended.", e.widget_id);
                else if constexpr (std::same_as<E, SetTableRow>) line = fmt::format("Table {} row {} updated.", e.widget_id, e.row_index + 1);
                else line = fmt::format("Table {} rows cleared.", e.widget_id);
                log_line(document, driver, host, std::move(line), false);
            }
        },
        effect);
}

void hold(GuiAppDriver& driver, GuiRuntimeEffect effect) {
    // At the limit the newest effect is given up and only counted, so the held list remains an
    // unbroken run of the oldest ones.
    if (driver.held_effects.size() < kGuiHeldEffectLimit) driver.held_effects.push_back(std::move(effect));
    else ++driver.held_beyond_limit;
}

// An effect that needs consent the app does not have: held while it is awaited, else dropped.
void hold_or_drop(GuiAppWorkspaceState& document, GuiAppDriver& driver, GuiRuntimeEffect effect) {
    // Worded before the effect is moved into the held list below.
    const std::string description = describe_external_effect(effect).value_or("External action");
    if (document.hardware_consent == GuiHardwareConsent::Refused) {
        document.push_log(fmt::format("Not allowed: {}.", description));
        return;
    }
    document.push_log(fmt::format("Waiting for approval: {}.", description));
    hold(driver, std::move(effect));
}

}  // namespace

// Counts lines in windows of at least one second, each opened by the first line that arrives after
// the last one has run out. With 50 lines in one window, 20 are written and 30 held; the next line
// after it first reports the 30 and is then written itself. No timer flushes the count, so the
// report waits for that next line. It does not count towards the 20.
bool GuiConsoleThrottle::admit(GuiAppHost& host, GuiClock::time_point now) {
    if (now - window_start_ >= std::chrono::seconds(1)) {
        if (held_ > 0) {
            host.console(ConsoleLevel::Normal, fmt::format("App Builder: {} more log lines in the last second (see its event log).", held_));
        }
        window_start_ = now;
        written_ = 0;
        held_ = 0;
    }
    if (written_ < kGuiConsoleLinesPerSecond) {
        ++written_;
        return true;
    }
    ++held_;
    return false;
}

void step_gui_app_timers(GuiAppWorkspaceState& document, GuiClock::time_point now) {
    if (!document.is_preview) {
        // Forgetting the due times makes each timer wait a full period when the preview starts
        // again.
        document.timer_next_due.clear();
        return;
    }
    bool any = false;
    for (const GuiBlock& block : document.blocks) {
        const auto* timer = std::get_if<GuiTimerBlock>(&block.kind);
        if (timer == nullptr || !block.enabled) continue;
        const auto running = document.timer_running.find(block.id);
        // A block without an entry counts as running; only an explicit false pauses it.
        if (running != document.timer_running.end() && !running->second) continue;
        any = true;
        const std::uint64_t period = std::max(timer->period_ms, kShortestTimerPeriodMs);
        // Leaves an existing due time alone. A timer seen for the first time is only scheduled
        // here and cannot fire in the same step.
        const auto [due, inserted] = document.timer_next_due.try_emplace(block.id, saturating_add_milliseconds(now, period));
        if (inserted) continue;
        if (now >= due->second) {
            // Counted from now and not from the missed due time, so a late step causes no burst.
            // With a period of 100 ms and a due time of 1000, a step at 1350 queues one request
            // and sets the next for 1450.
            due->second = saturating_add_milliseconds(now, period);
            document.pending_requests.push_back(GuiTimerElapsedRequest{block.id});
        }
    }
    // With no enabled, running timer left, the old due times go, so the next one to run waits a
    // full period first.
    if (!any) document.timer_next_due.clear();
}

GuiFrameStarts gui_app_frame_starts(const GuiAppWorkspaceState& document, const CanFrame& frame) {
    // A frame whose direction is unknown is treated as received.
    if (!document.is_preview || frame.is_error || (frame.direction_known && !frame.is_rx)) return {};
    // The spans point into the document's index and hold only until that index changes.
    const auto starts_of = [&](std::optional<std::int32_t> bus) -> std::span<const std::uint64_t> {
        const auto found = document.frame_trigger_index.find(GuiFrameTriggerKey{bus, frame.id});
        if (found == document.frame_trigger_index.end()) return {};
        return found->second;
    };
    GuiFrameStarts starts;
    // A bus below 1 never matches; one beyond the stored range names no block's.
    if (frame.bus >= 1 && frame.bus <= static_cast<BusNumber>(std::numeric_limits<std::int32_t>::max())) {
        starts.on_its_bus = starts_of(static_cast<std::int32_t>(frame.bus));
    }
    // Blocks that name no bus are indexed under an empty bus, so they need this second look-up.
    starts.on_any_bus = starts_of(std::nullopt);
    return starts;
}

void trigger_gui_app_frame(GuiAppWorkspaceState& document, GuiAppDriver& driver, GuiAppHost& host, const CanFrame& frame) {
    // Stored before anything else, so the chains find this frame as the newest, and so that frames
    // which start nothing, even outside preview, are still recorded.
    driver.latest_frames.add(frame);
    const GuiFrameStarts found = gui_app_frame_starts(document, frame);
    if (found.empty()) return;
    // The run takes a single span, so the two lists are joined, with the blocks of the frame's own
    // bus first.
    std::vector<std::uint64_t> starts(found.on_its_bus.begin(), found.on_its_bus.end());
    starts.insert(starts.end(), found.on_any_bus.begin(), found.on_any_bus.end());
    const GuiRuntimeContext context = context_for(driver, host, &frame);
    // The chain runs to its end on the unchanged document before its outcome is applied.
    apply_gui_run_outcome(document, driver, host, run_gui_app_chain(document, context, document.variable_values, starts));
}

void process_gui_app_requests(GuiAppWorkspaceState& document, GuiAppDriver& driver, GuiAppHost& host) {
    // The queue is emptied before the loop, so a request added while this pass runs waits for the
    // next one, and the list being walked cannot change underneath.
    std::vector<GuiAppRuntimeRequest> requests = std::move(document.pending_requests);
    document.pending_requests.clear();
    for (const GuiAppRuntimeRequest& request : requests) {
        std::optional<GuiTrigger> trigger;
        if (std::holds_alternative<GuiAppStartRequest>(request)) {
            trigger = GuiAppStartTrigger{};
        } else if (const auto* click = std::get_if<GuiWidgetClickRequest>(&request)) {
            trigger = GuiWidgetClickTrigger{click->widget_id};
        } else if (const auto* timer = std::get_if<GuiTimerElapsedRequest>(&request)) {
            trigger = GuiTimerTrigger{timer->block_id};
        } else if (const auto* save = std::get_if<GuiSavePackageRequest>(&request)) {
            // Non-finite numbers are replaced in a copy, with a console warning for each line
            // returned, so the file gets the replacements and the open document keeps its own
            // values.
            GuiAppWorkspaceState stored = document;
            for (std::string& line : replace_non_finite_gui_fields(stored)) host.console(ConsoleLevel::Warning, std::move(line));
            if (auto saved = host.save_package(save->path, stored); !saved) {
                host.console(ConsoleLevel::Error, fmt::format("App package save failed: {}", with_quoted_name(saved.error(), save->path)));
            } else {
                document.push_log(fmt::format("App package saved: {}", quoted_name(save->path)));
            }
            continue;
        } else {
            const auto& open = std::get<GuiOpenPackageRequest>(request);
            // A failed load leaves the current app as it was, and the requests behind it are still
            // handled.
            auto opened = host.open_package(open.path);
            if (!opened) {
                host.console(ConsoleLevel::Error, fmt::format("App package load failed: {}", with_quoted_name(opened.error(), open.path)));
                continue;
            }
            // Actions the replaced app left waiting go with it.
            if (!driver.held_effects.empty()) answer_gui_hardware_consent(document, driver, host, false);
            // The assignment also replaces the consent state, so a refusal recorded just above for
            // the old app does not pass to the new one.
            document = std::move(*opened);
            // Must come before the log line below, because it clears the event log.
            reset_gui_app_runtime(document);
            // Received frames find their blocks through this index, so it has to match the new
            // document's blocks.
            document.rebuild_frame_triggers();
            document.push_log(fmt::format("App package loaded: {}", quoted_name(open.path)));
            guard_opened_gui_app(document);
            // The ids of the requests behind it name widgets and blocks of the old app.
            return;
        }
        const GuiRuntimeContext context = context_for(driver, host, nullptr);
        // Each outcome is applied before the next request runs, so a later request sees the
        // Variable values an earlier one stored.
        apply_gui_run_outcome(document, driver, host, fire_gui_app_trigger(document, *trigger, context, document.variable_values));
    }
}

void apply_gui_run_outcome(GuiAppWorkspaceState& document, GuiAppDriver& driver, GuiAppHost& host, GuiRunOutcome outcome) {
    // Messages are logged even when the flow is blocked below.
    for (std::string& message : outcome.messages) document.push_log(std::move(message));
    // All effects are looked at before the first is carried out, so a flow is refused as a whole:
    // one external action also stops its widget changes and keeps its Variable values from being
    // stored.
    if (document.external_actions_disabled) {
        bool blocked = false;
        for (const GuiRuntimeEffect& effect : outcome.effects) {
            if (const auto description = describe_external_effect(effect)) {
                document.push_log(fmt::format("Safe Preview blocked: {}.", *description));
                blocked = true;
            }
        }
        if (blocked) {
            document.push_log("Click 'Approve Actions' to allow this flow, then try again.");
            return;
        }
    }
    // Merged by id: a stored value that the outcome does not mention stays.
    for (const auto& [id, value] : outcome.variable_values) document.variable_values[id] = value;
    // What a flow does after an action that waits for consent waits behind it,
    // so that the app shows nothing (a "Running" label) that has not happened.
    bool waiting = false;
    // Take a text change, a frame to send and a second text change. While consent is awaited, the
    // first is carried out and the other two are held in that order. Once it is refused, the frame
    // is dropped and both text changes go through. The waiting flag belongs to this call, so a
    // later run without such an action is not held up.
    for (GuiRuntimeEffect& effect : outcome.effects) {
        if (document.hardware_consent != GuiHardwareConsent::Given && gui_effect_needs_consent(effect)) {
            waiting = waiting || document.hardware_consent == GuiHardwareConsent::Awaited;
            hold_or_drop(document, driver, std::move(effect));
        } else if (waiting) {
            hold(driver, std::move(effect));
        } else {
            carry_out(document, driver, host, effect);
        }
    }
}

void answer_gui_hardware_consent(GuiAppWorkspaceState& document, GuiAppDriver& driver, GuiAppHost& host, bool allow) {
    // The held list and its count are taken out and reset before either answer is acted on, so the
    // driver is ready to collect anew.
    std::vector<GuiRuntimeEffect> held = std::move(driver.held_effects);
    driver.held_effects.clear();
    const std::size_t beyond = std::exchange(driver.held_beyond_limit, 0);
    driver.consent_asked = false;
    // With 300 effects waiting, 256 were kept and this line names the other 44. Its leading space
    // lets it follow another sentence.
    const std::string beyond_line = beyond > 0 ? fmt::format(" {} more that waited beyond the first {} were dropped.", beyond, kGuiHeldEffectLimit) : "";
    if (!allow) {
        // From here on hold_or_drop drops such actions instead of holding them.
        document.hardware_consent = GuiHardwareConsent::Refused;
        document.push_log("Hardware actions not allowed.");
        host.console(ConsoleLevel::Warning, fmt::format("App Builder: hardware actions not allowed; dropped {} waiting action(s): {}.{}",
                                                        held.size(), describe_held_gui_effects(held), beyond_line));
        return;
    }
    document.hardware_consent = GuiHardwareConsent::Given;
    document.push_log("Hardware actions allowed.");
    if (!beyond_line.empty()) host.console(ConsoleLevel::Warning, fmt::format("App Builder:{}", beyond_line));
    // These effects passed the Safe Preview check before they were held, so they go straight to
    // carry_out. Their Variable values were stored at that time.
    for (const GuiRuntimeEffect& effect : held) carry_out(document, driver, host, effect);
}

void run_deferred_gui_measurement(GuiAppDriver& driver, GuiAppHost& host) {
    // Taken out first, so an entry added during these calls would wait for the next one. Order
    // matters: a stop followed by a start restarts the measurement, and the reverse leaves it
    // stopped.
    std::vector<bool> deferred = std::move(driver.deferred_measurement);
    driver.deferred_measurement.clear();
    for (const bool start : deferred) {
        if (start) host.start_measurement();
        else host.stop_measurement();
    }
}

// Works on the document alone: effects held in the driver, the consent state and the frame-trigger
// index are left for the caller to deal with.
void reset_gui_app_runtime(GuiAppWorkspaceState& document) {
    document.variable_values.clear();
    document.timer_next_due.clear();
    document.timer_running.clear();
    document.pending_requests.clear();
    document.event_log.clear();
}

}  // namespace narvo
