#pragma once

// The console: the window's one list of user-facing messages.

#include <string>
#include <string_view>
#include <vector>

#include "views/console/view.hpp"

namespace narvo {

class AnalyzerApp;

// Appends one line stamped with the local time now and keeps the list within
// its bound. Window thread only; workers report through their channels.
void push_console_line(AnalyzerApp& app, ConsoleLevel level, std::string_view text);

// Before the Console tab draws: a maximum of 0 becomes 1 in the record, and
// the list is brought within the maximum (which the user may have lowered).
void bound_console_for_view(AnalyzerApp& app);

}  // namespace narvo
