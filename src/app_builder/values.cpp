/*
 * Turns value sources into numbers and texts, and keeps the received frames that signal bindings
 * are read from. GuiLatestFrames stores the newest frame per bus, identifier and format, plus one
 * frame per multiplexor branch for messages it is told to watch. A binding picks one of those
 * frames, or the frame that triggered the run, and decodes it through the DBC or the widget's
 * stored snapshot, with failures passed back as error texts. Refreshing the widgets first updates
 * the watched messages, then writes decoded values into the bound gauges, metrics and progress
 * bars.
 */
#include "app_builder/values.hpp"

#include "dbc/codec.hpp"
#include "dbc/snapshot_signal.hpp"
#include "series/sampler.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace narvo {

namespace {

// The bus fills the upper 32 bits and the identifier the lower: bus 2 with 0x100 gives
// 0x200000100. The frame format is left out because one entry holds the newest frame of both
// formats.
std::uint64_t bus_id_key(BusNumber bus, std::uint32_t id) { return (std::uint64_t{bus} << 32) | id; }

// The binding's bus as a frame's bus; a bus below 1 names no frame's.
std::optional<BusNumber> frame_bus(std::int32_t bus) {
    if (bus < 1) return std::nullopt;
    return static_cast<BusNumber>(bus);
}

std::string frame_name(std::int32_t bus, std::uint32_t id) { return fmt::format("Ch {} 0x{:X}", bus, id); }

// The message a binding of (bus, identifier) reads: the DBC of the bus and its
// message of that identifier, whatever the format (each nullptr when missing).
struct BoundMessage {
    const DbcDatabase* database = nullptr;
    const Message* message = nullptr;
};

// A null entry in the map counts as no DBC. A database without a message means the DBC is loaded
// but lacks the identifier, which the decoding errors tell apart. Both pointers are borrowed from
// the map's databases.
BoundMessage bound_message(const DbcDatabaseMap& dbcs, BusNumber bus, std::uint32_t id) {
    const auto dbc = dbcs.find(bus);
    if (dbc == dbcs.end() || dbc->second == nullptr) return {};
    return {dbc->second.get(), dbc->second->message_by_id(id)};
}

const Signal* signal_named(const Message& message, std::string_view name) {
    const auto found = std::ranges::find(message.signals, name, &Signal::name);
    return found == message.signals.end() ? nullptr : &*found;
}

// The newest frame of a binding's message: of the DBC message's format when
// the bus's DBC has the message, else of either format.
const CanFrame* newest_frame_of(const GuiLatestFrames& frames, const DbcDatabaseMap& dbcs, std::int32_t bus_number, std::uint32_t id) {
    const auto bus = frame_bus(bus_number);
    if (!bus) return nullptr;
    if (const Message* message = bound_message(dbcs, *bus, id).message) {
        return frames.find(*bus, id, message_is_extended(message->message_id.value));
    }
    return frames.find(*bus, id);
}

// Whether `frame` is of the binding's message: its bus and identifier, and
// the format of the DBC message when there is one.
bool frame_of_binding(const CanFrame& frame, const DbcDatabaseMap& dbcs, std::int32_t bus, std::uint32_t id) {
    // A binding bus below 1 becomes an empty optional, which equals no frame's bus, so such a
    // binding never matches.
    if (frame_bus(bus) != frame.bus || id != frame.id) return false;
    const Message* message = bound_message(dbcs, frame.bus, id).message;
    return message == nullptr || frame_fits_message(message->message_id.value, frame.id, frame.is_extended);
}

// A sampled value, or the error that the frame does not carry the signal.
GuiResult<double> carried(std::optional<double> value, std::string_view signal, std::int32_t bus, std::uint32_t id) {
    if (!value) return std::unexpected(fmt::format("signal {} is not in this frame of {}", signal, frame_name(bus, id)));
    return *value;
}

GuiResult<GuiValue> as_value(GuiResult<double> number) {
    if (!number) return std::unexpected(std::move(number.error()));
    return GuiValue{*number};
}

// Buttons, labels and textboxes yield their text, while tables, shapes and lines have no value.
// The remaining kinds go through gui_widget_number, so a toggle arrives here as the number 1 or 0
// and not as a boolean.
GuiResult<GuiValue> widget_value(const std::vector<GuiWidget>& widgets, std::uint64_t id) {
    const auto widget = std::ranges::find(widgets, id, &GuiWidget::id);
    if (widget == widgets.end()) return std::unexpected(fmt::format("missing widget #{}", id));
    return std::visit(
        [&]<typename K>(const K& kind) -> GuiResult<GuiValue> {
            if constexpr (std::same_as<K, GuiButton>) return GuiValue{kind.label};
            else if constexpr (std::same_as<K, GuiLabel> || std::same_as<K, GuiTextbox>) return GuiValue{kind.text};
            else if constexpr (std::same_as<K, GuiResultTable> || std::same_as<K, GuiShape> || std::same_as<K, GuiLine>)
                return std::unexpected(fmt::format("widget #{} has no value", id));
            else return as_value(gui_widget_number(widgets, id));
        },
        widget->kind);
}

}  // namespace

