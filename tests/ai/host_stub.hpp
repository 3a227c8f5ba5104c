#pragma once

// An AI host without a window for whole-turn tests: the command layer's stub
// host as the command host, the settings and the recorded side effects.

#include <optional>
#include <string>
#include <vector>

#include "ai/host.hpp"
#include "command/host_stub.hpp"
#include "dbc/sample_dbc.hpp"

namespace narvo::test {

// A window without a window: the stub command host over two DBCs and a few frames.
class TestAiHost : public AiHost {
public:
    AiAssistantState state;
    test_support::StubHost commands;
    std::optional<LocalAiServer> slot;
    AiClientSettings settings;
    std::vector<std::string> console_errors;
    std::vector<SavedAiSettings> saved;
    int repaints = 0;

    AiAssistantState& ai_state() override { return state; }
    CommandHost& command_host() override { return commands; }
    std::optional<LocalAiServer>& local_server_slot() override { return slot; }
    const AiClientSettings& client_settings() override { return settings; }
    void push_console_error(std::string_view text) override { console_errors.emplace_back(text); }
    void request_repaint(std::chrono::milliseconds) override { ++repaints; }
    void save_ai_settings(const SavedAiSettings& s) override { saved.push_back(s); }
};

}  // namespace narvo::test
