#pragma once

// Where the system keeps its shared libraries. Native libraries (vendor
// drivers, libcurl) are loaded by the absolute paths found here, so the
// system loader never searches: an empty or relative LD_LIBRARY_PATH element
// would make it look in the working folder.

#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace narvo {

// The system's library folders, in search order: the absolute elements of
// LD_LIBRARY_PATH, the folders named in /etc/ld.so.conf (and the files it
// includes), then /usr/lib/x86_64-linux-gnu, /lib/x86_64-linux-gnu, /usr/lib,
// /lib and /usr/local/lib.
std::vector<std::filesystem::path> system_library_folders();
// The folders a loader configuration file names, its "include" lines followed.
std::vector<std::filesystem::path> loader_config_folders(const std::filesystem::path& config);

// The regular files called by one of these names in the system's library
// folders, in order: each folder joined with each name; repeats are dropped.
std::vector<std::filesystem::path> system_library_files(std::span<const std::string_view> file_names);

}  // namespace narvo
