#pragma once

// Wakes one waiting thread from any other: a ring is kept until the waiter
// takes it, so a ring that comes before the wait is never lost.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace narvo {

class Doorbell {
public:
    void ring() {
        std::unique_lock lock(mutex_);
        rung_ = true;
        const bool wake = waiting_;
        lock.unlock();
        if (wake) rang_.notify_one();
    }

    // Waits until rung or the time-out passed; true when rung. Takes the ring.
    template <typename Rep, typename Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        const bool rung = rang_.wait_for(lock, timeout, [&] { return rung_; });
        waiting_ = false;
        rung_ = false;
        return rung;
    }

private:
    std::mutex mutex_;
    std::condition_variable rang_;
    bool rung_ = false;
    bool waiting_ = false;
};

}  // namespace narvo
