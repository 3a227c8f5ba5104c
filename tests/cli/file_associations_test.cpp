// File associations under a temporary XDG_DATA_HOME: what is written, that a
// second run changes nothing, and that paths with special characters survive.

#include "cli/file_associations.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "support/log_test_support.hpp"
#include "support/program_run.hpp"

namespace narvo {
namespace {

using testing::TempDir;

TEST(FileAssociations, ExecValueQuotesAndEscapes) {
    // The trailing %f is the desktop entry's placeholder for the opened file. It stays outside the
    // quotes, so it is a separate argument and its percent sign is not doubled.
    EXPECT_EQ(desktop_exec_value("/opt/my tools/narvo").value(), "\"/opt/my tools/narvo\" %f");
    // Two layers of escaping stack up here. Inside the quotes a quote, dollar, backtick or
    // backslash gets one backslash, then every backslash is doubled for the entry's string value.
    // So a quote ends up behind two backslashes, one backslash in the path becomes four, and a
    // percent sign becomes %%.
    EXPECT_EQ(desktop_exec_value("/a\"b$c`d\\e%f/narvo").value(), R"("/a\\"b\\$c\\`d\\\\e%%f/narvo" %f)");
    // An entry's value occupies one line, so a path with a line break yields no value at all.
    EXPECT_FALSE(desktop_exec_value("/a\nb/narvo").has_value());
}

TEST(FileAssociations, WrittenOnlyWhenMissingOrDifferent) {
    TempDir dir;
    const auto data_home = dir.path() / "data";
    // The space in the folder name makes the quoting visible in the written entry.
    const std::filesystem::path exe = "/opt/Narvo App/narvo";
    auto first = write_file_associations(exe, data_home, false, false);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_TRUE(first->changed);
    const auto desktop = data_home / "applications" / "narvo.desktop";
    const auto mime = data_home / "mime" / "packages" / "narvo.xml";
    const std::string entry = testing::read_file_text(desktop);
    EXPECT_NE(entry.find("Exec=\"/opt/Narvo App/narvo\" %f\n"), std::string::npos);
    EXPECT_NE(entry.find("MimeType=application/x-narvo-project;application/x-narvo-app-package;\n"), std::string::npos);
    const std::string package = testing::read_file_text(mime);
    for (const char* glob : {"*.nrvfg", "*.nrvapp", "*.narvoapp"}) EXPECT_NE(package.find(glob), std::string::npos);

    // A second start finds everything in place and writes nothing.
    struct stat before {};
    ASSERT_EQ(::stat(desktop.c_str(), &before), 0);
    auto second = write_file_associations(exe, data_home, false, false);
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->changed);
    struct stat after {};
    ASSERT_EQ(::stat(desktop.c_str(), &after), 0);
    // The two checks cover both ways of writing a file. Replacing it through a rename gives a new
    // inode, while rewriting it in place keeps the inode but moves the modification time.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    // A moved executable rewrites the entry.
    auto moved = write_file_associations("/usr/local/bin/narvo", data_home, false, false);
    ASSERT_TRUE(moved.has_value());
    EXPECT_TRUE(moved->changed);
    EXPECT_NE(testing::read_file_text(desktop).find("Exec=\"/usr/local/bin/narvo\" %f"), std::string::npos);
}

TEST(FileAssociations, UnwritableFolderIsAClearError) {
    TempDir dir;
    // A regular file at this path stops folders from being made below it, even for root, whom
    // permission bits would not hold back. The unnamed stream closes at the end of the statement,
    // before the call below.
    std::ofstream(dir / "data") << "a file where a folder should be";
    const auto result = write_file_associations("/opt/narvo", dir / "data", false, false);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().rfind("Failed to register ", 0), 0u) << result.error();
}

TEST(FileAssociations, RegisterFilesCommandTwiceUnderTemporaryDataHome) {
    if (!std::filesystem::exists(NARVO_EXECUTABLE)) GTEST_SKIP() << "the narvo program was not built";
    TempDir dir;
    // The guards are named objects, so the variables stay set until the test ends, through both
    // program runs.
    const testing::ScopedEnv data_home("XDG_DATA_HOME", (dir / "data").string());
    const testing::ScopedEnv config_home("XDG_CONFIG_HOME", (dir / "config").string());
    // The path is resolved through symbolic links first, because the program's message is expected
    // to show the resolved path.
    const std::string line = ".nrvfg and .nrvapp files are now associated with " +
                             std::filesystem::canonical(NARVO_EXECUTABLE).string() + ".\n";
    // Both words must print the same line. The second run finds the files already in place and
    // still has to report success.
    for (const char* word : {"register-files", "register-nrvapp"}) {
        const auto run = testing::run_narvo({word});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "applications" / "narvo.desktop"));
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "mime" / "packages" / "narvo.xml"));
    // update-mime-database, when installed, has built the user's MIME database.
    if (std::filesystem::exists("/usr/bin/update-mime-database")) {
        EXPECT_NE(testing::read_file_text(dir / "data" / "mime" / "globs2").find("*.nrvfg"), std::string::npos);
    }
}

}  // namespace
}  // namespace narvo
