#pragma once

// Who listens on the local server's port when a window is about to start its
// server: a server of ours whose window is gone is ended, so that a crashed
// window never keeps the next one from its server; anything else keeps the
// port and is named.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace narvo {

// Frees the port of every listener that is a local server of a window that
// is gone, and returns once the port is free. A listener is such a server
// when a watchdog ("--narvo-local-ai-watchdog {window} {server}", run as this
// user) names it and its window no longer runs; with no watchdog left, when it
// runs `server_executable` as this user and its parent is not a running
// Narvo program. Any other listener (a live window's server, another program)
// is left alone: "Port {port} on 127.0.0.1 is used by another program
// ({name}, process {pid}); the local AI server was not started.", without the
// parenthesis when the system does not show who listens.
std::expected<void, std::string> free_local_server_port(std::uint16_t port,
                                                        const std::optional<std::filesystem::path>& server_executable,
                                                        std::chrono::milliseconds end_wait = std::chrono::seconds(5));

}  // namespace narvo