void GuiLatestFrames::add(const CanFrame& frame) {
    Newest& newest = frames_[bus_id_key(frame.bus, frame.id)];
    // Set before the frame is stored, because it chooses the slot on the next line and later tells
    // the lookup without a format which slot is newer.
    newest.extended_last = frame_is_extended(frame);
    (newest.extended_last ? newest.extended : newest.standard) = frame;
    // Counted before the branch is kept, so each frame added gets a higher arrival number than
    // those before it; sorting and eviction rely on that.
    ++arrivals_;
    if (branches_.empty()) return;
    const auto watched = branches_.find(bus_frame_key(frame.bus, frame.id, newest.extended_last));
    if (watched != branches_.end()) keep_branch(watched->second, frame);
}

// The values of all the multiplexors together, in their stored order, form the key. Frames with
// values (2, 0) and (2, 1) are kept side by side, while a second (2, 0) replaces the first.
void GuiLatestFrames::keep_branch(Branches& branches, const CanFrame& frame) {
    // A multiplexor wider than a byte could name many branches; the oldest goes past this many.
    constexpr std::size_t kMaxBranches = 256;
    const auto payload = frame.data();
    std::vector<std::uint64_t> branch;
    branch.reserve(branches.multiplexors.size());
    for (const Signal& multiplexor : branches.multiplexors) branch.push_back(multiplexor_switch_value(payload, multiplexor));
    branches.newest.insert_or_assign(std::move(branch), KeptFrame{arrivals_, frame});
    // An insertion adds at most one entry, so dropping one is enough to restore the limit. The
    // frame just stored has the highest arrival number and is therefore not the one dropped.
    if (branches.newest.size() > kMaxBranches) {
        branches.newest.erase(std::ranges::min_element(branches.newest, {}, [](const auto& kept) { return kept.second.arrival; }));
    }
}

// Without a format, the one that arrived last on this bus and identifier wins. The pointer leads
// into the stored slot: a later add of the same format overwrites what it shows, and clear
// invalidates it.
const CanFrame* GuiLatestFrames::find(BusNumber bus, std::uint32_t id) const {
    const auto found = frames_.find(bus_id_key(bus, id));
    if (found == frames_.end()) return nullptr;
    const auto& newest = found->second.extended_last ? found->second.extended : found->second.standard;
    return newest ? &*newest : nullptr;
}

const CanFrame* GuiLatestFrames::find(BusNumber bus, std::uint32_t id, bool extended) const {
    const auto found = frames_.find(bus_id_key(bus, id));
    if (found == frames_.end()) return nullptr;
    const auto& newest = extended ? found->second.extended : found->second.standard;
    return newest ? &*newest : nullptr;
}

