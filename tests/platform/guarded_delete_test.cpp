#include "platform/guarded_delete.hpp"

#include "platform/config_paths.hpp"
#include "platform/folder_hold.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>

#include "test_support.hpp"

namespace narvo::platform {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;
namespace fs = std::filesystem;

// <tmp>/log-sessions is the root; <tmp>/outside holds what must survive.
class GuardedDelete : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root / "session.nrvlog" / "chunks" / "deeper");
        write_text(root / "session.nrvlog" / "manifest.json", "{}");
        ASSERT_TRUE(mark_owned_folder(root / "session.nrvlog"));
        write_text(root / "session.nrvlog" / "chunks" / "deeper" / "0001.nrvbin", "frames");
        fs::create_directories(outside / "inner");
        write_text(outside / "precious.txt", "keep");
        write_text(outside / "inner" / "precious.txt", "keep");
    }
    void expect_outside_intact() {
        EXPECT_EQ(read_text(outside / "precious.txt"), "keep");
        EXPECT_EQ(read_text(outside / "inner" / "precious.txt"), "keep");
        EXPECT_TRUE(fs::is_directory(root));
    }

    TempDir tmp;
    fs::path root = tmp / "log-sessions";
    fs::path outside = tmp / "outside";
};

TEST_F(GuardedDelete, RemovesAFolderInsideTheRootButNotWhatItsLinksPointTo) {
    const auto session = root / "session.nrvlog";
    fs::create_symlink(outside, session / "link-to-folder");
    fs::create_symlink(outside / "precious.txt", session / "chunks" / "link-to-file");
    fs::create_symlink(tmp / "nowhere", session / "dangling");

    const auto removed = remove_session_folder(root, session);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(fs::exists(fs::symlink_status(session)));
    expect_outside_intact();
}

