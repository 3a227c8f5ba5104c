/*
 * Decides which runtime effects have to wait for the user's permission and words the question that
 * asks for it. The question joins two views of the app: the effects already held, and what the
 * document's blocks could do later in the run. Nothing here holds back or releases an effect;
 * await_gui_hardware_consent only sets the state in the document.
 */
#include "app_builder/hardware_consent.hpp"

#include "app_builder/widget_effect.hpp"
#include "base/quoted_name.hpp"

#include <algorithm>
#include <type_traits>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace narvo {

namespace {

constexpr std::size_t kNamedHeldActions = 5;

// A start comes in three forms: a block of its own, the same type inside an action block, and a
// measurement action whose operation is Start. A measurement action with another operation does
// not count.
bool starts_measurement(const GuiBlockKind& kind) {
    if (std::holds_alternative<GuiStartMeasurement>(kind)) return true;
    const auto* action = std::get_if<GuiActionBlock>(&kind);
    if (action == nullptr) return false;
    if (std::holds_alternative<GuiStartMeasurement>(action->action)) return true;
    const auto* run = std::get_if<GuiMeasurementAction>(&action->action);
    return run != nullptr && run->operation == GuiRunOperation::Start;
}

// A script counts without a look at its content, which is why the question says "may transmit".
bool may_transmit(const GuiBlockKind& kind) {
    if (std::holds_alternative<GuiSendFrameBlock>(kind)) return true;
    const auto* action = std::get_if<GuiActionBlock>(&kind);
    return action != nullptr && (std::holds_alternative<GuiSendFrameAction>(action->action) ||
                                 std::holds_alternative<GuiRunScriptAction>(action->action));
}

}  // namespace

bool gui_effect_needs_consent(const GuiRuntimeEffect& effect) {
    return std::holds_alternative<gui_effect::StartMeasurement>(effect) || std::holds_alternative<gui_effect::SendFrame>(effect) ||
           std::holds_alternative<gui_effect::RunScript>(effect);
}

void await_gui_hardware_consent(GuiAppWorkspaceState& document) { document.hardware_consent = GuiHardwareConsent::Awaited; }

std::string describe_held_gui_effects(std::span<const GuiRuntimeEffect> held) {
    std::vector<std::string> named;
    std::size_t more = 0;
    for (const GuiRuntimeEffect& effect : held) {
        const auto description = describe_external_effect(effect);
        // Effects without a description are left out, and repeats are recognised by their text, so
        // two frames that read the same are named once.
        if (!description || std::ranges::find(named, *description) != named.end()) continue;
        if (named.size() < kNamedHeldActions) named.push_back(*description);
        else ++more;
    }
    std::string text = fmt::format("{}", fmt::join(named, "; "));
    if (more > 0) text += fmt::format(" and {} more", more);
    return text;
}

std::string gui_hardware_consent_question(const GuiAppWorkspaceState& document, std::span<const GuiRuntimeEffect> held,
                                          std::span<const std::string> inputs) {
    // The std::type_identity argument carries only a type, which lets the lambda be called for one
    // effect type after another.
    const auto holds = [&]<typename E>(std::type_identity<E>) {
        return std::ranges::any_of(held, [](const GuiRuntimeEffect& effect) { return std::holds_alternative<E>(effect); });
    };
    // The blocks are searched as well as the held effects, so one answer also covers a start or a
    // transmission the run has not reached yet.
    const bool starts = holds(std::type_identity<gui_effect::StartMeasurement>{}) ||
                        std::ranges::any_of(document.blocks, [](const GuiBlock& block) { return starts_measurement(block.kind); });
    const bool transmits = holds(std::type_identity<gui_effect::SendFrame>{}) || holds(std::type_identity<gui_effect::RunScript>{}) ||
                           std::ranges::any_of(document.blocks, [](const GuiBlock& block) { return may_transmit(block.kind); });
    std::vector<std::string> quoted;
    for (const std::string& input : inputs) quoted.push_back(quoted_name(input));
    const std::string where = inputs.empty() ? std::string("no hardware input") : fmt::format("{}", fmt::join(quoted, ", "));
    std::string question;
    // The caller must have something that needs consent: without a start, the other branch speaks
    // of transmitting and does not look at transmits. A start with no inputs and nothing to send
    // reads "This app starts a measurement on no hardware input. Allow?".
    if (starts) question = fmt::format("This app starts a measurement on {}{}. Allow?", where, transmits ? " and may transmit" : "");
    else question = fmt::format("This app may transmit on {}. Allow?", where);
    if (!held.empty()) question += fmt::format("\n\nWaiting: {}.", describe_held_gui_effects(held));
    return question;
}

}  // namespace narvo
