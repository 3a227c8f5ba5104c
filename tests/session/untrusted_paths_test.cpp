// The log-sessions root and the files of a session folder against a hostile
// environment: a shared or foreign root, links planted where the writer
// creates its files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/guarded_delete.hpp"
#include "session/paths.hpp"
#include "session/test_support.hpp"
#include "session/writer.hpp"
#include "support/scoped_env.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

using test::ScopedEnv;

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(LogSessionsRoot, DefaultIsAPrivateFolderInTheUsersStateFolder) {
    ScratchFolder folder;
    {
        ScopedEnv state("XDG_STATE_HOME", (folder.path() / "state").string());
        const fs::path expected = folder.path() / "state" / "Narvo" / "log-sessions";
        EXPECT_EQ(log_sessions_root(""), expected);
        EXPECT_EQ(current_session_path(" "), expected / "current-session.nrvlog");
        auto root = ensure_log_sessions_root("");
        ASSERT_TRUE(root) << root.error();
        EXPECT_EQ(*root, expected);
        EXPECT_EQ(mode_of(expected), 0700u);
        EXPECT_EQ(mode_of(expected.parent_path()), 0700u);
    }
    {
        ScopedEnv state("XDG_STATE_HOME", "relative/state");  // not absolute: ignored
        ScopedEnv home("HOME", (folder.path() / "home").string());
        EXPECT_EQ(log_sessions_root(""), folder.path() / "home" / ".local" / "state" / "Narvo" / "log-sessions");
    }
    // A folder chosen in the settings is used as given: neither created nor checked.
    const fs::path chosen = folder.path() / "chosen";
    auto root = ensure_log_sessions_root("  " + chosen.string() + " ");
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(*root, chosen);
    EXPECT_FALSE(fs::exists(chosen));
}

TEST(LogSessionsRoot, AForeignOrLinkedDefaultRootIsRefused) {
    ScratchFolder folder;
    ScopedEnv state("XDG_STATE_HOME", (folder.path() / "state").string());
    const fs::path root = log_sessions_root("");
    fs::create_directories(root.parent_path());
    fs::create_directories(folder.path() / "elsewhere");
    fs::create_symlink(folder.path() / "elsewhere", root);
    auto linked = ensure_log_sessions_root("");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), "Refusing to use the folder " + root.string() + ": it is a link or not a folder");
    fs::remove(root);

    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    fs::create_directories(root);
    ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
    auto foreign = ensure_log_sessions_root("");
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), "Refusing to use the folder " + root.string() + ": it belongs to another user");
    // The writer refuses to start a session there as well.
    auto writer = LogSessionWriter::start(root / "current-session.nrvlog", {}, 0);
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error(), foreign.error());
    EXPECT_FALSE(fs::exists(root / "current-session.nrvlog"));
}

TEST(SessionWriterFiles, LinksPlantedInTheSessionAreReplacedNeverFollowed) {
    ScratchFolder folder;
    const fs::path session = folder.path() / "session.nrvlog";
    fs::create_directories(session / "chunks");
    const fs::path victim_lock = folder.path() / "victim-lock.txt";
    const fs::path victim_manifest = folder.path() / "victim-manifest.txt";
    test::write_text(victim_lock, "the user's file");
    test::write_text(victim_manifest, "the user's other file");
    fs::create_symlink(victim_lock, session / "session.lock");
    fs::create_symlink(victim_manifest, session / "manifest.json");
    fs::create_symlink(victim_lock, session / "chunks" / "000001_0000000000001000.partial");

    auto writer = LogSessionWriter::start(session, {}, 0);
    ASSERT_TRUE(writer) << writer.error();
    EXPECT_FALSE(fs::is_symlink(session / "session.lock"));
    ASSERT_TRUE(writer->send_frames(test::make_test_frames(0, 10)));
    auto manifest = writer->finish();
    ASSERT_TRUE(manifest) << manifest.error();

    const auto text_of = [](const fs::path& path) {
        const auto bytes = test::read_bytes(path);
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(text_of(victim_lock), "the user's file");
    EXPECT_EQ(text_of(victim_manifest), "the user's other file");
    EXPECT_FALSE(fs::is_symlink(session / "manifest.json"));
    EXPECT_EQ(test::read_session_frames(session), test::make_test_frames(0, 10));
}

TEST(SessionWriterFiles, OnlyFoldersTheWriterCreatesAreMarkedAsItsOwn) {
    ScratchFolder folder;
    const fs::path made = folder.path() / "made.nrvlog";
    const fs::path existing = folder.path() / "existing";
    fs::create_directories(existing);
    for (const fs::path& session : {made, existing}) {
        auto writer = LogSessionWriter::start(session, {}, 0);
        ASSERT_TRUE(writer) << writer.error();
        ASSERT_TRUE(writer->finish());
    }
    EXPECT_TRUE(platform::is_owned_folder(made));
    EXPECT_FALSE(platform::is_owned_folder(existing));
}

}  // namespace
}  // namespace narvo
