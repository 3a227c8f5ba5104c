#pragma once

// The AI assistant joined to a window: what its turns need of the window
// around them, the host they run on there (its "@" commands run through the
// window's command host), and the assistant's turn of each window frame.

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "ai/host.hpp"
#include "ai/settings_saver.hpp"
#include "base/console_sink.hpp"
#include "command/host.hpp"

namespace narvo {

// What the AI assistant needs of the window.
struct AiWindowLink {
    AiAssistantState& state;
    // The command runs of its turns (with the privacy setting of the state).
    CommandWindowLink commands;
    std::optional<LocalAiServer>& server_slot;
    const AiClientSettings& settings;
    AiSettingsSaver& saver;
    ConsoleSink console;
    // Asks for another frame after the delay (zero: at once).
    std::function<void(std::chrono::milliseconds)> repaint;
};

class WindowAiHost final : public AiHost {
public:
    explicit WindowAiHost(AiWindowLink link) : link_(std::move(link)), commands_(link_.commands) {}

    AiAssistantState& ai_state() override { return link_.state; }
    CommandHost& command_host() override { return commands_; }
    std::optional<LocalAiServer>& local_server_slot() override { return link_.server_slot; }
    const AiClientSettings& client_settings() override { return link_.settings; }
    void push_console_error(std::string_view text) override { link_.console.push(ConsoleLevel::Error, text); }
    void request_repaint(std::chrono::milliseconds after) override { link_.repaint(after); }
    void save_ai_settings(const SavedAiSettings& settings) override { link_.saver.save(settings); }

    const AiWindowLink& link() const { return link_; }

private:
    AiWindowLink link_;
    WindowCommandHost commands_;
};

// The assistant's turn of one window frame: the outcomes of the settings
// writes (a failure an Error line, a note a Warning line), the turn driver,
// and while the local AI installs, its outcome, looked at again in 250 ms.
void step_ai(WindowAiHost& host);

}  // namespace narvo
