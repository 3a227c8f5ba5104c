#pragma once

#include <string_view>

namespace narvo::platform {

// Keeps every loaded shared library whose file name contains `name_part`
// mapped until the process ends, even after its last dlclose. Leak reports
// taken at exit can then still name the library an allocation came from.
// Returns how many libraries were pinned.
int pin_loaded_libraries(std::string_view name_part);

}  // namespace narvo::platform
