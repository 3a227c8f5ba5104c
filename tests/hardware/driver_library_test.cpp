/*
 * Checks how driver libraries are searched for, loaded by absolute path, queried for symbols and
 * reported on failure. The search tests build candidate lists or test for files, while the load
 * tests pass paths on to the system loader and read the error back in its short and detailed
 * forms. Real loads use the fake vendor libraries, and scratch files stand for everything else.
 * The first test changes the working folder and LD_LIBRARY_PATH, both shared by the whole process,
 * so it must put them back.
 */
#include "hardware/driver_library.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unistd.h>
#include <fstream>

#include "hardware/fake_driver.hpp"
#include "support/scoped_env.hpp"

namespace narvo {
namespace {

using test::fake_driver_dir;

// The order matters: within each folder the candidates follow this list, so the versioned name is
// tried first.
constexpr std::array<std::string_view, 2> kNames = {"liba.so.1", "liba.so"};

using test::ScopedEnv;

// A folder of its own for the running test. The process id and test name in the path keep parallel
// runs apart. It must be created inside a test body, because current_test_info() is null outside
// one.
struct ScratchDir {
    std::filesystem::path path = std::filesystem::path(::testing::TempDir()) /
                                 ("driver-search-" + std::to_string(::getpid()) + "-" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers under the same name first, so the test sees only the files it writes
    // itself.
    ScratchDir() {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
};

TEST(DriverLibraryTest, CandidatesAreSystemFoldersHoldingTheFileThenConfiguredAbsoluteFolders) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.path / "lib");
    std::ofstream(dir.path / "lib" / "liba.so") << "x";
    // A library planted in the working folder, reachable only through the
    // empty and relative elements of LD_LIBRARY_PATH.
    std::ofstream(dir.path / "liba.so.1") << "planted";
    // Restored right after the call below, before the expectations and before the scratch folder
    // is removed.
    const auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    // Splits into empty, ".", "lib", empty, the absolute lib folder, and empty. Only the absolute
    // element may yield a candidate.
    ScopedEnv env("LD_LIBRARY_PATH", ":.:lib::" + (dir.path / "lib").string() + ":");

    // The relative folder must be dropped, and "/opt/drivers/" must count as a repeat of
    // "/opt/drivers". The final true turns the system search on.
    const DriverSearchPath search{{"/opt/drivers", "relative/folder", "/opt/drivers/", "/usr/lib/x"}, true};
    const auto candidates = driver_library_candidates(search, kNames);
    std::filesystem::current_path(old_cwd);
    // The system folder gives only liba.so, the one name that exists there. Configured folders
    // give both names without a check that the files exist.
    EXPECT_EQ(candidates, (std::vector<std::string>{(dir.path / "lib" / "liba.so").string(), "/opt/drivers/liba.so.1",
                                                    "/opt/drivers/liba.so", "/usr/lib/x/liba.so.1", "/usr/lib/x/liba.so"}));
    // LD_LIBRARY_PATH is still set here, so this shows that false leaves the system folders out
    // altogether.
    EXPECT_EQ(driver_library_candidates(DriverSearchPath{{"/opt/drivers"}, false}, kNames),
              (std::vector<std::string>{"/opt/drivers/liba.so.1", "/opt/drivers/liba.so"}));
}

TEST(DriverLibraryTest, BareNamesAreNeverHandedToTheSystemLoader) {
    // dlopen would find this name through its own search, so the failure shows that the path is
    // refused beforehand.
    auto library = load_driver_library("libc.so.6");
    ASSERT_FALSE(library);
    EXPECT_EQ(library.error().detailed_form(), "dlopen: libc.so.6: only a library at an absolute path is loaded");
}

TEST(DriverLibraryTest, RelativePathsWithAFolderAreNeverLoaded) {
    for (const std::string path : {"./libpcanbasic.so", "../libpcanbasic.so", "sub/libpcanbasic.so", ""}) {
        auto library = load_driver_library(path);
        ASSERT_FALSE(library) << path;
        EXPECT_EQ(library.error().kind, DriverLoaderError::Kind::Load);
        EXPECT_EQ(library.error().short_form(), "dlopen failed");
    }
}

TEST(DriverLibraryTest, LoadsByAbsolutePathAndResolvesByName) {
    auto library = load_driver_library((fake_driver_dir("pcan") / "libpcanbasic.so").string());
    ASSERT_TRUE(library) << library.error().detailed_form();
    EXPECT_TRUE(resolve_driver_address(*library, "CAN_Initialize"));
    // The symbol lookup returns a structured error, while the entry lookup below turns the same
    // failure into a sentence with the entry's name.
    auto missing = resolve_driver_symbol<int()>(*library, "CAN_NoSuchEntry");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().short_form(), "dlsym failed");
    auto entry = resolve_driver_entry<int()>(*library, "CAN_NoSuchEntry");
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), "Failed to get CAN_NoSuchEntry: dlsym failed");
}

