#pragma once

// The "@" commands joined to a window: what a run needs of the window around
// it, and the host that the window's runs (typed, clicked or the AI's) use.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "command/host.hpp"

namespace narvo {

// What the command runners need of the window.
struct CommandWindowLink {
    // The data of one run: the frames, the buses' DBCs, the statistics and
    // the signals the graphs show.
    std::function<CommandContext()> context;
    std::function<ProjectFacts()> facts;
    // Carries out one outcome; gives the Warning and Error lines the window
    // wrote while refusing it.
    std::function<std::optional<std::string>(const CommandOutcome&)> apply;
    // The notice a "@log.go" jump leaves when no Log Monitor can show it.
    std::optional<std::string>& navigation_notice;
    // The AI privacy setting of the caller.
    bool redact_frame_data = false;
};

class WindowCommandHost final : public CommandHost {
public:
    explicit WindowCommandHost(CommandWindowLink link) : link_(std::move(link)) {}

    CommandContext command_context() override { return link_.context(); }
    ProjectFacts project_facts() override { return link_.facts(); }
    bool redact_frame_data() override { return link_.redact_frame_data; }
    std::optional<std::string> apply_outcome(const CommandOutcome& outcome) override { return link_.apply(outcome); }
    std::optional<std::string> take_navigation_notice() override {
        return std::exchange(link_.navigation_notice, std::nullopt);
    }

private:
    CommandWindowLink link_;
};

}  // namespace narvo