std::vector<const CanFrame*> GuiLatestFrames::newest_first(BusNumber bus, std::uint32_t id, bool extended) const {
    const auto watched = branches_.find(bus_frame_key(bus, id, extended));
    // A message that is not watched, or has no kept branch yet, falls back to its single newest
    // frame, so callers can loop over the result either way.
    if (watched == branches_.end() || watched->second.newest.empty()) {
        const CanFrame* newest = find(bus, id, extended);
        return newest == nullptr ? std::vector<const CanFrame*>{} : std::vector{newest};
    }
    std::vector<const KeptFrame*> kept;
    kept.reserve(watched->second.newest.size());
    for (const auto& [branch, frame] : watched->second.newest) kept.push_back(&frame);
    // Highest arrival number first: frames kept at arrivals 5, 9 and 7 come out as 9, 7, 5.
    std::ranges::sort(kept, std::greater{}, &KeptFrame::arrival);
    std::vector<const CanFrame*> frames;
    frames.reserve(kept.size());
    for (const KeptFrame* frame : kept) frames.push_back(&frame->frame);
    return frames;
}

void GuiLatestFrames::clear() {
    frames_.clear();
    // The watched messages and their multiplexors stay; only their frames go, so branches are
    // collected again from the next arrival without a new call to watch_branches.
    for (auto& [key, branches] : branches_) branches.newest.clear();
}

// Brings the watched set in line with the one passed in: messages no longer named are dropped,
// unchanged ones keep the frames collected so far, and new or changed ones start afresh. It is
// called on each widget refresh, so losing frames for unchanged messages would empty the branches
// every time.
void GuiLatestFrames::watch_branches(BranchMultiplexors multiplexors) {
    // Compares layout, type and scaling but not the name, so renaming a multiplexor keeps its
    // collected frames.
    const auto same_bits = [](const Signal& a, const Signal& b) {
        return a.start_bit == b.start_bit && a.signal_size == b.signal_size && a.byte_order == b.byte_order &&
               a.value_type == b.value_type && a.factor == b.factor && a.offset == b.offset;
    };
    std::erase_if(branches_, [&](const auto& watched) { return !multiplexors.contains(watched.first); });
    for (auto& [key, signals] : multiplexors) {
        Branches& branches = branches_[key];
        if (std::ranges::equal(branches.multiplexors, signals, same_bits)) continue;
        // Old branch keys were made from a different list of multiplexors and cannot stand beside
        // new ones, so the kept frames are discarded with it.
        branches = Branches{std::move(signals), {}};
        // Takes the key apart again: bus from bit 33 up, format in bit 32, identifier in the low
        // 29 bits. For example 0x500000100 gives bus 2, extended, identifier 0x100. This has to
        // match the layout made by bus_frame_key.
        const auto bus = static_cast<BusNumber>(key >> 33);
        const bool extended = ((key >> 32) & 1U) != 0;
        // Seeds the fresh entry with the newest frame already held, so its branch is available
        // before another frame arrives.
        if (const CanFrame* newest = find(bus, static_cast<std::uint32_t>(key & 0x1FFFFFFFU), extended)) keep_branch(branches, *newest);
    }
}

// Works for widgets with a number of their own; the text of a label is an error here, even when
// evaluate_gui_number would parse it. Progress is stored as a fraction and read as a percentage,
// so 0.25 gives 25. Conditions compare against the numbers of the status states, so changing one
// alters how existing apps branch.
GuiResult<double> gui_widget_number(const std::vector<GuiWidget>& widgets, std::uint64_t widget_id) {
    const auto widget = std::ranges::find(widgets, widget_id, &GuiWidget::id);
    if (widget != widgets.end()) {
        if (const auto* toggle = std::get_if<GuiToggle>(&widget->kind)) return toggle->value ? 1.0 : 0.0;
        if (const auto* gauge = std::get_if<GuiGauge>(&widget->kind)) return gauge->value;
        if (const auto* metric = std::get_if<GuiMetric>(&widget->kind)) return metric->value;
        if (const auto* progress = std::get_if<GuiProgress>(&widget->kind)) return static_cast<double>(progress->value) * 100.0;
        if (const auto* light = std::get_if<GuiStatusLight>(&widget->kind)) {
            switch (light->state) {
                case GuiStatusState::Idle: return 0.0;
                case GuiStatusState::Running: return 1.0;
                case GuiStatusState::Pass: return 2.0;
                case GuiStatusState::Fail: return -1.0;
            }
        }
    }
    return std::unexpected(fmt::format("widget #{} has no numeric value", widget_id));
}

