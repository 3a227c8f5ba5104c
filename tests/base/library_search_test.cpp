/*
 * Builds small folder trees in a temporary directory and checks which library folders and files
 * the search finds there. One test follows the loader's configuration through its includes; the
 * other resolves library names through LD_LIBRARY_PATH while decoys lie in the working folder.
 */
#include "base/library_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>

#include "support/log_test_support.hpp"
#include "support/scoped_env.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

TEST(LibrarySearch, LoaderConfigurationFollowsIncludes) {
    testing::TempDir dir;
    fs::create_directories(dir.path() / "conf.d");
    std::ofstream(dir.path() / "ld.so.conf") << "# comment\ninclude conf.d/*.conf\n/opt/one  # trailing\nrelative/skipped\n";
    // This file includes its own includer, so the reading would never end without a depth limit.
    std::ofstream(dir.path() / "conf.d" / "a.conf") << "/opt/two\ninclude " << (dir.path() / "ld.so.conf").string() << "\n";
    std::ofstream(dir.path() / "conf.d" / "b.conf") << "\t/opt/three\n";
    const auto folders = loader_config_folders(dir.path() / "ld.so.conf");
    ASSERT_GE(folders.size(), 4u);  // the include loop stops at its depth limit
    // An include is expanded where it stands, so /opt/two precedes /opt/one, which the outermost
    // file adds last.
    EXPECT_EQ(folders[0], "/opt/two");
    EXPECT_EQ(folders.back(), "/opt/one");
    EXPECT_NE(std::find(folders.begin(), folders.end(), "/opt/three"), folders.end());
    for (const auto& folder : folders) EXPECT_TRUE(folder.is_absolute()) << folder;
}

TEST(LibrarySearch, FilesComeFromAbsoluteFoldersOnlyNeverTheWorkingFolder) {
    testing::TempDir dir;
    fs::create_directories(dir.path() / "lib" / "libprobe.so");  // a folder is no library
    std::ofstream(dir.path() / "lib" / "libprobe.so.1") << "x";
    // Planted in the working folder: reachable only through the empty and
    // relative elements of LD_LIBRARY_PATH.
    std::ofstream(dir.path() / "libprobe.so.1") << "planted";
    std::ofstream(dir.path() / "libprobe.so") << "planted";
    // The working folder belongs to the whole process, so it is put back before the result is
    // checked.
    const auto old_cwd = fs::current_path();
    fs::current_path(dir.path());
    // The last two full paths name the same folder, so its file must be listed once.
    test::ScopedEnv env("LD_LIBRARY_PATH", ":.:lib::" + dir.path().string() + "/lib/../lib:" + dir.path().string() + "/lib:");
    const std::array<std::string_view, 2> names = {"libprobe.so.1", "libprobe.so"};
    const auto files = system_library_files(names);
    fs::current_path(old_cwd);
    EXPECT_EQ(files, std::vector<fs::path>{dir.path() / "lib" / "libprobe.so.1"}) << "repeats are dropped";
}

}  // namespace
}  // namespace narvo
