#include "command/runner.hpp"

#include <optional>

#include <fmt/format.h>

#include "command/executor.hpp"
#include "command/table.hpp"
#include "command/tool_blocks.hpp"
#include "command/user_help.hpp"

namespace narvo {
namespace {

constexpr std::string_view kAvailableCommands =
    "available commands: ping, list_cmd, app_health, log_summary, dbc_summary, project, log.ids, log.frames, log.go, "
    "dbc.coverage, dbc.messages, dbc.signals, signal.stats, signal.latest, signal.transitions, signal.threshold, "
    "signal.selected, health, signal.tree, help";
constexpr std::string_view kSendExample = "example: @tx.send bus=1 id=0x123 data=01,02,03";
constexpr std::size_t kMaxPayloadBytes = 64;
constexpr std::uint32_t kMaxCanId = 0x1FFFFFFF;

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

// The refusal of a line whose required values are missing or out of range.
std::optional<std::string> required_value_error(std::string_view name, const ParsedCommand& parsed) {
    if (name == "log.go") {
        const auto time = parsed.text("time");
        if (!time) return format_tool_error(parsed.raw, "missing time prefix", "example: @log.go=10.1");
        if (!parse_time_seconds(*time)) {
            return format_tool_error(parsed.raw, "invalid time prefix", "use 0 to 6 decimal places, for example @log.go=10.1");
        }
    }
    if (name == "signal.threshold") {
        const auto op = parsed.text("op");
        if (!op || !parse_threshold_op(*op)) {
            return format_tool_error(parsed.raw, "missing or invalid op", "use op=>=, op=>, op=<=, op=<, op===, or op=!=");
        }
        if (!parsed.value_f64()) {
            return format_tool_error(parsed.raw, "missing or invalid value", "use a numeric value, for example value=390");
        }
    }
    if (name == "tx.send") {
        const auto id = parsed.can_id("id");
        if (!id) return format_tool_error(parsed.raw, "missing or invalid id", kSendExample);
        if (*id > kMaxCanId) {
            return format_tool_error(parsed.raw, fmt::format("CAN id 0x{:X} is above 0x1FFFFFFF", *id), kSendExample);
        }
        const auto bus_text = parsed.text("bus") ? parsed.text("bus") : parsed.text("ch");
        if (bus_text) {
            const auto bus = parsed.int_value("bus") ? parsed.int_value("bus") : parsed.int_value("ch");
            if (!bus || *bus < 1) return format_tool_error(parsed.raw, fmt::format("invalid bus: {}", *bus_text), kSendExample);
        }
        const auto data = parsed.text("data");
        if (!data) return format_tool_error(parsed.raw, "missing or invalid data", kSendExample);
        const auto bytes = parse_data_bytes(*data);
        if (!bytes) return format_tool_error(parsed.raw, "invalid data: " + bytes.error(), kSendExample);
        if (bytes->size() > kMaxPayloadBytes) return format_tool_error(parsed.raw, "CAN data cannot exceed 64 bytes.", kSendExample);
    }
    return std::nullopt;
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
    std::vector<std::string> blocks;
    for (const ParsedCommand& parsed : commands) {
        const std::optional<CommandSpec> spec = find_command_spec(parsed.name);
        if (!spec) {
            blocks.push_back(format_tool_error(parsed.raw, "unknown command. Use @help.", kAvailableCommands));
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
        if (spec->name == "help") {
            blocks.push_back(user_help_text());
            continue;
        }
        if (spec->name == "project") {
            blocks.push_back(project_block(host.project_facts(), snapshot()));
            continue;
        }
        if (auto error = required_value_error(spec->name, parsed)) {
            blocks.push_back(std::move(*error));
            continue;
        }
        if (!settings) settings = CommandSettings{host.redact_frame_data(), host.project_facts().project_path};
        CommandOutcome outcome = execute_local_command(snapshot(), build_local_command(spec->name, parsed, *settings));
        blocks.push_back(format_tool_result(outcome));
        output.outcomes.push_back(std::move(outcome));
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) output.text += "\n\n";
        output.text += blocks[i];
    }
    return output;
}

std::string run_direct_commands(CommandHost& host, std::string_view text) {
    CommandRunOutput run = run_command_lines(host, text);
    if (!run.handled) return user_help_text();
    std::string reply = std::move(run.text);
    for (const CommandOutcome& outcome : run.outcomes) {
        if (auto refusal = host.apply_outcome(outcome)) reply += "\n\n[request_refused]\n" + *refusal;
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