GuiResult<GuiValue> evaluate_gui_value_source(const std::vector<GuiWidget>& widgets, const GuiRuntimeContext& context,
                                              const GuiVariableValues& variables, const GuiValueSource& source) {
    return std::visit(
        [&]<typename S>(const S& s) -> GuiResult<GuiValue> {
            if constexpr (std::same_as<S, double> || std::same_as<S, std::string> || std::same_as<S, bool>) {
                return GuiValue{s};
            } else if constexpr (std::same_as<S, GuiWidgetRef>) {
                return widget_value(widgets, s.id);
            } else if constexpr (std::same_as<S, GuiVariableRef>) {
                const auto found = variables.find(s.id);
                if (found == variables.end()) return std::unexpected(fmt::format("variable block #{} has no value", s.id));
                return GuiValue{found->second};
            } else if constexpr (std::same_as<S, GuiSystemVariableRef>) {
                const auto found = context.system_variables.find(s.name);
                if (found == context.system_variables.end()) {
                    return std::unexpected(fmt::format("system variable '{}' is unavailable", s.name));
                }
                return GuiValue{found->second};
            } else {
                static const DbcDatabaseMap no_dbcs;
                const DbcDatabaseMap& dbcs = context.dbcs != nullptr ? *context.dbcs : no_dbcs;
                const CanFrame* trigger = context.trigger_frame;
                // A run started by a frame reads that very frame, since the store may already hold
                // a newer one. If the frame matches the binding but does not carry the signal, the
                // error is returned without trying the stored frames.
                if (trigger != nullptr && s.bus && s.message_id && frame_of_binding(*trigger, dbcs, *s.bus, *s.message_id)) {
                    return as_value(decode_gui_binding_from_frame(*trigger, dbcs, s));
                }
                static const GuiLatestFrames no_frames;
                const GuiLatestFrames& frames = context.latest_frames != nullptr ? *context.latest_frames : no_frames;
                return as_value(resolve_gui_binding_value(frames, dbcs, s));
            }
        },
        source);
}

std::optional<double> parse_gui_number(std::string_view text) {
    // from_chars does not accept a leading plus, so one is removed: "+5" gives 5. A second sign
    // stays in place and makes "+-5" fail, as does a lone "+".
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Too large or too small for a double: strtod's answer, infinity or zero with its sign.
        const std::string copy(text);
        // strtod reads up to a terminating null, which a string_view need not have, hence the
        // copy.
        return std::strtod(copy.c_str(), nullptr);
    }
    // The whole text has to be used up: "12 V" stops after 12 and, like " 12" with its leading
    // space, gives no number.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Booleans count as 1 and 0, and text has to parse in full: a label showing "12.5" reads as 12.5,
// while "12.5 V" gives an error that quotes it.
GuiResult<double> evaluate_gui_number(const std::vector<GuiWidget>& widgets, const GuiRuntimeContext& context,
                                      const GuiVariableValues& variables, const GuiValueSource& source) {
    auto value = evaluate_gui_value_source(widgets, context, variables, source);
    if (!value) return std::unexpected(std::move(value.error()));
    if (const auto* number = std::get_if<double>(&*value)) return *number;
    if (const auto* truth = std::get_if<bool>(&*value)) return *truth ? 1.0 : 0.0;
    const std::string& text = std::get<std::string>(*value);
    const auto parsed = parse_gui_number(text);
    if (!parsed) return std::unexpected(fmt::format("'{}' is not numeric", text));
    return *parsed;
}

