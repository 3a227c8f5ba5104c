// Threads started with a fixed stack size really get that stack, and the body
// runs once and is destroyed on the thread.

#include "base/thread_start.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <optional>

#include "base/channel.hpp"

namespace narvo {
namespace {

// The stack size a detached thread of `stack_bytes` sees, or none.
std::optional<std::size_t> observed_stack(std::size_t stack_bytes) {
    auto [sender, receiver] = unbounded_channel<std::size_t>();
    auto started = start_detached_thread("a test thread", stack_bytes, [sender = std::move(sender)] {
        pthread_attr_t attributes;
        std::size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &size);
            pthread_attr_destroy(&attributes);
        }
        (void)sender.send(size);
    });
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error());
    if (!started) return std::nullopt;
    auto size = receiver.recv_timeout(std::chrono::seconds(10));
    // The body (and the sender it holds) is gone once the thread ended.
    EXPECT_FALSE(receiver.recv_timeout(std::chrono::seconds(10)).has_value());
    return size;
}

TEST(ThreadStart, ADetachedThreadGetsTheStackItAskedFor) {
    // The export worker's 2 MiB (the system may hand out a larger cached stack).
    const auto two = observed_stack(2 * 1024 * 1024);
    ASSERT_TRUE(two.has_value());
    EXPECT_GE(*two, 2u * 1024 * 1024);
    // More than the system's default of 8 MiB: the size really is the one asked for.
    const auto sixteen = observed_stack(16 * 1024 * 1024);
    ASSERT_TRUE(sixteen.has_value());
    EXPECT_GE(*sixteen, 16u * 1024 * 1024);
}

TEST(ThreadStart, AnImpossibleStackIsAnErrorText) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's thread interceptor does not report this as an error";
#endif
    auto started = start_detached_thread("a huge thread", std::size_t{1} << 62, [] {});
    ASSERT_FALSE(started.has_value());
    EXPECT_TRUE(started.error().starts_with("Failed to start a huge thread: ")) << started.error();
}

}  // namespace
}  // namespace narvo
