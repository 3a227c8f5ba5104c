#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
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

}  // namespace narvo