TEST(DriverLibraryTest, ErrorFormsNameTheLinuxCalls) {
    EXPECT_EQ((DriverLoaderError{DriverLoaderError::Kind::Load, std::nullopt}).short_form(),
              "dlopen failed, but system did not report the error");
    EXPECT_EQ((DriverLoaderError{DriverLoaderError::Kind::Resolve, std::nullopt}).short_form(),
              "dlsym failed, but system did not report the error");
    // Without a system message "Unknown" follows the call name directly; with one, a colon and a
    // space separate them.
    EXPECT_EQ((DriverLoaderError{DriverLoaderError::Kind::Load, std::nullopt}).detailed_form(), "dlopenUnknown");
    EXPECT_EQ((DriverLoaderError{DriverLoaderError::Kind::Load, "x: cannot open"}).detailed_form(),
              "dlopen: x: cannot open");
}

TEST(DriverLibraryTest, FirstLoadableCandidateWinsAndFailuresAreListedInOrder) {
    const std::string missing = (fake_driver_dir("nowhere") / "libpcanbasic.so").string();
    const std::string real = (fake_driver_dir("pcan") / "libpcanbasic.so").string();
    // The missing file comes first, so success proves that a failed candidate does not end the
    // search.
    const std::array<std::string, 2> candidates = {missing, real};
    auto library = load_first_driver_library(candidates);
    ASSERT_TRUE(library);
    EXPECT_EQ(library->path(), real);

    const std::array<std::string, 1> only_missing = {missing};
    auto failed = load_first_driver_library(only_missing);
    ASSERT_FALSE(failed);
    ASSERT_EQ(failed.error().attempts.size(), 1U);
    // Each attempt reads as path, failing call, then the system's reason.
    EXPECT_TRUE(failed.error().attempts[0].starts_with(missing + ": dlopen: ")) << failed.error().attempts[0];
    EXPECT_NE(failed.error().attempts[0].find("No such file"), std::string::npos);
}

TEST(DriverLibraryTest, AFileThatIsNotALibraryGivesTheLoaderReason) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "narvo_broken_driver";
    std::filesystem::create_directories(dir);
    const auto file = dir / "libpcanbasic.so";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load.
    std::ofstream(file) << "not a shared object";
    auto library = load_driver_library(file.string());
    ASSERT_FALSE(library);
    EXPECT_TRUE(library.error().detailed_form().starts_with("dlopen: ")) << library.error().detailed_form();
    std::filesystem::remove_all(dir);
}

TEST(DriverLibraryTest, FilePresenceFollowsTheSearchPath) {
    const std::array<std::string_view, 1> names = {"libpcanbasic.so"};
    EXPECT_TRUE(driver_library_file_present(DriverSearchPath{{fake_driver_dir("pcan")}, false}, names));
    // This folder belongs to another vendor's fake, so the name must not be found there.
    EXPECT_FALSE(driver_library_file_present(DriverSearchPath{{fake_driver_dir("kvaser")}, false}, names));
    EXPECT_FALSE(driver_library_file_present(DriverSearchPath{{}, false}, names));
}

}  // namespace
}  // namespace narvo
