/*
 * Turns the words of one REPL line into a typed command, or into text to show in its place. Each
 * call builds a fresh ReplGrammar: its constructor registers the commands with CLI11 and ties them
 * to records, and the parse fills the record of the command named. parse_repl_words then gets the
 * ReplCommand from the maker registered with that command. Unknown commands, parse errors and help
 * requests come back as a message without a command. repl_completion_words builds the same grammar
 * but parses nothing and reads the names from it.
 */
#include "cli/repl_grammar.hpp"

#include <algorithm>
#include <functional>
#include <sstream>
#include <utility>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "base/quoted_name.hpp"
#include "cli/parser_support.hpp"

namespace narvo {
namespace {

// The options are bound to fields of these records before a word is read and write to them during
// the parse, so the object must stay in place from construction until the command is made.
// Building a new one per line also brings back the defaults, such as a limit of 20, after a line
// that changed them.
struct ReplGrammar {
    CLI::App app{"", ""};
    std::vector<std::string> help_words;
    repl::PjtLoad pjt_load;
    repl::PjtSave pjt_save;
    repl::LogLoad log_load;
    repl::LogStats log_stats;
    repl::LogExport log_export;
    repl::LogFrames log_frames;
    repl::DbcLoad dbc_load;
    repl::DbcInfo dbc_info;
    repl::Status status;
    repl::HwStatus hw_status;
    repl::HwSet hw_set;
    repl::AppStart app_start;
    repl::AppStop app_stop;
    repl::LogWatch log_watch;
    repl::TxSend tx_send;
    repl::Clear clear;
    repl::Exit exit;
    CLI::App* help = nullptr;
    SubcommandMakers<ReplCommand> subcommands;

    ReplGrammar() {
        // Exactly one command per line, so at most one entry of `subcommands` can be marked as
        // parsed afterwards.
        app.require_subcommand(1, 1);
        use_hidden_alias_formatter(app);
        add_subcommands();
        help = add_help_subcommand(app, help_words);
    }

    template <typename Record>
    CLI::App* add(const std::string& name, const std::string& about, Record& record,
                  std::initializer_list<const char*> aliases = {}) {
        return add_record_subcommand<ReplCommand>(app, subcommands, name, about, record, aliases);
    }

