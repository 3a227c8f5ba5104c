#pragma once

// The "@" command layer's host interface: `CommandHost`, what the command
// runners need of the window (one data snapshot per run, the project facts,
// the privacy setting, the application of one outcome and the navigation
// notice it may leave), and `WindowCommandHost`, the host the window's runs
// (typed, clicked or the AI's) use. Tests stub `CommandHost`.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "command/context.hpp"
#include "command/outcome.hpp"
#include "hardware/config.hpp"

namespace narvo {

struct ProjectFacts {
    std::optional<std::string> project_path;  // absent while unsaved
    std::uint64_t enabled_inputs = 0;
    CanProtocol protocol = CanProtocol::Can20;
};

// What the window did with one outcome: whether it carried it out, and the
// Warning and Error lines it wrote meanwhile, joined by line feeds: the
// refusal of a request it did not carry out, the warnings of one it did.
struct OutcomeReport {
    bool carried_out = true;
    std::string lines;
    friend bool operator==(const OutcomeReport&, const OutcomeReport&) = default;
};

class CommandHost {
public:
    virtual ~CommandHost() = default;
    // The data of one run; every command of the run sees it.
    virtual CommandContext command_context() = 0;
    virtual ProjectFacts project_facts() = 0;
    // The AI setting that forces redacted frame rows.
    virtual bool redact_frame_data() = 0;
    // Carries out one outcome (requests and the log time jump; others do
    // nothing) and says how that went.
    virtual OutcomeReport apply_outcome(const CommandOutcome& outcome) = 0;
    // The notice a time jump left (emptied by taking it).
    virtual std::optional<std::string> take_navigation_notice() = 0;
};

// What the command runners need of the window.
struct CommandWindowLink {
    // The data of one run: the frames, the buses' DBCs, the statistics and
    // the signals the graphs show.
    std::function<CommandContext()> context;
    std::function<ProjectFacts()> facts;
    // Carries out one outcome and says how that went.
    std::function<OutcomeReport(const CommandOutcome&)> apply;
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
    OutcomeReport apply_outcome(const CommandOutcome& outcome) override { return link_.apply(outcome); }
    std::optional<std::string> take_navigation_notice() override {
        return std::exchange(link_.navigation_notice, std::nullopt);
    }

private:
    CommandWindowLink link_;
};

}  // namespace narvo