// A folder something reads is not removed under it: its removal moves it
// out of the way at once (its name is free for a new folder) and is carried
// out when the last hold goes, also when it was renamed while held; a new
// folder under the old name is left alone.
TEST_F(GuardedDelete, AHeldFolderGoesOnlyWhenTheLastHoldGoes) {
    const auto session = root / "session.nrvlog";
    const auto renamed = root / "renamed.nrvlog";
    const UniqueFd opened(::open(session.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(opened);
    std::optional<FolderHold> first = FolderHold::of(opened.get());
    std::optional<FolderHold> second = FolderHold::of(opened.get());
    fs::rename(session, renamed);

    ASSERT_TRUE(remove_session_folder(root, renamed));
    EXPECT_FALSE(fs::exists(renamed)) << "the name is free at once";
    const auto aside = root / "renamed.nrvlog.held";
    EXPECT_EQ(read_text(aside / "chunks" / "deeper" / "0001.nrvbin"), "frames");
    fs::create_directories(renamed);
    ASSERT_TRUE(mark_owned_folder(renamed));

    first.reset();
    EXPECT_TRUE(fs::exists(aside)) << "one hold is left";
    second.reset();
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_TRUE(fs::is_directory(renamed)) << "the new folder of that name is another one";
    expect_outside_intact();
}

TEST_F(GuardedDelete, PathsThatResolveInsideAreAccepted) {
    fs::create_directories(root / "a" / "b");
    ASSERT_TRUE(mark_owned_folder(root / "a"));
    ASSERT_TRUE(mark_owned_folder(root / "a" / "b"));
    fs::create_symlink(root, tmp / "root-link");
    struct Case {
        fs::path root;
        fs::path folder;
        fs::path gone;
    };
    const Case cases[] = {
        {root, root / "a" / ".." / "session.nrvlog", root / "session.nrvlog"},
        {tmp / "root-link", root / "a" / "b", root / "a" / "b"},
        {root.string() + "/", tmp / "root-link" / "a", root / "a"},
    };
    for (const auto& c : cases) {
        const auto removed = remove_session_folder(c.root, c.folder);
        ASSERT_TRUE(removed) << c.folder << ": " << removed.error();
        EXPECT_FALSE(fs::exists(c.gone)) << c.folder;
    }
    expect_outside_intact();
}

TEST_F(GuardedDelete, RefusesAnythingElse) {
    fs::create_directories(tmp / "log-sessions-other" / "x");
    fs::create_symlink(outside, root / "escape");
    write_text(root / "plain-file", "data");
    fs::create_directories(root / "unmarked" / "inner");
    write_text(root / "unmarked" / "mine.txt", "mine");
    // A marked folder that another folder reaches only through a link.
    fs::create_directories(outside / "marked");
    ASSERT_TRUE(mark_owned_folder(outside / "marked"));
    fs::create_symlink(outside, root / "session.nrvlog" / "via-link");
    struct Case {
        fs::path folder;
        std::string message;
    };
    const std::string not_inside = "it is not inside the log sessions folder " + root.string();
    const Case cases[] = {
        {root, not_inside},
        {root / ".", not_inside},
        {root / "session.nrvlog" / "..", not_inside},
        {root / "..", not_inside},
        {tmp / "log-sessions-other" / "x", not_inside},  // shares the root's text as a prefix
        {outside, not_inside},
        {root / "escape", not_inside},
        {root / "escape" / "inner", not_inside},
        {"/", not_inside},
        {root / "plain-file", "it is not a folder"},
        {root / "missing", "No such file or directory"},
        {root / "unmarked", "it is not a folder this program created"},
        {root / "session.nrvlog" / "via-link" / "marked", "not inside the log sessions folder"},
    };
    for (const auto& c : cases) {
        const auto removed = remove_session_folder(root, c.folder);
        ASSERT_FALSE(removed) << c.folder;
        EXPECT_NE(removed.error().find(c.message), std::string::npos) << c.folder << ": " << removed.error();
    }
    expect_outside_intact();
    EXPECT_TRUE(fs::exists(tmp / "log-sessions-other" / "x"));
    EXPECT_TRUE(fs::is_symlink(root / "escape"));
    EXPECT_EQ(read_text(root / "plain-file"), "data");
    EXPECT_EQ(read_text(root / "session.nrvlog" / "manifest.json"), "{}");
    EXPECT_EQ(read_text(root / "unmarked" / "mine.txt"), "mine");
    EXPECT_TRUE(is_owned_folder(outside / "marked"));
}

TEST_F(GuardedDelete, RefusesTheFileSystemRootAndTheHomeFolderAsRoots) {
    const auto home = home_dir();
    ASSERT_TRUE(home) << home.error();
    for (const fs::path& wide_root : {fs::path("/"), *home}) {
        const auto removed = remove_session_folder(wide_root, root / "session.nrvlog");
        ASSERT_FALSE(removed) << wide_root;
        EXPECT_NE(removed.error().find("is the file system's root or the home folder"), std::string::npos)
            << removed.error();
    }
    EXPECT_TRUE(fs::exists(root / "session.nrvlog" / "manifest.json"));
}

TEST_F(GuardedDelete, MissingRootRefusesEverything) {
    const auto removed = remove_session_folder(tmp / "no-root", outside / "inner");
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error().find("Refusing to remove"), std::string::npos) << removed.error();
    expect_outside_intact();
}

} // namespace
} // namespace narvo::platform

TEST(OwnedFolderMarker, MarksOnlyWithARegularFile) {
    const auto root = std::filesystem::path(::testing::TempDir()) / "owned_marker_test";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "made");
    std::filesystem::create_directories(root / "linked");
    EXPECT_FALSE(narvo::platform::is_owned_folder(root / "made"));
    ASSERT_TRUE(narvo::platform::mark_owned_folder(root / "made").has_value());
    EXPECT_TRUE(narvo::platform::is_owned_folder(root / "made"));
    // A marker that is a link to someone else's file does not count.
    std::filesystem::create_symlink(root / "made" / narvo::platform::kOwnedFolderMarker,
                                    root / "linked" / narvo::platform::kOwnedFolderMarker);
    EXPECT_FALSE(narvo::platform::is_owned_folder(root / "linked"));
    std::filesystem::remove_all(root);
}
