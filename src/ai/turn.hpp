#pragma once

// One AI turn from the window's side: starting it from the prompt box, and
// the per-frame driver that takes each provider reply one frame after it
// arrived and routes it to the next stage or to an ending.

#include "ai/host.hpp"

namespace narvo {

// The prompt bar's send: refused while logging, empty or busy; "@" text runs
// as direct commands; otherwise checks consent, the local server and the
// settings, saves them, resets the turn and sends the router call.
void start_ai_turn(AiHost& host, bool logging);

// Once per frame: processes the reply kept from the previous frame, or
// polls the reply channel without blocking.
void pump_ai_workflow(AiHost& host);

// Stops the running turn (the worker sees the flag; the reply then ends the turn as stopped).
void stop_ai_turn(AiAssistantState& state);

// A measurement started: a running turn is stopped, and its answer says why.
void stop_ai_turn_for_measurement(AiAssistantState& state);

}  // namespace narvo
