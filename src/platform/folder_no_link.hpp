#pragma once

// Opening folders without passing through a link: what a reader or a delete
// that must stay inside a folder it owns walks by.

#include <expected>
#include <filesystem>
#include <string>

#include "platform/unique_fd.hpp"

namespace narvo::platform {

// Opens the folder `name` of the open folder `parent_fd` (AT_FDCWD: `name` as
// given, whose last component is checked) when it is a folder and no link;
// a link or a file in its place is refused ("Refusing to use the folder
// {shown}: it is a link or not a folder"), any other failure gives "Cannot open
// {shown}: {reason}". After a failure errno holds the failed open's error.
std::expected<UniqueFd, std::string> open_folder_no_link(int parent_fd, const std::filesystem::path& name,
                                                         const std::filesystem::path& shown);

// Opens `relative` below the open folder `base_fd` one component at a time as
// open_folder_no_link does, so no link is followed anywhere on the way; the
// texts name the component's path below `base_shown`. `relative` holds plain
// names only (no root, no "..").
std::expected<UniqueFd, std::string> open_folder_path_no_link(int base_fd, const std::filesystem::path& relative,
                                                              const std::filesystem::path& base_shown);

}  // namespace narvo::platform
