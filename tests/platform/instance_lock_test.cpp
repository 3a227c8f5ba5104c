#include "platform/instance_lock.hpp"

#include "platform/child_process.hpp"
#include "platform/file_lock.hpp"
#include "test_support.hpp"

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace narvo::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;

static_assert(std::string_view(kSingleInstanceLockName).ends_with(kBuildProfileWord));

// A second process that tries the same flock and, when it got it, keeps it
// until release() or destruction. Only async-signal-safe calls after fork.
class OtherProcess {
public:
    explicit OtherProcess(const std::filesystem::path& lock_file) {
        int report[2];
        int hold[2];
        if (::pipe(report) != 0 || ::pipe(hold) != 0) ADD_FAILURE() << "pipe failed";
        const std::string path = lock_file.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report[0]);
            ::close(hold[1]);
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
            const char got = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            (void)!::write(report[1], &got, 1);
            char ignored;
            (void)!::read(hold[0], &ignored, 1);  // returns when the parent closes its end
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(hold[0]);
        hold_ = hold[1];
        char got = '?';
        EXPECT_EQ(::read(report[0], &got, 1), 1);
        ::close(report[0]);
        got_lock_ = got == 'y';
    }
    ~OtherProcess() { release(); }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

    bool got_lock() const { return got_lock_; }
    pid_t pid() const { return pid_; }
    void release() {
        if (pid_ <= 0) return;
        ::close(hold_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
    bool got_lock_ = false;
};

TEST(InstanceLock, SecondProcessSeesTheLockUntilItIsReleased) {
    TempDir tmp;
    const auto file = tmp / kSingleInstanceLockName;
    {
        auto mine = try_lock_instance(file);
        ASSERT_EQ(mine.status, InstanceLockStatus::Acquired) << mine.error;
        EXPECT_TRUE(mine.lock.held());
        EXPECT_EQ(mine.lock.path(), file);
        EXPECT_FALSE(OtherProcess(file).got_lock());

        InstanceLock moved = std::move(mine.lock);  // ownership moves, the lock stays
        EXPECT_FALSE(OtherProcess(file).got_lock());
    }
    EXPECT_TRUE(OtherProcess(file).got_lock()) << "leaving scope must release the lock";
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(InstanceLock, HeldByAnotherProcessIsReportedAsSuch) {
    TempDir tmp;
    const auto file = tmp / kSingleInstanceLockName;
    OtherProcess other(file);
    ASSERT_TRUE(other.got_lock());

    const auto attempt = try_lock_instance(file);
    EXPECT_EQ(attempt.status, InstanceLockStatus::AlreadyHeld);
    EXPECT_FALSE(attempt.lock.held());
    EXPECT_TRUE(attempt.error.empty());

    other.release();
    EXPECT_EQ(try_lock_instance(file).status, InstanceLockStatus::Acquired);
}

// A lock belongs to the open file: another open of it in this process is
// refused as one in another process is, and the holder's process is named.
TEST(FileLock, ALockIsItsOpenFilesAndNamesItsProcess) {
    TempDir tmp;
    const auto file = tmp / "session.lock";
    UniqueFd first(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    const UniqueFd second(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(first.valid() && second.valid());
    EXPECT_EQ(file_lock_holder(second.get()), std::nullopt) << "nobody holds it yet";
    EXPECT_EQ(try_lock_file(first.get()).result, FileLockResult::Taken);
    EXPECT_EQ(try_lock_file(second.get()).result, FileLockResult::HeldElsewhere);
    EXPECT_EQ(file_lock_holder(second.get()), ::getpid());
    first.reset();
    EXPECT_EQ(try_lock_file(second.get()).result, FileLockResult::Taken);
}

TEST(FileLock, ALockOfAnotherProcessNamesIt) {
    TempDir tmp;
    const auto file = tmp / "session.lock";
    OtherProcess other(file);
    ASSERT_TRUE(other.got_lock());
    const UniqueFd mine(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(mine.valid());
    EXPECT_EQ(try_lock_file(mine.get()).result, FileLockResult::HeldElsewhere);
    EXPECT_EQ(file_lock_holder(mine.get()), other.pid());
    other.release();
    EXPECT_EQ(try_lock_file(mine.get()).result, FileLockResult::Taken);
}

TEST(InstanceLock, ChildProcessesDoNotInheritTheLock) {
    TempDir tmp;
    const auto file = tmp / kSingleInstanceLockName;
    auto mine = try_lock_instance(file);
    ASSERT_EQ(mine.status, InstanceLockStatus::Acquired) << mine.error;
    const std::string argv[] = {"sleep", "30"};
    auto child = spawn_process(argv);
    ASSERT_TRUE(child) << child.error();

    mine.lock.release();
    EXPECT_TRUE(OtherProcess(file).got_lock()) << "a long-running child kept the lock alive";

    ASSERT_TRUE(child->kill_group(SIGKILL));
    ASSERT_TRUE(child->wait());
}

TEST(InstanceLock, UncreatableLockFileGivesTheSystemReason) {
    TempDir tmp;
    std::filesystem::create_directory(tmp / "a-folder");
    struct Case {
        std::filesystem::path file;
        std::string reason;
    };
    for (const auto& c : {Case{tmp / "missing" / "lock", "No such file or directory"},
                          Case{tmp / "a-folder", "Is a directory"}}) {
        const auto attempt = try_lock_instance(c.file);
        EXPECT_EQ(attempt.status, InstanceLockStatus::Failed) << c.file;
        EXPECT_FALSE(attempt.lock.held());
        EXPECT_NE(attempt.error.find(c.file.string()), std::string::npos) << attempt.error;
        EXPECT_NE(attempt.error.find(c.reason), std::string::npos) << attempt.error;
    }
}

TEST(InstanceLock, LockFileLivesInRuntimeFolderElseConfigFolder) {
    TempDir tmp;
    ScopedEnv config("XDG_CONFIG_HOME", (tmp / "config").string());
    struct Case {
        std::optional<std::string> runtime;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {(tmp / "run").string(), tmp / "run" / "Tolm.Narvo.Gui.SingleInstance.Release"},
        {std::nullopt, tmp / "config" / "Narvo" / "Tolm.Narvo.Gui.SingleInstance.Release"},
        {"relative", tmp / "config" / "Narvo" / "Tolm.Narvo.Gui.SingleInstance.Release"},
    };
    std::filesystem::create_directory(tmp / "run");
    for (const auto& c : cases) {
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
        const auto path = single_instance_lock_path();
        ASSERT_TRUE(path) << path.error();
        EXPECT_EQ(*path, c.expected);
        auto attempt = acquire_single_instance_lock();
        EXPECT_EQ(attempt.status, InstanceLockStatus::Acquired) << attempt.error;
        EXPECT_TRUE(std::filesystem::exists(c.expected));
    }
}

} // namespace
} // namespace narvo::platform
