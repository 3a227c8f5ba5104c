#include "command/runner.hpp"

#include <optional>

#include <fmt/format.h>

#include "command/executor.hpp"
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

std::string project_block(const ProjectFacts& facts, const CommandContext& context) {
    return fmt::format(
        "[tool_result]\ncommand: project\nproject_path: {}\nhardware: {} input(s)\nprotocol: {}\nframes: {}\n"
        "dbc_count: {}\nselected_signals: {}",
        facts.project_path.value_or("(unsaved)"), facts.enabled_inputs,
        facts.protocol == CanProtocol::CanFd ? "CanFd" : "Can20", context.frames.size(), context.dbcs.size(),
        context.selected_signals.size());
}

}  // namespace

CommandRunOutput run_command_lines(CommandHost& host, std::string_view text) {
    CommandRunOutput output;
    const std::vector<ParsedCommand> commands = parse_command_lines(text);
    if (commands.empty()) return output;
    output.handled = true;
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
    std::vector<std::string> blocks;
    for (const ParsedCommand& parsed : commands) {
        const std::optional<CommandSpec> spec = find_command_spec(parsed.name);
        if (!spec) {
            blocks.push_back(format_tool_error(parsed.raw, "unknown command. Use @help.", available_commands_hint()));
            continue;
        }
        if (!parsed.errors.empty()) {
            std::string message;
            for (const std::string& error : parsed.errors) message += (message.empty() ? "" : "; ") + error;
            blocks.push_back(format_tool_error(parsed.raw, message));
            continue;
        }
        if (const auto unknown = parsed.first_unknown_option(spec->options)) {
            blocks.push_back(format_tool_error(parsed.raw, "unknown option: " + *unknown,
                                               "allowed options: " + join_names(spec->options)));
            continue;
        }
        const LineCheck checked = spec->check_line(parsed, window_settings());
        if (!checked) {
            blocks.push_back(format_tool_error(parsed.raw, checked.error().message, checked.error().hint));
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
        CommandOutcome outcome = execute_local_command(snapshot(), std::get<LocalCommand>(*checked));
        blocks.push_back(format_tool_result(outcome));
        output.outcomes.push_back(std::move(outcome));
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) output.text += "\n\n";
        output.text += blocks[i];
    }
    return output;
}

namespace {

// A request's block with "status: refused" and its message replaced by a pointer to the refusal.
std::string mark_refused(std::string block) {
    if (const auto at = block.find("\nstatus: ok"); at != std::string::npos) block.replace(at, 11, "\nstatus: refused");
    if (const auto at = block.find("\nmessage: "); at != std::string::npos) {
        const auto end = block.find('\n', at + 1);
        block.replace(at, end == std::string::npos ? std::string::npos : end - at,
                      "\nmessage: not done; the refusal follows below");
    }
    return block;
}

}  // namespace

std::string run_direct_commands(CommandHost& host, std::string_view text) {
    CommandRunOutput run = run_command_lines(host, text);
    if (!run.handled) return user_help_text();
    std::string reply = std::move(run.text);
    // A refused request's own block no longer says that it was done; the refusal follows the blocks.
    for (const CommandOutcome& outcome : run.outcomes) {
        const auto refusal = host.apply_outcome(outcome);
        if (!refusal) continue;
        const std::string done = format_tool_result(outcome);
        if (const auto at = reply.find(done); at != std::string::npos) reply.replace(at, done.size(), mark_refused(done));
        reply += "\n\n[request_refused]\n" + *refusal;
    }
    if (auto notice = host.take_navigation_notice()) reply += "\n\n[navigation_notice]\n" + *notice;
    return reply;
}

void run_silent_commands(CommandHost& host, std::string_view text) {
    const CommandRunOutput run = run_command_lines(host, text);
    for (const CommandOutcome& outcome : run.outcomes) host.apply_outcome(outcome);
    host.take_navigation_notice();
}

}  // namespace narvo
