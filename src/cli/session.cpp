/*
 * Ends a session by dropping its frame receiver before closing its back end, and measures elapsed
 * time on the steady clock.
 */
#include "cli/session.hpp"

namespace narvo {

CliSession::~CliSession() {
    capture_rx.reset();
    // The check also covers a moved-from session, whose back end is null.
    if (backend) backend->close();
}

std::uint64_t micros_since(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

}  // namespace narvo