    // `sub` is reused and points at the command added last, so the options of a command must be
    // added before the next one is assigned to it.
    void add_subcommands() {
        CLI::App* sub = add("pjt-load", "Load a project file (.nrvfg)", pjt_load, {"pjt-l"});
        add_value_option(*sub, "PATH", pjt_load.path, "PATH")->required();
        sub = add("pjt-save", "Save current session to a project file", pjt_save, {"pjt-s"});
        add_optional_option(*sub, "PATH", pjt_save.path, "PATH");
        sub = add("log-load", "Load a log file into the session", log_load, {"log-l"});
        add_value_option(*sub, "PATH", log_load.path, "PATH")->required();
        sub = add("log-stats", "Show statistics for currently loaded data", log_stats, {"stats"});
        add_optional_option(*sub, "-i,--id", log_stats.id, "ID", "Message ID to filter (hex or decimal)");
        sub = add("log-export", "Export current frames to a file", log_export, {"export"});
        add_value_option(*sub, "PATH", log_export.path, "PATH", "Output path")->required();
        sub = add("log-frames", "Show frames currently loaded or captured in this CLI session", log_frames, {"frames"});
        add_optional_option(*sub, "--bus", log_frames.bus, "BUS");
        add_optional_option(*sub, "--id", log_frames.id, "ID");
        add_optional_option(*sub, "--dir", log_frames.dir, "DIR");
        // capture_default_str takes the field's value at this moment for the help text, so the 20
        // comes from the record's initializer and need not be repeated here.
        add_value_option(*sub, "--limit", log_frames.limit, "LIMIT")->capture_default_str();
        sub->add_flag("--tail", log_frames.tail);
        sub = add("dbc-load", "Load a DBC file into the session", dbc_load, {"dbc-l"});
        add_value_option(*sub, "PATH", dbc_load.path, "PATH")->required();
        add_value_option(*sub, "BUS", dbc_load.bus, "BUS")->capture_default_str();
        sub = add("dbc-info", "List messages in loaded DBC", dbc_info, {"dbc"});
        add_optional_option(*sub, "-q,--query", dbc_info.query, "QUERY", "Search pattern");
        add("status", "Show status of currently loaded files", status, {"ls"});
        add("hw-status", "Show or configure hardware settings", hw_status, {"hw", "hardware"});
        sub = add("hw-set", "Configure hardware settings for this CLI session", hw_set);
        add_hardware_options(*sub, hw_set.hardware);
        sub = add("app-start", "Start measurement with the configured hardware", app_start, {"start"});
        add_value_option(*sub, "--duration-ms", app_start.duration_ms, "DURATION_MS",
                         "Optional capture duration in milliseconds")
            ->capture_default_str();
        add_value_option(*sub, "--limit", app_start.limit, "LIMIT", "Stop early after this many frames")->capture_default_str();
        add_optional_option(*sub, "-o,--output", app_start.output, "OUTPUT", "Export captured frames after the capture window");
        sub->add_flag("--quiet", app_start.quiet, "Do not print captured frame samples during duration capture");
        add("app-stop", "Stop measurement", app_stop, {"stop"});
        sub = add("log-watch", "Poll live frames for a fixed duration", log_watch, {"watch"});
        add_value_option(*sub, "--duration-ms", log_watch.duration_ms, "DURATION_MS")->capture_default_str();
        // Without a default the field stays empty when the option is left out, whereas app-start
        // falls back to 20.
        add_optional_option(*sub, "--limit", log_watch.limit, "LIMIT");
        add_optional_option(*sub, "-o,--output", log_watch.output, "OUTPUT");
        sub->add_flag("--quiet", log_watch.quiet);
        sub = add("tx-send", "Transmit one CAN frame through the active backend", tx_send, {"send"});
        add_value_option(*sub, "--bus", tx_send.bus, "BUS", "", kTransmitBusBounds)->capture_default_str();
        add_value_option(*sub, "--id", tx_send.id, "ID")->required();
        add_value_option(*sub, "--data", tx_send.data, "DATA")->required();
        sub->add_flag("--dry-run", tx_send.dry_run);
        add("clear", "Clear currently loaded data", clear);
        add("exit", "Exit the CLI", exit, {"quit"});
    }
};

}  // namespace

ReplParseOutcome parse_repl_words(const std::vector<std::string>& words) {
    ReplGrammar grammar;
    // A line of only a comment: the missing command is answered with the help.
    if (words.empty()) return {std::nullopt, help_text(grammar.app)};
    // A first word that no command answers to is refused here, together with the full help. A word
    // beginning with '-' is an option, such as a help flag, and is left to the parser.
    if (!words.front().starts_with('-')) {
        // Given a filter, get_subcommands searches the registered commands instead of returning
        // the parsed ones; check_name matches aliases as well as the name.
        const auto known = std::as_const(grammar.app).get_subcommands([&](const CLI::App* sub) { return sub->check_name(words.front()); });
        if (known.empty()) {
            return {std::nullopt, fmt::format("error: unrecognized subcommand '{}'\n\n{}", quoted_name(words.front()),
                                              help_text(grammar.app))};
        }
    }
    // CLI11 takes its argument vector in reverse and consumes it from the back: {"log-load",
    // "a.log"} must be passed as {"a.log", "log-load"}.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
        grammar.app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        std::ostringstream out;
        std::ostringstream err;
        // CLI11 also throws for a help flag, with exit code 0. That case goes through App::exit,
        // whose output is caught in the string streams so that the caller receives it as a
        // message.
        if (error.get_exit_code() != 0) {
            err << parse_failure_text(grammar.app, error, words);
        } else {
            grammar.app.exit(error, out, err);
        }
        std::string text = out.str() + err.str();
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return {std::nullopt, text};
    }
    // The help command has no record and no maker, so it is tested apart from the loop below.
    if (grammar.help->parsed()) {
        std::string text = help_subcommand_text(grammar.app, grammar.help_words);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return {std::nullopt, text};
    }
    // The maker runs after the parse, when the record holds the values of the line; the result is
    // returned by value because the grammar ends with this call.
    for (const auto& [sub, make] : grammar.subcommands) {
        if (sub->parsed()) return {make(), {}};
    }
    return {std::nullopt, help_text(grammar.app)};
}

std::vector<std::string> repl_completion_words() {
    ReplGrammar grammar;
    std::vector<std::string> words;
    for (const auto& [sub, make] : grammar.subcommands) {
        words.push_back(sub->get_name());
        for (const std::string& alias : sub->get_aliases()) words.push_back(alias);
    }
    // add_help_subcommand is not given `subcommands`, so the loop above cannot supply this word.
    words.emplace_back("help");
    // std::unique removes adjacent repeats only, so the sort has to come first.
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

}  // namespace narvo
