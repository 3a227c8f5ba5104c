/*
 * Runs a heap-allocated task on a detached POSIX thread. The raw pointer goes to pthread_create,
 * and ownership passes to the new thread only once creation succeeds; on failure the caller's
 * unique_ptr still frees the task.
 */
#include "base/thread_start.hpp"

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <system_error>

namespace narvo {

namespace {

void* run_task(void* raw) {
    // Taking ownership first destroys the task when this function returns.
    std::unique_ptr<ThreadTask> task(static_cast<ThreadTask*>(raw));
    try {
        task->run();
    } catch (...) {
        std::terminate();  // as an exception leaving a std::thread body
    }
    return nullptr;
}

std::string start_error(std::string_view what, int code) {
    return fmt::format("Failed to start {}: {}", what, std::generic_category().message(code));
}

}  // namespace

std::expected<void, std::string> start_detached_task(std::string_view what, std::size_t stack_bytes,
                                                     std::unique_ptr<ThreadTask> task) {
    pthread_attr_t attributes;
    if (const int code = pthread_attr_init(&attributes); code != 0) return std::unexpected(start_error(what, code));
    // Each later step runs only while code is 0, so the first failure is the one reported, after
    // the attributes are destroyed.
    int code = pthread_attr_setstacksize(&attributes, std::max(stack_bytes, static_cast<std::size_t>(PTHREAD_STACK_MIN)));
    if (code == 0) code = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread{};
    if (code == 0) code = pthread_create(&thread, &attributes, run_task, task.get());
    pthread_attr_destroy(&attributes);
    if (code != 0) return std::unexpected(start_error(what, code));
    (void)task.release();  // the thread owns it now
    return {};
}

}  // namespace narvo
