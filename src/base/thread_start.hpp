#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace narvo {

// Starts a thread; a thread the system cannot create becomes an error text
// ("Failed to start {what}: {reason}") instead of ending the process.
template <typename F>
std::expected<std::thread, std::string> start_thread(std::string_view what, F&& body) {
    try {
        return std::thread(std::forward<F>(body));
    } catch (const std::system_error& error) {
        return std::unexpected(fmt::format("Failed to start {}: {}", what, error.what()));
    }
}

// A detached thread's body, type-erased so it can run on a thread of a chosen stack size.
class ThreadTask {
public:
    virtual ~ThreadTask() = default;
    virtual void run() = 0;
};

// Starts `task` on a detached thread whose stack is `stack_bytes` (at least
// the system's minimum); errors as start_thread.
std::expected<void, std::string> start_detached_task(std::string_view what, std::size_t stack_bytes,
                                                     std::unique_ptr<ThreadTask> task);

// Starts a detached thread with a stack of `stack_bytes`, for workers whose
// stack size is fixed (the export worker's 2 MiB).
template <typename F>
std::expected<void, std::string> start_detached_thread(std::string_view what, std::size_t stack_bytes, F&& body) {
    struct Task final : ThreadTask {
        explicit Task(F&& f) : body(std::forward<F>(f)) {}
        void run() override { body(); }
        std::decay_t<F> body;
    };
    return start_detached_task(what, stack_bytes, std::make_unique<Task>(std::forward<F>(body)));
}

// A worker thread and the stop flag its loop polls. Stopping sets the flag and
// joins; destroying or replacing a running worker stops it first.
class WorkerThread {
public:
    using StopFlag = std::shared_ptr<std::atomic<bool>>;

    // A fresh flag for a body that captures it before the thread starts.
    static StopFlag new_stop_flag() { return std::make_shared<std::atomic<bool>>(false); }

    template <typename F>
    static std::expected<WorkerThread, std::string> start(std::string_view what, StopFlag stop, F&& body) {
        auto thread = start_thread(what, std::forward<F>(body));
        if (!thread) return std::unexpected(thread.error());
        WorkerThread worker;
        worker.stop_ = std::move(stop);
        worker.thread_ = std::move(*thread);
        return worker;
    }

    WorkerThread() = default;
    WorkerThread(WorkerThread&& other) noexcept = default;
    WorkerThread& operator=(WorkerThread&& other) noexcept {
        if (this != &other) {
            stop();
            stop_ = std::move(other.stop_);
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread() { stop(); }

    // Sets the flag without waiting (for owners that must unblock the loop before joining).
    void request_stop() noexcept {
        if (stop_) stop_->store(true);
    }
    // Sets the flag and waits for the thread to end.
    void stop() noexcept {
        request_stop();
        if (thread_.joinable()) thread_.join();
        stop_.reset();
    }
    [[nodiscard]] bool running() const noexcept { return thread_.joinable(); }

private:
    StopFlag stop_;
    std::thread thread_;
};

}  // namespace narvo
