#pragma once

// Opening an address in the user's browser.

#include <string>
#include <string_view>

#include "base/console_sink.hpp"

namespace narvo {

// Starts xdg-open on the address; a failure is a console warning made from
// `failure_format` with the reason in place of "{}".
void open_in_browser(const std::string& url, std::string_view failure_format, const ConsoleSink& console);

}  // namespace narvo
