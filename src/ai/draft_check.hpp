#pragma once

// The draft checked as "@" command lines (Ctrl+Enter): each command is read
// and answered as a run would be, and nothing it asks for is carried out.

#include <string_view>

#include "ai/host.hpp"

namespace narvo {

// The line under a checked draft's result blocks.
inline constexpr std::string_view kCheckedOnlyLine =
    "These commands were checked only: nothing was carried out and nothing was applied.";

// Refused while logging ("AI paused during logging."). Otherwise the result
// blocks of the draft's command lines followed by kCheckedOnlyLine (a draft
// without command lines: the user help) become the last result and the
// status "Command output ready: {n} chars"; they are shown in the notice
// while the transcript is empty, else as a note at the transcript's end that
// is never sent to a provider. The draft stays as it is.
void check_draft_commands(AiHost& host, bool logging);

}  // namespace narvo
