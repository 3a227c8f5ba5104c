#include "platform/atomic_file.hpp"

#include "test_support.hpp"

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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
        // The error names the file asked for, never the writer's temporary name.
        EXPECT_TRUE(written.error().starts_with("Cannot ")) << c.name << ": " << written.error();
        EXPECT_NE(written.error().find(c.target.string() + ":"), std::string::npos) << c.name << ": " << written.error();
        EXPECT_EQ(written.error().find(".tmp"), std::string::npos) << c.name << ": " << written.error();
        EXPECT_FALSE(std::filesystem::exists(tmp_sibling(c.target))) << c.name;
    }
    EXPECT_EQ(read_text(tmp / "old.json"), "previous");
    EXPECT_EQ(read_text(tmp / "a-folder" / "inner" / "data"), "inside");
}

TEST(AtomicFile, StreamedPiecesMakeTheSameFileAsOneBuffer) {
    TempDir tmp;
    // Pieces of every size around the point where the disk is asked to write behind.
    std::string whole;
    std::vector<std::string> pieces;
    for (std::size_t size : {0u, 1u, 4095u, 262143u, 262144u, 262145u, 1u << 20, 7u}) {
        pieces.emplace_back(size, static_cast<char>('a' + pieces.size()));
        whole += pieces.back();
    }
    ASSERT_TRUE(write_file_atomically(tmp / "one.bin", whole));
    const auto streamed = write_file_atomically_streamed(tmp / "pieces.bin", [&](const FileBytesSink& sink) {
        for (const auto& piece : pieces) sink(piece);
    });
    ASSERT_TRUE(streamed) << streamed.error();
    EXPECT_EQ(read_text(tmp / "pieces.bin"), read_text(tmp / "one.bin"));
    EXPECT_EQ(read_text(tmp / "pieces.bin"), whole);
    EXPECT_FALSE(std::filesystem::exists(tmp_sibling(tmp / "pieces.bin")));
}

TEST(AtomicFile, AStreamThatFailsPartWayKeepsThePreviousFile) {
    TempDir tmp;
    const auto target = tmp / "big.a2l";
    write_text(target, "previous");
    const auto source = [](const FileBytesSink& sink) {
        for (int i = 0; i < 8; ++i) sink(std::string(300000, 'x'));
    };

    // The disk refuses a piece half way (a file size limit, as a full disk would).
    rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 1000000;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    const auto refused = write_file_atomically_streamed(target, source);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("File too large"), std::string::npos) << refused.error();
    EXPECT_EQ(read_text(target), "previous");
    EXPECT_FALSE(std::filesystem::exists(tmp_sibling(target)));

    // The source itself gives up with an exception.
    EXPECT_THROW((void)write_file_atomically_streamed(target,
                                                      [](const FileBytesSink& sink) {
                                                          sink(std::string(300000, 'y'));
                                                          throw std::runtime_error("source failed");
                                                      }),
                 std::runtime_error);
    EXPECT_EQ(read_text(target), "previous");
    EXPECT_FALSE(std::filesystem::exists(tmp_sibling(target)));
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

// What a symbolic link points at, and what kind of entry that is.
struct LinkState {
    std::filesystem::path points_at;
    std::filesystem::file_type target_type;
    friend bool operator==(const LinkState&, const LinkState&) = default;
};

LinkState link_state(const std::filesystem::path& link) {
    std::error_code ignored;
    return {std::filesystem::read_symlink(link, ignored), std::filesystem::status(link, ignored).type()};
}

// A listening Unix socket at path, closed with the object.
struct UnixSocket {
    explicit UnixSocket(const std::filesystem::path& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    }
    ~UnixSocket() { ::close(fd); }
    int fd = -1;
};

TEST(AtomicFile, AWriteThroughALinkReplacesOnlyARegularFile) {
    TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(tmp / "folder");
    UnixSocket socket(tmp / "socket");
    std::filesystem::create_symlink(tmp / "fifo", tmp / "hop");
    struct Case {
        const char* name;
        std::filesystem::path points_at;
        std::filesystem::path resolved;
    };
    const Case cases[] = {
        {"a FIFO", tmp / "fifo", tmp / "fifo"},
        {"a folder", tmp / "folder", tmp / "folder"},
        {"a socket", tmp / "socket", tmp / "socket"},
        {"a FIFO two links away", tmp / "hop", tmp / "fifo"},
        {"a FIFO by a relative link", "fifo", tmp / "fifo"},
    };
    for (const auto& c : cases) {
        const auto link = tmp / "settings.json";
        std::filesystem::remove(link);
        std::filesystem::create_symlink(c.points_at, link);
        const LinkState before = link_state(link);

        const auto written = write_file_atomically(link, "new");
        ASSERT_FALSE(written) << c.name;
        EXPECT_EQ(written.error(), "Cannot replace " + link.string() + ": it links to " + c.resolved.string() +
                                       ", which is not a regular file")
            << c.name;
        EXPECT_EQ(link_state(link), before) << c.name;
        EXPECT_EQ(replacement_target(link).error(), written.error()) << c.name;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(tmp / "fifo"));
    EXPECT_TRUE(std::filesystem::is_empty(tmp / "folder"));
    EXPECT_TRUE(std::filesystem::is_socket(tmp / "socket"));
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
}

TEST(AtomicFile, AWriteNeverReplacesASpecialFileOrFollowsALoop) {
    TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    const auto refused = write_file_atomically(tmp / "fifo", "new");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Cannot replace " + (tmp / "fifo").string() + ": it is not a regular file");
    EXPECT_TRUE(std::filesystem::is_fifo(tmp / "fifo"));

    std::filesystem::create_symlink(tmp / "b", tmp / "a");
    std::filesystem::create_symlink(tmp / "a", tmp / "b");
    const auto loop = write_file_atomically(tmp / "a", "new");
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error(), "Cannot replace " + (tmp / "a").string() + ": Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(std::filesystem::read_symlink(tmp / "a"), tmp / "b");
}

TEST(AtomicFile, ALinkToAnAbsentNameCreatesTheFileItNames) {
    TempDir tmp;
    std::filesystem::create_directory(tmp / "dotfiles");
    std::filesystem::create_symlink("dotfiles/settings.json", tmp / "settings.json");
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
