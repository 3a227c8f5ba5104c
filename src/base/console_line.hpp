#pragma once

#include <cstdint>
#include <string>

namespace narvo {

// Level of a console line (the window's console list).
enum class ConsoleLevel : std::uint8_t { Normal = 0, Script = 1, Warning = 2, Error = 3 };

// One line of the console.
struct ConsoleEntry {
    std::string time;  // local wall-clock time "%H:%M:%S"
    std::string text;
    ConsoleLevel level = ConsoleLevel::Normal;
    friend bool operator==(const ConsoleEntry&, const ConsoleEntry&) = default;
};

}  // namespace narvo
