/*
 * Holds the window's turn as one flag under a mutex; ending the turn wakes waiting workers through
 * a condition variable.
 */
#include "script/window_turn.hpp"

namespace narvo {

void ScriptWindowTurn::begin() {
    const std::lock_guard lock(mutex_);
    window_ = true;
}

void ScriptWindowTurn::end() {
    {
        const std::lock_guard lock(mutex_);
        if (!window_) return;
        window_ = false;
    }
    over_.notify_all();
}

bool ScriptWindowTurn::wait_over(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate handles spurious wakes and returns at once when no turn lasts.
    return over_.wait_for(lock, limit, [this] { return !window_; });
}

}  // namespace narvo
