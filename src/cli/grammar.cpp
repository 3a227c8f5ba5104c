/*
 * Turns the process arguments into a CliParseOutcome, using a CLI11 parser whose options write
 * into records held beside it in one object. Constructing that object registers the subcommands,
 * and those added through add() are paired with a maker that yields their CliCommand. Parsing
 * fills the records, then the export format is checked against the output name. Control leaves
 * with printed text and an exit status, with the command of the parsed subcommand, or with
 * neither. The grammar lives for a single parse, so the command is made before it goes out of
 * scope.
 */
#include "cli/grammar.hpp"

#include <filesystem>
#include <sstream>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "base/terminal_out.hpp"
#include "base/text_trim.hpp"
#include "cli/parser_support.hpp"

namespace narvo {
namespace {

// The parser definition together with the records its options fill.
struct CliGrammar {
    // The options registered on the app refer to the records below, so parser and records have to
    // stay alive together until the command has been made.
    CLI::App app{"Narvo Command Line Interface", "narvo"};
    std::vector<std::string> help_words;
    cli::Stats stats;
    // The trailing underscore is needed because export is a C++ keyword.
    cli::Export export_;
    cli::Dbc dbc;
    cli::Cli cli;
    cli::AppStart app_start;
    cli::AppRun app_run;
    cli::AppPack app_pack;
    cli::TxSend tx_send;
    // This pointer and the two after it refer to objects owned by app. They are kept so that code
    // running after the parse can ask whether they were used.
    CLI::App* help = nullptr;
    CLI::App* export_command = nullptr;
    CLI::Option* export_format = nullptr;
    SubcommandMakers<CliCommand> subcommands;

    CliGrammar() {
        app.set_version_flag("-V,--version", std::string("narvo ") + NARVO_VERSION);
        // Zero subcommands is valid and leads to the empty outcome at the end of
        // parse_cli_arguments.
        app.require_subcommand(0, 1);
        use_hidden_alias_formatter(app);
        add_subcommands();
        help = add_help_subcommand(app, help_words);
    }

    // Ties a subcommand to its record and adds its maker to subcommands, the list searched after
    // the parse. A subcommand added directly to app would parse but never produce a command.
    template <typename Record>
    CLI::App* add(const std::string& name, const std::string& about, Record& record,
                  std::initializer_list<const char*> aliases = {}) {
        return add_record_subcommand<CliCommand>(app, subcommands, name, about, record, aliases);
    }

