#pragma once

#include <string>

namespace narvo::platform {

// The system's text for an errno value followed by its number, e.g.
// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

} // namespace narvo::platform
