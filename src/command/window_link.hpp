#pragma once

// The "@" command layer joined to the window: `CommandHost`, what the command
// runners need of the window (one data snapshot per run, the project facts,
// the privacy setting, the application of one outcome and the navigation
// notice it may leave). The window implements it in app/command; tests stub it.

#include <cstdint>
#include <optional>
#include <string>

#include "command/context.hpp"
#include "command/outcome.hpp"
#include "hardware/config.hpp"

namespace narvo {

struct ProjectFacts {
    std::optional<std::string> project_path;  // absent while unsaved
    std::uint64_t enabled_inputs = 0;
    CanProtocol protocol = CanProtocol::Can20;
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
    // nothing). Gives the window's refusal text when it refused the request.
    virtual std::optional<std::string> apply_outcome(const CommandOutcome& outcome) = 0;
    // The notice a time jump left (emptied by taking it).
    virtual std::optional<std::string> take_navigation_notice() = 0;
};

}  // namespace narvo
