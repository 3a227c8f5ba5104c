/*
 * Hands out numbered tickets and admits the one being served, so the lock is free exactly when
 * serving_ equals next_ticket_.
 */
#include "base/fair_mutex.hpp"

namespace narvo {

void FairMutex::lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
}

bool FairMutex::try_lock() {
    const std::lock_guard guard(mutex_);
    if (serving_ != next_ticket_) return false;
    ++next_ticket_;
    return true;
}

void FairMutex::unlock() {
    {
        const std::lock_guard guard(mutex_);
        ++serving_;
    }
    // Wakes all waiters, as only one holds the served ticket and notify_one could pick another,
    // which would just sleep again.
    turn_.notify_all();
}

}  // namespace narvo
