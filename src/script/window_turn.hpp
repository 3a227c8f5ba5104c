#pragma once

// The window's turn at the scripts: while the window thread runs the frame
// blocks of one update, the timer worker starts no block. A window block then
// waits for the timer block that was running when the turn began, at most,
// however many blocks the window runs in that update.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace narvo {

class ScriptWindowTurn {
public:
    // The window's blocks run from now until end().
    void begin();
    void end();
    // The worker waits while the window's turn lasts, `limit` at most; true once no turn lasts.
    bool wait_over(std::chrono::milliseconds limit);

private:
    std::mutex mutex_;
    std::condition_variable over_;
    bool window_ = false;
};

}  // namespace narvo
