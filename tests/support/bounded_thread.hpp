#pragma once

// A thread whose end a test waits for with a bound, so a job that never ends
// fails the test instead of hanging it. A job still running at the bound is
// left to run until the process ends: it must own everything it uses.

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>

namespace narvo::test {

class BoundedThread {
public:
    template <class Job>
    explicit BoundedThread(Job job) {
        auto ended = std::make_shared<std::promise<void>>();
        ended_ = ended->get_future();
        thread_ = std::thread([job = std::move(job), ended]() mutable {
            job();
            ended->set_value();
        });
    }
    ~BoundedThread() {
        if (thread_.joinable()) thread_.join();
    }
    BoundedThread(const BoundedThread&) = delete;
    BoundedThread& operator=(const BoundedThread&) = delete;

    // Whether the job ends within `limit`: the thread is joined if it does.
    [[nodiscard]] bool ends_within(std::chrono::milliseconds limit) {
        if (ended_.wait_for(limit) != std::future_status::ready) {
            thread_.detach();
            return false;
        }
        thread_.join();
        return true;
    }

private:
    std::future<void> ended_;
    std::thread thread_;
};

}  // namespace narvo::test
