#include "platform/config_paths.hpp"

#include "test_support.hpp"

#include <sys/stat.h>

namespace narvo::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(ConfigPaths, ConfigFolderFollowsXdgThenHome) {
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string expected;
    };
    const Case cases[] = {
        {"/x/config", "/home/u", "/x/config/Narvo"},
        {std::nullopt, "/home/u", "/home/u/.config/Narvo"},
        {"", "/home/u", "/home/u/.config/Narvo"},           // empty counts as unset
        {"relative/dir", "/home/u", "/home/u/.config/Narvo"},  // only absolute paths count
    };
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        const auto dir = config_dir();
        ASSERT_TRUE(dir) << dir.error();
        EXPECT_EQ(*dir, c.expected) << c.xdg.value_or("<unset>");
        EXPECT_EQ(settings_file_path().value(), std::filesystem::path(c.expected) / "settings.json");
        EXPECT_EQ(ai_credentials_file_path().value(), std::filesystem::path(c.expected) / "ai_credentials.json");
    }
}

TEST(ConfigPaths, WithoutHomeFallsBackToUserDatabase) {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    const auto dir = config_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_TRUE(dir->is_absolute());
    EXPECT_EQ(dir->filename(), "Narvo");
    EXPECT_EQ(dir->parent_path().filename(), ".config");
}

TEST(ConfigPaths, EnsureCreatesPrivateFolderOnlyOnDemand) {
    TempDir tmp;
    ScopedEnv xdg("XDG_CONFIG_HOME", (tmp / "deep" / "config").string());
    const auto expected = tmp / "deep" / "config" / "Narvo";

    ASSERT_TRUE(config_dir());
    ASSERT_TRUE(settings_file_path());
    EXPECT_FALSE(std::filesystem::exists(expected)) << "computing paths must not create folders";

    const auto made = ensure_config_dir();
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, expected);
    struct stat info {};
    ASSERT_EQ(::stat(expected.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0077, 0u) << "config folder holds credentials: no group/other access";
    EXPECT_TRUE(ensure_config_dir()) << "an existing folder is fine";
}

TEST(ConfigPaths, EnsureReportsAFileInTheWay) {
    TempDir tmp;
    test::write_text(tmp / "Narvo", "not a folder");
    ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path().string());
    const auto made = ensure_config_dir();
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().find((tmp / "Narvo").string()), std::string::npos) << made.error();
    EXPECT_EQ(test::read_text(tmp / "Narvo"), "not a folder");
}

TEST(ConfigPaths, TempFolderFollowsTmpdir) {
    struct Case {
        std::optional<std::string> tmpdir;
        std::string expected;
    };
    for (const auto& c : {Case{"/var/tmp/x", "/var/tmp/x"}, Case{std::nullopt, "/tmp"}, Case{"", "/tmp"},
                          Case{"rel", "/tmp"}}) {
        ScopedEnv env("TMPDIR", c.tmpdir);
        EXPECT_EQ(temp_dir(), c.expected) << c.tmpdir.value_or("<unset>");
    }
}

} // namespace
} // namespace narvo::platform
