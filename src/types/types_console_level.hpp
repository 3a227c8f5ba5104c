#pragma once

#include <cstdint>

namespace narvo {

// Level of a console line (the window's console list).
enum class ConsoleLevel : std::uint8_t { Normal = 0, Script = 1, Warning = 2, Error = 3 };

}  // namespace narvo
