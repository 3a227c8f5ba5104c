#pragma once

// What an AI turn needs of the window: the assistant's state, the command
// host its local commands run on, the console, repaint requests, the local
// server slot and the place the settings are saved. The window implements
// it; tests stub it, so whole turns run without a window.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ai/dispatch.hpp"
#include "ai/local_server.hpp"
#include "ai/state.hpp"
#include "command/host.hpp"

namespace narvo {

// The program's limits, parameters so that tests use short waits.
struct AiClientSettings {
    RequestBudget budget;
    WorkerTiming timing;
    LocalServerSettings local_server;
    std::uint64_t max_response_chars = 60000;
    std::uint8_t last_tool_round = 3;  // commands run for planner rounds 0 to 3
};

class AiHost {
public:
    virtual ~AiHost() = default;
    virtual AiAssistantState& ai_state() = 0;
    virtual CommandHost& command_host() = 0;
    virtual std::optional<LocalAiServer>& local_server_slot() = 0;
    virtual const AiClientSettings& client_settings() = 0;
    // A failed provider reply, written to the console at level Error.
    virtual void push_console_error(std::string_view text) = 0;
    // Asks for another frame after the delay (zero: at once).
    virtual void request_repaint(std::chrono::milliseconds after) = 0;
    // Writes the six stored settings to settings.json.
    virtual void save_ai_settings(const SavedAiSettings& settings) = 0;
};

}  // namespace narvo
