#pragma once

// The one entry through which "@" text runs: every command line validated,
// typed and executed in order against one snapshot of the window's data, one
// block per line. Requests come back as outcomes; only the direct path hands
// them to the window.

#include <string>
#include <string_view>
#include <vector>

#include "command/host.hpp"
#include "command/outcome.hpp"

namespace narvo {

struct CommandRunOutput {
    std::string text;                       // the blocks, joined by "\n\n"
    std::vector<CommandOutcome> outcomes;   // of the commands that reached the executor, in line order
    bool handled = false;                   // the text held at least one command line
};

CommandRunOutput run_command_lines(CommandHost& host, std::string_view text);

// The reply to the user's own "@" text.
struct DirectCommandReply {
    std::string text;
    bool help_only = false;  // every command line asked for the help
};

// The user's own "@" text: runs it, then applies every outcome in line order.
// A request the window carried out keeps "status: ok" in its block, which
// lists the window's warnings under "warnings:"; one it did not carry out has
// its own block marked refused and adds "\n\n[request_refused]\n" and the
// window's text after the blocks. A time jump that could not be shown adds
// "\n\n[navigation_notice]\n" and the notice. A text without command lines
// answers with the user help.
DirectCommandReply answer_direct_commands(CommandHost& host, std::string_view text);

// The reply's text alone.
std::string run_direct_commands(CommandHost& host, std::string_view text);

// A command a tab hands back (a "@log.go=" from the Signal Graph): run,
// outcomes applied, the text and the notice dropped.
void run_silent_commands(CommandHost& host, std::string_view text);

}  // namespace narvo