// Values within the tolerance of a whole number lose their decimals, others get three: 3.0 gives
// "3" and 2.5 gives "2.500". Infinity and NaN take the second form.
std::string format_gui_number(double value) {
    if (std::isfinite(value) && std::fabs(value - std::trunc(value)) <= kGuiEpsilon) return fmt::format("{:.0f}", value);
    return fmt::format("{:.3f}", value);
}

std::string gui_value_to_text(const GuiValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* truth = std::get_if<bool>(&value)) return *truth ? "true" : "false";
    return format_gui_number(std::get<double>(value));
}

GuiResult<double> decode_gui_binding_from_frame(const CanFrame& frame, const DbcDatabaseMap& dbcs,
                                                const GuiWidgetBinding& binding) {
    if (!binding.bus) return std::unexpected("signal bus is not selected");
    if (!binding.message_id) return std::unexpected("signal message is not selected");
    const std::int32_t bus = *binding.bus;
    const std::uint32_t id = *binding.message_id;
    // Only bus and identifier are compared here. Matching the frame format is left to the callers,
    // which choose the frame by the DBC message's format when there is one.
    if (frame_bus(bus) != frame.bus || id != frame.id) {
        return std::unexpected(fmt::format("frame does not match {}", frame_name(bus, id)));
    }
    const BoundMessage bound = bound_message(dbcs, frame.bus, id);
    // A stored snapshot is tried before the DBC checks below, so a widget that has one can be
    // decoded with no DBC loaded at all.
    if (binding.signal_snapshot) {
        const GuiSignalSnapshot& snapshot = *binding.signal_snapshot;
        // The DBC's signal of the snapshot's name brings its multiplexing and the snapshot its bits;
        // without one, the snapshot's own switches decide.
        const Signal* known = bound.message == nullptr ? nullptr : signal_named(*bound.message, snapshot.display_name);
        if (known == nullptr) return carried(sample_lone_signal(snapshot, frame), snapshot.display_name, bus, id);
        // The database pointer needs no check here, because a known signal can only come from a
        // message found in that database.
        return carried(sample_signal(*bound.database, *bound.message, signal_decoded_by(snapshot, *known), frame),
                       snapshot.display_name, bus, id);
    }
    // From here on the DBC is required, and the three lookups fail with separate texts: no DBC for
    // the channel, no such message, no such signal.
    if (!binding.signal) return std::unexpected("signal is not selected");
    if (bound.database == nullptr) return std::unexpected(fmt::format("no DBC loaded for channel {}", bus));
    if (bound.message == nullptr) return std::unexpected(fmt::format("message 0x{:X} is not in DBC", id));
    const Signal* signal = signal_named(*bound.message, *binding.signal);
    if (signal == nullptr) return std::unexpected(fmt::format("signal {} is not in DBC", *binding.signal));
    return carried(sample_signal(*bound.database, *bound.message, *signal, frame), signal->name, bus, id);
}

GuiResult<double> resolve_gui_binding_value(const GuiLatestFrames& frames, const DbcDatabaseMap& dbcs,
                                            const GuiWidgetBinding& binding) {
    // Both ids are checked before they are dereferenced to look up the frame; the same checks in
    // the decoder come too late for that.
    if (!binding.bus) return std::unexpected("signal bus is not selected");
    if (!binding.message_id) return std::unexpected("signal message is not selected");
    const CanFrame* newest = newest_frame_of(frames, dbcs, *binding.bus, *binding.message_id);
    if (newest == nullptr) return std::unexpected(fmt::format("no frame for {}", frame_name(*binding.bus, *binding.message_id)));
    return decode_gui_binding_from_frame(*newest, dbcs, binding);
}

