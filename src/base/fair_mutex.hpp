#pragma once

// A mutex that serves its waiters in the order they asked: a holder that
// unlocks and locks again at once queues behind every thread already waiting,
// so no waiter waits for more than the holds queued before it.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace narvo {

class FairMutex {
public:
    FairMutex() = default;
    FairMutex(const FairMutex&) = delete;
    FairMutex& operator=(const FairMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ticket_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace narvo
