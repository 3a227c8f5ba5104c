#pragma once

#include <filesystem>
#include <string>

namespace narvo {

// The lower-cased extension of a path's last component: the text after its last
// ".", when that "." is not the first character ("log.BLF" gives "blf"; ".blf",
// "log" and ".." give none). Not UTF-8 counts as none. Empty when there is none.
std::string log_file_extension(const std::filesystem::path& path);

}  // namespace narvo