namespace {

// The multiplexors that decide which frames carry a widget's signal: every
// multiplexor of its DBC message, else the switches of its stored snapshot.
std::vector<Signal> binding_multiplexors(const DbcDatabaseMap& dbcs, BusNumber bus, const GuiWidgetBinding& binding) {
    std::vector<Signal> multiplexors;
    const Message* message = bound_message(dbcs, bus, *binding.message_id).message;
    const std::string* name = binding.signal_snapshot ? &binding.signal_snapshot->display_name
                                                      : (binding.signal ? &*binding.signal : nullptr);
    // The DBC's multiplexors count only if its message has the bound signal; otherwise the
    // snapshot's switches do. This is the same choice the decoder makes, so the watched branches
    // fit the way the value is later read.
    if (message != nullptr && name != nullptr && signal_named(*message, *name) != nullptr) {
        for (const Signal& signal : message->signals) {
            const MultiplexerKind kind = signal.multiplexer_indicator.kind;
            // A multiplexor that is itself multiplexed still selects signals, so both kinds become
            // part of the branch key.
            if (kind == MultiplexerKind::Multiplexor || kind == MultiplexerKind::MultiplexorAndMultiplexedSignal) {
                multiplexors.push_back(signal);
            }
        }
    } else if (binding.signal_snapshot) {
        for (const GuiSnapshotSwitch& multiplexor : binding.signal_snapshot->multiplexors) {
            multiplexors.push_back(signal_decoded_by(multiplexor));
        }
    }
    return multiplexors;
}

// The binding's value in the newest frame of its message that carries the
// signal: the newest frame, else the newest of each other kept branch.
GuiResult<double> newest_carried_value(const GuiLatestFrames& frames, const DbcDatabaseMap& dbcs, const GuiWidgetBinding& binding) {
    // With a multiplexor alternating between 0 and 1 and a signal present only under 1, the newest
    // frame lacks the signal half of the time. The loop below then finds the last frame sent with
    // 1, so the widget does not lose its value.
    auto value = resolve_gui_binding_value(frames, dbcs, binding);
    if (value) return value;
    const CanFrame* newest = newest_frame_of(frames, dbcs, *binding.bus, *binding.message_id);
    // Without a frame there are no branches to try, and the pointer could not be used below; the
    // error already says that no frame has come.
    if (newest == nullptr) return value;
    for (const CanFrame* frame : frames.newest_first(newest->bus, newest->id, frame_is_extended(*newest))) {
        if (auto carried_here = decode_gui_binding_from_frame(*frame, dbcs, binding)) return carried_here;
    }
    // When no kept branch decodes either, the error reported is the one for the newest frame.
    return value;
}

bool shows_bound_value(const GuiWidget& widget) {
    const bool shows_value = std::holds_alternative<GuiGauge>(widget.kind) || std::holds_alternative<GuiMetric>(widget.kind) ||
                             std::holds_alternative<GuiProgress>(widget.kind);
    // Requiring both ids here lets the helpers of the refresh dereference them without further
    // checks, so call those helpers only for widgets that pass this test.
    return shows_value && widget.binding.bus && widget.binding.message_id;
}

// Why nothing can decode the binding's signal: it has no stored snapshot, and
// no DBC of its bus has the signal in its message. None when something can.
std::optional<std::string> undecodable_signal(const DbcDatabaseMap& dbcs, const GuiWidgetBinding& binding) {
    if (binding.signal_snapshot) return std::nullopt;
    const std::string name = binding.signal ? *binding.signal : std::string("the signal");
    if (const auto bus = frame_bus(*binding.bus)) {
        const Message* message = bound_message(dbcs, *bus, *binding.message_id).message;
        // Finding the name in the DBC message is enough; whether a received frame carries the
        // signal is decided later, when values are read.
        if (message != nullptr && binding.signal &&
            std::ranges::any_of(message->signals, [&](const Signal& signal) { return signal.name == *binding.signal; })) {
            return std::nullopt;
        }
    }
    return fmt::format("{} of Ch {} 0x{:X} cannot be decoded: no DBC of its bus has it and the widget keeps no signal snapshot",
                       name, *binding.bus, *binding.message_id);
}

// Tells `frames` to keep the newest frame of each branch of every multiplexed message a widget shows.
void watch_bound_branches(GuiLatestFrames& frames, const DbcDatabaseMap& dbcs, const std::vector<GuiWidget>& widgets) {
    GuiLatestFrames::BranchMultiplexors watched;
    for (const GuiWidget& widget : widgets) {
        if (!shows_bound_value(widget)) continue;
        const auto bus = frame_bus(*widget.binding.bus);
        if (!bus) continue;
        std::vector<Signal> multiplexors = binding_multiplexors(dbcs, *bus, widget.binding);
        if (multiplexors.empty()) continue;
        const std::uint32_t id = *widget.binding.message_id;
        const Message* message = bound_message(dbcs, *bus, id).message;
        // Without a DBC message either format may carry the signal.
        for (const bool extended : {false, true}) {
            // With a DBC message only its own format is watched, so one of the two rounds is
            // skipped.
            if (message != nullptr && message_is_extended(message->message_id.value) != extended) continue;
            std::vector<Signal>& kept = watched[bus_frame_key(*bus, id, extended)];
            // Widgets showing the same message share one entry. A multiplexor with the same bits
            // is added once, so two gauges on one message do not lengthen the branch key.
            for (const Signal& multiplexor : multiplexors) {
                const bool known = std::ranges::any_of(kept, [&](const Signal& signal) {
                    return signal.start_bit == multiplexor.start_bit && signal.signal_size == multiplexor.signal_size &&
                           signal.byte_order == multiplexor.byte_order;
                });
                if (!known) kept.push_back(multiplexor);
            }
        }
    }
    // Passed on even when empty, so messages that no widget shows any more stop being watched.
    frames.watch_branches(std::move(watched));
}

}  // namespace

