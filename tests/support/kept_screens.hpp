#pragma once

// Where a window test keeps the screenshots it takes for a look: the folder
// the environment variable NARVO_KEEP_SCREENS names (made when missing), else
// a "screens" folder inside the test's own temporary folder, which goes away
// with the test.

#include <cstdlib>
#include <filesystem>

namespace narvo::test {

inline std::filesystem::path kept_screens_folder(const std::filesystem::path& test_folder) {
    const char* named = std::getenv("NARVO_KEEP_SCREENS");
    std::filesystem::path folder = named != nullptr && *named != '\0' ? std::filesystem::path(named) : test_folder / "screens";
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace narvo::test
