#pragma once

// The sessions' saved definitions loaded on threads of their own after a
// project load, and the one result a frame applied to its session.

#include "base/console_sink.hpp"
#include "views/calibration/state.hpp"

namespace narvo {

// Starts a load for every session whose definition source names a file.
void start_saved_definition_loads(CalibrationState& state);
// Applies at most one finished load: its variables with the saved selections
// matched, or the reader's text as the session's problem (connecting stays
// blocked). A result for a removed session is dropped. True when one was taken.
bool take_definition_result(CalibrationState& state, const ConsoleSink& console);

}  // namespace narvo
