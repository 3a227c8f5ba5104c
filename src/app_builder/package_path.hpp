#pragma once

// The file name a package is saved under.

#include <string>

namespace narvo {

// The chosen path, with ".nrvapp" appended unless it already ends (in any
// ASCII letter case) with ".nrvapp" or ".narvoapp".
std::string gui_package_save_path(std::string chosen);

}  // namespace narvo
