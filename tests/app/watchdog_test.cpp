/*
 * Runs the watchdog on a second thread against real sleeping child processes that play the parent
 * and the server, then checks which of them dies. Killing the parent must take the server down
 * with SIGKILL, a server that ends first must leave the parent alone, and a missing id must end
 * the run at once.
 */
#include "app/watchdog.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>
#include <string>

#include "platform/child_process.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

// The 30 s sleep outlasts each 20 s wait below, so a server that ends within one did not simply
// finish sleeping.
platform::ChildProcess start_sleeper() {
    static const std::vector<std::string> argv = {"sleep", "30"};
    return platform::spawn_process(argv).value();
}

// The server's /proc line, for the report when it outlives the watchdog.
std::string stat_line(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(file, line);
    return line.empty() ? "no /proc entry" : line;
}

WatchdogMode mode_for(pid_t parent, pid_t server) {
    return WatchdogMode{static_cast<std::uint32_t>(parent), static_cast<std::uint32_t>(server)};
}

TEST(Watchdog, EndsTheServerGroupOnceTheParentIsGone) {
    auto parent = start_sleeper();
    auto server = start_sleeper();
    // Declared after both children: on an early return the future's destructor waits for the
    // thread before the objects it reads by reference are destroyed.
    auto done = std::async(std::launch::async, [&] { run_watchdog_mode(mode_for(parent.pid(), server.pid()), 10ms); });
    EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout) << "waits while the parent lives";
    ASSERT_TRUE(parent.kill_group(SIGKILL).has_value());
    // Reaping matters, since a killed child keeps its pid as a zombie until it is waited for.
    ASSERT_TRUE(parent.wait().has_value());
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
    EXPECT_NO_THROW(done.get()) << "the watchdog ends by returning, whenever the parent went";
    const auto status = server.wait_for(20s);
    ASSERT_TRUE(status.has_value() && status->has_value()) << "the server lives on: " << stat_line(server.pid());
    EXPECT_EQ((*status)->signal, SIGKILL);
}

TEST(Watchdog, ReturnsWithoutKillingWhenTheServerEndedFirst) {
    auto parent = start_sleeper();
    auto server = start_sleeper();
    auto done = std::async(std::launch::async, [&] { run_watchdog_mode(mode_for(parent.pid(), server.pid()), 10ms); });
    ASSERT_TRUE(server.kill_group(SIGTERM).has_value());
    ASSERT_TRUE(server.wait().has_value());
    ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(platform::is_process_alive(parent.pid())) << "the parent is never touched";
    parent.kill_group(SIGKILL);
    parent.wait();
}

TEST(Watchdog, MissingIdsReturnAtOnceAndKillNothing) {
    auto server = start_sleeper();
    // The live server's pid fills whichever slot is set, so a kill by either call would show in
    // the check below.
    run_watchdog_mode(WatchdogMode{std::nullopt, static_cast<std::uint32_t>(server.pid())}, 10ms);
    run_watchdog_mode(WatchdogMode{static_cast<std::uint32_t>(server.pid()), std::nullopt}, 10ms);
    EXPECT_TRUE(platform::is_process_alive(server.pid()));
    server.kill_group(SIGKILL);
    server.wait();
}

}  // namespace
}  // namespace narvo
