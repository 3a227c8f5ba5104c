/*
 * Runs the command lines of a text and joins their result blocks into one reply. run_blocks
 * parses, checks and executes every line, recording for each outcome which block belongs to it.
 * run_command_lines stops there and hands the outcomes back, while the direct and silent paths
 * then pass them to the host in line order. The direct path also writes warnings and refusals into
 * the reply; the silent one drops the text.
 */
#include "command/runner.hpp"

#include <optional>

#include <fmt/format.h>

#include "command/executor.hpp"
#include "command/payload_redaction.hpp"
#include "command/syntax.hpp"
#include "command/table.hpp"
#include "command/tool_blocks.hpp"
#include "command/user_help.hpp"

namespace narvo {
namespace {

std::string join_names(std::span<const std::string_view> names) {
    std::string text;
    for (std::string_view name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

// The project command yields no CommandOutcome, so its block is written here. The path, inputs and
// protocol come from the host's facts, the counts from the run's context.
std::string project_block(const ProjectFacts& facts, const CommandContext& context) {
    return fmt::format(
        "[tool_result]\ncommand: project\nproject_path: {}\nhardware: {} input(s)\nprotocol: {}\nframes: {}\n"
        "dbc_count: {}\nselected_signals: {}",
        facts.project_path.value_or("(unsaved)"), facts.enabled_inputs,
        facts.protocol == CanProtocol::CanFd ? "CanFd" : "Can20", context.frames.size(), context.dbcs.size(),
        context.selected_signals.size());
}

// The blocks of one run, one per command line, and the outcomes with the
// place of each one's block.
struct RunBlocks {
    std::vector<std::string> blocks;
    std::vector<CommandOutcome> outcomes;
    // Runs parallel to outcomes: a help line followed by two data lines gives {1, 2}, because help
    // and error blocks have no outcome.
    std::vector<std::size_t> outcome_blocks;
    bool handled = false;
    bool help_only = false;  // every line named the help command
};

RunBlocks run_blocks(CommandHost& host, std::string_view text) {
    RunBlocks run;
    const std::vector<ParsedCommand> commands = parse_command_lines(text);
    if (commands.empty()) return run;
    run.handled = true;
    // Both are fetched on first use and then kept, so all lines of a run work from one context and
    // one redaction setting. A run with only help or error lines never asks for the context.
    std::optional<CommandContext> context;
    std::optional<CommandSettings> settings;
    const auto snapshot = [&]() -> const CommandContext& {
        if (!context) context.emplace(host.command_context());
        return *context;
    };
    const auto window_settings = [&]() -> const CommandSettings& {
        if (!settings) settings = CommandSettings{host.redact_frame_data(), host.project_facts().project_path};
        return *settings;
    };
    std::vector<std::string>& blocks = run.blocks;
    // With frame data redaction on, an error block leaves out the payload of
    // its line wherever the line or the message quotes it.
    const auto push_error = [&](std::string block) {
        blocks.push_back(window_settings().redact_frame_data ? redact_payload_values(block) : std::move(block));
    };
    run.help_only = true;
    for (const ParsedCommand& parsed : commands) {
        const std::optional<CommandSpec> spec = find_command_spec(parsed.name);
        // Settled before the error checks, so a help line with a bad option still counts as help.
        // One other or unknown command makes it false for the rest of the run.
        run.help_only = run.help_only && spec && spec->name == "help";
        if (!spec) {
            push_error(format_tool_error(parsed.raw, "unknown command. Use @help.", available_commands_hint()));
            continue;
        }
        // The checks go from syntax to option names to check_line, and the first one that fails
        // ends the line. A failed line adds one error block and the following lines still run.
        if (!parsed.errors.empty()) {
            std::string message;
            // The "; " separator matters to redact_payload_values, which uses it to recognise
            // where a quoted value ends a clause.
            for (const std::string& error : parsed.errors) message += (message.empty() ? "" : "; ") + error;
            push_error(format_tool_error(parsed.raw, message));
            continue;
        }
        if (const auto unknown = parsed.first_unknown_option(spec->options)) {
            push_error(format_tool_error(parsed.raw, "unknown option: " + *unknown,
                                         "allowed options: " + join_names(spec->options)));
            continue;
        }
        const LineCheck checked = spec->check_line(parsed, window_settings());
        if (!checked) {
            push_error(format_tool_error(parsed.raw, checked.error().message, checked.error().hint));
            continue;
        }
        if (std::holds_alternative<line::Help>(*checked)) {
            blocks.push_back(user_help_text());
            continue;
        }
        if (std::holds_alternative<line::Project>(*checked)) {
            blocks.push_back(project_block(host.project_facts(), snapshot()));
            continue;
        }
        // Help and Project are dealt with above, so LocalCommand is what remains; std::get would
        // throw if a line kind were added without its own branch.
        CommandOutcome outcome = execute_local_command(snapshot(), std::get<LocalCommand>(*checked));
        blocks.push_back(format_tool_result(outcome));
        // An index is kept instead of a pointer because later push_back calls may move the blocks.
        run.outcome_blocks.push_back(blocks.size() - 1);
        run.outcomes.push_back(std::move(outcome));
    }
    return run;
}

std::string join_blocks(const std::vector<std::string>& blocks) {
    std::string text;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) text += "\n\n";
        text += blocks[i];
    }
    return text;
}

// A request's block with "status: refused" and its message replaced by a pointer to the refusal.
std::string mark_refused(std::string block) {
    // 11 is the length of "\nstatus: ok" with its line break. The leading break ties the match to
    // the start of a line, and a block without such a line keeps its text.
    if (const auto at = block.find("\nstatus: ok"); at != std::string::npos) block.replace(at, 11, "\nstatus: refused");
    if (const auto at = block.find("\nmessage: "); at != std::string::npos) {
        // The search starts one past the break that begins the match, so it finds the end of the
        // message line; npos means the message is the last line.
        const auto end = block.find('\n', at + 1);
        block.replace(at, end == std::string::npos ? std::string::npos : end - at,
                      "\nmessage: not done; the refusal follows below");
    }
    return block;
}

// A carried-out request's block with the warnings the window wrote while doing it.
std::string add_warnings(std::string block, std::string_view lines) {
    // Each line of the report becomes its own "- " entry under one heading, after the block's
    // existing text.
    block += "\nwarnings:";
    for (std::string_view line : split_text_lines(lines)) block += fmt::format("\n- {}", line);
    return block;
}

}  // namespace

// Requests are only described here, not applied; the caller receives the outcomes and decides what
// to do with them.
CommandRunOutput run_command_lines(CommandHost& host, std::string_view text) {
    RunBlocks run = run_blocks(host, text);
    return CommandRunOutput{join_blocks(run.blocks), std::move(run.outcomes), run.handled};
}

DirectCommandReply answer_direct_commands(CommandHost& host, std::string_view text) {
    RunBlocks run = run_blocks(host, text);
    // Text without any command line is answered with the help text, and the false flag keeps this
    // apart from a run in which help was asked for.
    if (!run.handled) return DirectCommandReply{user_help_text(), false};
    // Every line has run; now the requests are carried out in line order, and
    // each block says what became of its own request.
    std::string refusals;
    for (std::size_t i = 0; i < run.outcomes.size(); ++i) {
        // Data results are passed as well as requests, so the host has to report those as carried
        // out too, or their blocks are marked as refused.
        const OutcomeReport report = host.apply_outcome(run.outcomes[i]);
        std::string& block = run.blocks[run.outcome_blocks[i]];
        if (report.carried_out) {
            if (!report.lines.empty()) block = add_warnings(std::move(block), report.lines);
            continue;
        }
        block = mark_refused(std::move(block));
        // Refusals are collected separately and added after all blocks, which keeps the indexes in
        // outcome_blocks valid and the blocks in line order.
        refusals += "\n\n[request_refused]\n" +
                    (report.lines.empty() ? std::string("The window did not carry out the request.") : report.lines);
    }
    std::string reply = join_blocks(run.blocks) + refusals;
    // Asked for after the last outcome is applied, so a notice caused by any of them can be
    // included.
    if (auto notice = host.take_navigation_notice()) reply += "\n\n[navigation_notice]\n" + *notice;
    return DirectCommandReply{std::move(reply), run.help_only};
}

std::string run_direct_commands(CommandHost& host, std::string_view text) {
    return answer_direct_commands(host, text).text;
}

void run_silent_commands(CommandHost& host, std::string_view text) {
    const CommandRunOutput run = run_command_lines(host, text);
    // The reports are ignored, so a refusal leaves no trace in this path.
    for (const CommandOutcome& outcome : run.outcomes) host.apply_outcome(outcome);
    // The notice is taken and dropped, since there is no reply here to carry it.
    host.take_navigation_notice();
}

}  // namespace narvo
