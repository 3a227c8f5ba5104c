#include "platform/process_info.hpp"

#include "platform/child_process.hpp"
#include "test_support.hpp"

#include <atomic>
#include <csignal>
#include <future>
#include <thread>
#include <unistd.h>
#include <vector>

namespace narvo::platform {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

std::expected<ChildProcess, std::string> start_sleeper(const std::string& program = "sleep") {
    const std::string argv[] = {program, "30"};
    return spawn_process(argv);
}

void finish(ChildProcess& child) {
    EXPECT_TRUE(child.kill_group(SIGKILL));
    EXPECT_TRUE(child.wait());
}

TEST(ProcessInfo, AliveOnlyWhileRunning) {
    EXPECT_TRUE(is_process_alive(::getpid()));
    for (const pid_t bad : {0, -1, -::getpid()}) EXPECT_FALSE(is_process_alive(bad)) << bad;

    auto started = start_sleeper();
    ASSERT_TRUE(started) << started.error();
    auto& child = *started;
    EXPECT_TRUE(is_process_alive(child.pid()));
    EXPECT_TRUE(is_same_process_alive(child.identity()));

    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    // Dead but not yet waited for: a zombie does not count as alive.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (is_process_alive(child.pid()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(is_process_alive(child.pid()));
    EXPECT_TRUE(process_identity(child.pid())) << "the zombie is still listed";

    ASSERT_TRUE(child.wait());
    EXPECT_FALSE(is_process_alive(child.pid()));
    EXPECT_FALSE(process_identity(child.pid()));
}

// A child killed and reaped while other threads keep asking about it: some of
// their reads open its /proc entry before the reap and read it after. Each
// question answers "alive" or "gone", never with an exception, and once the
// child is reaped every answer is "gone".
TEST(ProcessInfo, AChildReapedWhileItsEntryIsReadIsGone) {
    constexpr int kRounds = 40;
    constexpr int kReaders = 3;
    for (int round = 0; round < kRounds; ++round) {
        auto started = start_sleeper();
        ASSERT_TRUE(started) << started.error();
        ChildProcess& child = *started;
        std::atomic<bool> reaped = false;
        std::atomic<int> reading = 0;
        // std::async: an exception a reader meets reaches get() below.
        std::vector<std::future<void>> readers;
        for (int i = 0; i < kReaders; ++i) {
            readers.push_back(std::async(std::launch::async, [&] {
                ++reading;
                for (bool last = false; !last;) {
                    last = reaped.load();
                    (void)is_process_alive(child.pid());
                    (void)process_identity(child.pid());
                    (void)is_same_process_alive(child.identity());
                    (void)kill_process_group(child.identity(), 0);
                }
            }));
        }
        while (reading.load() < kReaders) std::this_thread::yield();
        EXPECT_EQ(::kill(child.pid(), SIGKILL), 0);
        EXPECT_TRUE(child.wait());
        reaped = true;
        for (auto& reader : readers) EXPECT_NO_THROW(reader.get()) << "round " << round;
        EXPECT_FALSE(is_process_alive(child.pid()));
        EXPECT_FALSE(process_identity(child.pid()));
        EXPECT_FALSE(is_same_process_alive(child.identity()));
        const auto sent = kill_process_group(child.identity(), 0);
        ASSERT_TRUE(sent) << sent.error();
        EXPECT_FALSE(*sent);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(ProcessInfo, IdentityIsStableAndSurvivesOddProgramNames) {
    const auto self = process_identity(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self, process_identity(::getpid()));
    EXPECT_GT(self->start_ticks, 0u);

    // The command name field of /proc/<pid>/stat may hold spaces and parentheses.
    TempDir tmp;
    const auto odd = tmp / ") x (y) 1 2";
    std::filesystem::copy_file("/bin/sleep", odd);
    auto started = start_sleeper(odd.string());
    ASSERT_TRUE(started) << started.error();
    auto& child = *started;
    const auto identity = process_identity(child.pid());
    ASSERT_TRUE(identity);
    EXPECT_EQ(*identity, child.identity());
    EXPECT_GE(identity->start_ticks, self->start_ticks);
    EXPECT_TRUE(is_process_alive(child.pid()));
    finish(child);
}

TEST(ProcessInfo, RecycledPidIsNeverSignalled) {
    auto started = start_sleeper();
    ASSERT_TRUE(started) << started.error();
    auto& child = *started;
    // The same pid with another start time stands for a process that ended and
    // whose pid the system gave to the process now running.
    const ProcessIdentity earlier{child.pid(), child.identity().start_ticks - 1};
    EXPECT_FALSE(is_same_process_alive(earlier));
    const auto sent = kill_process_group(earlier, SIGKILL);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_FALSE(*sent);
    EXPECT_FALSE(child.wait_for(30ms).value().has_value()) << "the running process was killed";

    const auto real = kill_process_group(child.identity(), SIGKILL);
    ASSERT_TRUE(real) << real.error();
    EXPECT_TRUE(*real);
    EXPECT_EQ(child.wait().value().signal, SIGKILL);

    const auto gone = kill_process_group(child.identity(), SIGKILL);
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_FALSE(*gone) << "nothing left to signal";
}

TEST(ProcessInfo, RefusesSpecialGroupIds) {
    for (const pid_t pid : {0, 1, -5}) {
        const auto sent = kill_process_group(ProcessIdentity{pid, 0}, 0);
        ASSERT_FALSE(sent) << pid;
        EXPECT_EQ(sent.error(), "Refusing to signal process group " + std::to_string(pid));
    }
}

} // namespace
} // namespace narvo::platform
