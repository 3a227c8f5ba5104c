#pragma once

// The one-shot command-line grammar: "narvo" with one optional subcommand, and
// the parsed subcommand handed to the dispatcher.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "can/bus_number.hpp"
#include "cli/hardware_options.hpp"

namespace narvo {

namespace cli {

struct Stats {
    std::string log;
    std::optional<std::string> dbc;
    std::optional<std::string> id;
};
struct Export {
    std::string input;
    std::string output;
    std::string format = "asc";
};
struct Dbc {
    std::string path;
    std::optional<std::string> query;
};
struct Cli {
    std::optional<std::string> project;
    std::optional<std::string> log;
    std::optional<std::string> dbc;
};
struct HwStatus {};
struct AppStart {
    HardwareOptions hardware;
    std::uint64_t duration_ms = 1000;
    std::optional<std::size_t> limit;
    std::optional<std::string> output;
    bool quiet = false;
};
struct AppRun {
    std::string project;
    std::uint64_t duration_ms = 1000;
    std::optional<std::string> output;
    bool no_start_trigger = false;
    std::optional<std::uint64_t> trigger_widget;
};
struct AppPack {
    std::string project;
    std::string output;
};
struct RegisterFiles {};
struct TxSend {
    HardwareOptions hardware;
    StoredBusNumber bus = 1;
    std::string id;
    std::string data;
    bool dry_run = false;
};

}  // namespace cli

using CliCommand = std::variant<cli::Stats, cli::Export, cli::Dbc, cli::Cli, cli::HwStatus, cli::AppStart, cli::AppRun,
                                cli::AppPack, cli::RegisterFiles, cli::TxSend>;

// What parsing the process arguments gave: a subcommand to run, nothing (the
// window starts), or an exit status after the parser printed help, the version
// (status 0) or a usage error on standard error (status 2).
struct CliParseOutcome {
    std::optional<CliCommand> command;
    std::optional<int> exit_status;
};

// Parses argv (the program path first) against the grammar.
CliParseOutcome parse_cli_arguments(int argc, const char* const* argv);

}  // namespace narvo