void refresh_gui_widget_values(GuiLatestFrames& frames, const DbcDatabaseMap& dbcs, std::vector<GuiWidget>& widgets) {
    // Comes before the test for stored frames because branches are collected as frames arrive: a
    // message first watched after its frames came has only its newest one to start from.
    watch_bound_branches(frames, dbcs, widgets);
    for (GuiWidget& widget : widgets) widget.undecodable = shows_bound_value(widget) ? undecodable_signal(dbcs, widget.binding) : std::nullopt;
    // With no frames yet the widget values stay as they are, though the watched messages and the
    // reasons for undecodable signals are already up to date.
    if (frames.empty()) return;
    for (GuiWidget& widget : widgets) {
        if (!shows_bound_value(widget)) continue;
        const auto value = newest_carried_value(frames, dbcs, widget.binding);
        // A failed or non-finite reading leaves both the last value and the value_current flag
        // untouched, so a widget keeps showing its earlier reading.
        if (!value || !std::isfinite(*value)) continue;
        widget.value_current = true;
        if (auto* gauge = std::get_if<GuiGauge>(&widget.kind)) {
            gauge->value = *value;
        } else if (auto* metric = std::get_if<GuiMetric>(&widget.kind)) {
            metric->value = *value;
        } else {
            const GuiValueTransform& t = widget.value_transform;
            // Scale and offset apply to progress bars only; gauges and metrics take the decoded
            // value directly. With scale 0.1, offset 0 and a range of 0 to 200, a decoded 1000
            // becomes 100 and fills the bar to 0.5.
            const double x = *value * t.scale + t.offset;
            const double range = t.range_max - t.range_min;
            double fraction = 0.0;
            // A range too narrow to divide by, or a non-finite input, leaves the bar at 0. A
            // reversed range works: from 100 down to 0, an x of 25 gives 0.75.
            if (std::isfinite(x) && std::isfinite(range) && std::fabs(range) > kGuiEpsilon) {
                fraction = std::clamp((x - t.range_min) / range, 0.0, 1.0);
            }
            std::get<GuiProgress>(widget.kind).value = static_cast<float>(fraction);
        }
    }
}

// True for a bound widget until its first finite reading sets value_current; a widget without a
// complete binding is never withheld.
bool gui_value_withheld(const GuiWidget& widget) { return shows_bound_value(widget) && !widget.value_current; }

}  // namespace narvo
