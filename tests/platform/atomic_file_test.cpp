#include "platform/atomic_file.hpp"

#include "test_support.hpp"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace narvo::platform {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

std::filesystem::path tmp_sibling(const std::filesystem::path& target) {
    auto temp = target;
    temp += ".tmp";
    return temp;
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(AtomicFile, CreatesOrReplacesAndLeavesNoTemporary) {
    TempDir tmp;
    const auto target = tmp / "settings.json";
    struct Step {
        std::string bytes;
    };
    for (const auto& step : {Step{"{\"a\": 1}"}, Step{"{}"}, Step{""}, Step{std::string(300000, 'z')}}) {
        const auto written = write_file_atomically(target, step.bytes);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(read_text(target), step.bytes);
        EXPECT_FALSE(std::filesystem::exists(tmp_sibling(target)));
    }
}

TEST(AtomicFile, StaleOrPlantedTemporaryIsNeverWrittenThrough) {
    TempDir tmp;
    const auto target = tmp / "project.json";
    const auto victim = tmp / "victim";
    write_text(victim, "keep me");
    std::filesystem::create_symlink(victim, tmp_sibling(target));

    ASSERT_TRUE(write_file_atomically(target, "new"));
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(read_text(victim), "keep me");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp_sibling(target))));

    write_text(tmp_sibling(target), "left over from a crash");
    ASSERT_TRUE(write_file_atomically(target, "newer"));
    EXPECT_EQ(read_text(target), "newer");
}

TEST(AtomicFile, FailureKeepsThePreviousFileAndRemovesTheTemporary) {
    TempDir tmp;
    std::filesystem::create_directories(tmp / "a-folder" / "inner");
    write_text(tmp / "a-folder" / "inner" / "data", "inside");
    write_text(tmp / "old.json", "previous");

    struct Case {
        std::string name;
        std::filesystem::path target;
        std::string bytes;
        rlim_t file_size_limit;
        std::string reason;
    };
    const Case cases[] = {
        {"missing folder", tmp / "missing" / "x.json", "data", RLIM_INFINITY, "No such file or directory"},
        {"folder in the way", tmp / "a-folder", "data", RLIM_INFINITY, "Is a directory"},
        {"disk refuses the bytes", tmp / "old.json", std::string(100000, 'n'), 4096, "File too large"},
    };
    for (const auto& c : cases) {
        // A file size limit makes write() fail part way, as a full disk would.
        rlimit saved {};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        limited.rlim_cur = c.file_size_limit;
        ::setrlimit(RLIMIT_FSIZE, &limited);
        const auto written = write_file_atomically(c.target, c.bytes);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);

        ASSERT_FALSE(written) << c.name;
        EXPECT_NE(written.error().find(c.reason), std::string::npos) << c.name << ": " << written.error();
        EXPECT_FALSE(std::filesystem::exists(tmp_sibling(c.target))) << c.name;
    }
    EXPECT_EQ(read_text(tmp / "old.json"), "previous");
    EXPECT_EQ(read_text(tmp / "a-folder" / "inner" / "data"), "inside");
}

TEST(AtomicFile, SymbolicLinkAtTargetIsKept) {
    TempDir tmp;
    std::filesystem::create_directory(tmp / "dotfiles");
    write_text(tmp / "dotfiles" / "settings.json", "old");
    std::filesystem::create_symlink(tmp / "dotfiles" / "settings.json", tmp / "settings.json");

    ASSERT_TRUE(write_file_atomically(tmp / "settings.json", "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(tmp / "settings.json"));
    EXPECT_EQ(read_text(tmp / "dotfiles" / "settings.json"), "new");
}

TEST(AtomicFile, PermissionsFollowTheAccessKind) {
    TempDir tmp;
    const auto shared = tmp / "project.json";
    write_text(shared, "x");
    std::filesystem::permissions(shared, static_cast<std::filesystem::perms>(0640));
    ASSERT_TRUE(write_file_atomically(shared, "y"));
    EXPECT_EQ(mode_of(shared), 0640u) << "a replaced file keeps its mode";

    const auto secret = tmp / "ai_credentials.json";
    write_text(secret, "x");
    std::filesystem::permissions(secret, static_cast<std::filesystem::perms>(0644));
    ASSERT_TRUE(write_file_atomically(secret, "key", FileAccess::OwnerOnly));
    EXPECT_EQ(mode_of(secret), 0600u);
    ASSERT_TRUE(write_file_atomically(tmp / "fresh-secret", "key", FileAccess::OwnerOnly));
    EXPECT_EQ(mode_of(tmp / "fresh-secret"), 0600u);
}

TEST(AtomicFile, FsyncDirectory) {
    TempDir tmp;
    EXPECT_TRUE(fsync_directory(tmp.path()));
    const auto missing = fsync_directory(tmp / "missing");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
}

} // namespace
} // namespace narvo::platform