    // The variable sub is reused for each subcommand, so the options that follow an add() call
    // belong to that subcommand. A new subcommand also needs its record type in the CliCommand
    // variant.
    void add_subcommands() {
        CLI::App* sub = add("stats", "Show signal statistics from a log file", stats);
        add_value_option(*sub, "-l,--log", stats.log, "LOG", "Path to the log file (asc, blf, etc.)")->required()->group("Stats");
        add_optional_option(*sub, "-d,--dbc", stats.dbc, "DBC", "Path to the DBC file")->group("Stats");
        add_optional_option(*sub, "-i,--id", stats.id, "ID", "Message ID to filter (e.g. 0x100 or 100)")->group("Stats");

        sub = export_command = add("export", "Export log file to another format", export_);
        add_value_option(*sub, "-i,--input", export_.input, "INPUT", "Input log file path")->required()->group("Export");
        add_value_option(*sub, "-o,--output", export_.output, "OUTPUT", "Output file path")->required()->group("Export");
        // The option is kept because the record alone cannot show whether -f was given: its
        // default is already asc.
        export_format = add_value_option(*sub, "-f,--format", export_.format, "FORMAT", "Export format (asc, blf, or trc)")
                            ->capture_default_str()
                            ->group("Export");

        sub = add("dbc", "List signals in a DBC file", dbc);
        add_value_option(*sub, "-p,--path", dbc.path, "PATH", "Path to the DBC file")->required()->group("Dbc");
        add_optional_option(*sub, "-q,--query", dbc.query, "QUERY", "Search pattern for messages/signals")->group("Dbc");

        sub = add("cli", "Enter interactive CLI mode (REPL)", cli);
        add_optional_option(*sub, "-p,--project", cli.project, "PROJECT", "Initial project file to load")->group("Cli");
        add_optional_option(*sub, "-l,--log", cli.log, "LOG", "Initial log file to load")->group("Cli");
        add_optional_option(*sub, "-d,--dbc", cli.dbc, "DBC", "Initial DBC file to load")->group("Cli");

        // The record has no fields to fill, but add() takes it by reference; static storage keeps
        // that reference valid after this function returns.
        static cli::HwStatus hw_status;
        add("hw-status", "Show default CLI hardware settings", hw_status, {"hw", "hardware"});

        sub = add("app-start", "Run measurement from the command line and optionally export captured frames", app_start,
                  {"start"});
        // The same switches are added here and to tx-send, each time with the hardware record of
        // that subcommand as the target.
        add_hardware_options(*sub, app_start.hardware);
        add_value_option(*sub, "--duration-ms", app_start.duration_ms, "DURATION_MS", "Capture duration in milliseconds")
            ->capture_default_str()
            ->group("AppStart");
        add_optional_option(*sub, "--limit", app_start.limit, "LIMIT", "Stop early after this many frames")->group("AppStart");
        add_optional_option(*sub, "-o,--output", app_start.output, "OUTPUT", "Export captured frames to .asc, .blf, or .trc")
            ->group("AppStart");
        sub->add_flag("--quiet", app_start.quiet, "Do not print captured frame samples")->group("AppStart");

        sub = add("app-run", "Run the saved App Builder package inside Narvo Core", app_run, {"run-app"});
        add_value_option(*sub, "-p,--project", app_run.project, "PROJECT",
                         "Project file or .nrvapp package containing the saved App Builder package")
            ->required()
            ->group("AppRun");
        add_value_option(*sub, "--duration-ms", app_run.duration_ms, "DURATION_MS",
                         "Run window in milliseconds after startup blocks are triggered")
            ->capture_default_str()
            ->group("AppRun");
        add_optional_option(*sub, "-o,--output", app_run.output, "OUTPUT",
                            "Export captured frames to .asc, .blf, or .trc after the run window")
            ->group("AppRun");
        sub->add_flag("--no-start-trigger", app_run.no_start_trigger, "Do not trigger OnAppStart blocks")->group("AppRun");
        add_optional_option(*sub, "--trigger-widget", app_run.trigger_widget, "TRIGGER_WIDGET",
                            "Trigger a widget click block before the run window")
            ->group("AppRun");

        sub = add("app-pack", "Export only the App Builder package from a project", app_pack, {"pack-app"});
        add_value_option(*sub, "-p,--project", app_pack.project, "PROJECT", "Project file containing the App Builder package")
            ->required()
            ->group("AppPack");
        add_value_option(*sub, "-o,--output", app_pack.output, "OUTPUT", "Output .nrvapp path")->required()->group("AppPack");

        static cli::RegisterFiles register_files;
        add("register-files", "Register .nrvfg projects and .nrvapp packages with this Narvo executable", register_files,
            {"register-nrvapp", "register-narvoapp"});

        sub = add("tx-send", "Transmit one frame from a one-shot CLI invocation", tx_send, {"send"});
        add_hardware_options(*sub, tx_send.hardware);
        add_value_option(*sub, "--bus", tx_send.bus, "BUS", "", kTransmitBusBounds)->capture_default_str()->group("TxSend");
        add_value_option(*sub, "--id", tx_send.id, "ID")->required()->group("TxSend");
        add_value_option(*sub, "--data", tx_send.data, "DATA")->required()->group("TxSend");
        sub->add_flag("--dry-run", tx_send.dry_run)->group("TxSend");
    }
};

// The output's extension chooses the export format; a format given with -f
// must be one of the three and name that same format.
void check_export_format(const CliGrammar& grammar) {
    // Without -f the default asc is not compared, so an output named trace.blf passes. With -f asc
    // the same output is refused below.
    if (!grammar.export_command->parsed() || grammar.export_format->count() == 0) return;
    const std::string word = ascii_lower(grammar.export_.format);
    const std::string output = grammar.export_.output;
    std::string extension = ascii_lower(std::filesystem::path(output).extension().string());
    // Drops the leading dot so that .BLF, lower-cased above, compares equal to the word blf. An
    // output without an extension stays empty and disagrees with every accepted format.
    if (!extension.empty()) extension.erase(0, 1);
    // Tested before the comparison with the extension, so that -f csv with out.csv is refused as
    // an unknown format and not accepted as a match.
    if (word != "asc" && word != "blf" && word != "trc") {
        throw CLI::ValidationError(fmt::format("--format {} is not an export format (asc, blf, or trc); the output {} "
                                               "chooses the format by its extension",
                                               grammar.export_.format, output));
    }
    if (word != extension) {
        throw CLI::ValidationError(fmt::format("--format {} disagrees with the output {}: the output's extension chooses "
                                               "the format; name the output .{} or leave --format out",
                                               grammar.export_.format, output, word));
    }
}

}  // namespace

// Expects argv to hold at least the program path, since the failure branch copies the arguments
// from argv + 1 on.
CliParseOutcome parse_cli_arguments(int argc, const char* const* argv) {
    CliGrammar grammar;
    try {
        grammar.app.parse(argc, argv);
        // Runs inside the try block because its ValidationError is a ParseError: a format conflict
        // then ends like any other usage error, with status 2.
        check_export_format(grammar);
    } catch (const CLI::ParseError& error) {
        // CLI11 also throws for help and version requests, and those carry exit code 0.
        if (error.get_exit_code() != 0) {
            print_lines(TerminalStream::Error, parse_failure_text(grammar.app, error, std::vector<std::string>(argv + 1, argv + argc)));
            return {std::nullopt, 2};
        }
        // Help and version requests.
        std::ostringstream out;
        // The parser's output goes into strings first, so that it reaches the terminal through
        // print_lines like the other text here.
        std::ostringstream err;
        grammar.app.exit(error, out, err);
        print_lines(TerminalStream::Out, out.str());
        print_lines(TerminalStream::Error, err.str());
        return {std::nullopt, 0};
    }
    // Checked on its own because the help subcommand has no record and no CliCommand; it ends with
    // status 0.
    if (grammar.help->parsed()) {
        print_lines(TerminalStream::Out, help_subcommand_text(grammar.app, grammar.help_words));
        return {std::nullopt, 0};
    }
    // At most one subcommand can be parsed, so the first match is the only one. Its maker runs
    // after the parse, when the record holds the given values.
    for (const auto& [sub, make] : grammar.subcommands) {
        if (sub->parsed()) return {make(), std::nullopt};
    }
    // Neither a command nor a status: no subcommand was named.
    return {};
}

}  // namespace narvo
