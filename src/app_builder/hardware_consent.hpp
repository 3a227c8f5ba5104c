#pragma once

// The user's consent to an app opened from a file reaching hardware: which
// effects wait for it, and the question that asks for it.

#include "app_builder/run.hpp"

#include <span>
#include <string>

namespace narvo {

// Whether the effect opens hardware or may transmit: starting a measurement,
// sending a frame, or arming a script (scripts send frames).
bool gui_effect_needs_consent(const GuiRuntimeEffect& effect);

// An app opened from a file: its effects that need consent wait for the user's answer.
void await_gui_hardware_consent(GuiAppWorkspaceState& document);

// "This app starts a measurement on {inputs} and may transmit. Allow?", then
// the actions that wait ("Waiting: Start measurement; Transmit CAN frame on
// Bus 1, ID 0x321."). `inputs` names the inputs a measurement opens.
std::string gui_hardware_consent_question(const GuiAppWorkspaceState& document, std::span<const GuiRuntimeEffect> held,
                                          std::span<const std::string> inputs);

// "Start measurement; Transmit CAN frame on Bus 1, ID 0x321": each distinct
// action once, in the order first held, at most five and how many more.
std::string describe_held_gui_effects(std::span<const GuiRuntimeEffect> held);

}  // namespace narvo
