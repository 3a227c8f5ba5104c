#pragma once

// Waiting for a log load started through the window's load path, applying the
// loader's messages as the window does once per frame.

#include <chrono>
#include <thread>

#include "app/analyzer_app.hpp"
#include "app/log_loading.hpp"
#include "support/null_window.hpp"

namespace narvo::test {

// True when the load is in before `limit` has passed.
inline bool settle_log_load(AnalyzerApp& app, std::chrono::seconds limit = std::chrono::seconds(30)) {
    NullWindow window;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (app.log_loading.receiver && std::chrono::steady_clock::now() < give_up) {
        apply_log_loader_messages(app, window);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return !app.log_loading.receiver.has_value();
}

}  // namespace narvo::test
