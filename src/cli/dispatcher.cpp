/*
 * Leads each parsed command to its handler and turns the handler's result into an exit status.
 * Statistics, export and DBC listing work from files alone, while the hardware, app and
 * interactive commands share the one CliSession that run_cli_command creates. Failures travel back
 * as CliFailure values; the `shown` flag marks those whose text is already on the terminal, so
 * that run_cli_command_to_status does not print them twice.
 */
#include "cli/dispatcher.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "base/quoted_name.hpp"
#include "base/terminal_out.hpp"
#include "cli/app_runner.hpp"
#include "cli/dbc_listing.hpp"
#include "cli/file_associations.hpp"
#include "cli/overloaded.hpp"
#include "cli/hardware_settings.hpp"
#include "cli/loaders.hpp"
#include "cli/measurement.hpp"
#include "cli/project_session.hpp"
#include "cli/repl.hpp"
#include "cli/repl_commands.hpp"
#include "cli/session.hpp"
#include "cli/stats_report.hpp"
#include "cli/transmit.hpp"

namespace narvo {
namespace {

using Result = std::expected<void, CliFailure>;

// A file that could not be loaded: the spinner's final line showed why.
std::unexpected<CliFailure> shown_on_spinner(std::string text) { return std::unexpected(CliFailure{std::move(text), true}); }

// Both buses point to one immutable database, so the DBC is held in memory once.
void put_dbc_on_buses_one_and_two(BusCatalogue& buses, DbcDatabase database) {
    auto shared = std::make_shared<const DbcDatabase>(std::move(database));
    buses.set_database(1, shared);
    buses.set_database(2, shared);
}

// One streamed pass: the DBC is read first so that each batch of the log is
// decoded as it arrives and no frame is kept.
Result run_stats(const cli::Stats& command) {
    // The missing DBC and a malformed identifier are reported before any file is opened, as
    // reading a log can take long.
    if (!command.dbc) return std::unexpected(CliFailure("No DBC was given: signal statistics decode the log with a DBC (-d PATH)"));
    const auto id = stats_id_filter(command.id);
    if (!id) return std::unexpected(CliFailure(id.error()));
    auto database = load_dbc_with_spinner(*command.dbc);
    if (!database) return shown_on_spinner(database.error());
    BusCatalogue buses;
    put_dbc_on_buses_one_and_two(buses, std::move(*database));
    auto streamed = stream_log_stats_with_spinner(command.log, buses.databases(), *id);
    if (!streamed) return shown_on_spinner(streamed.error());
    // A log that reads well but holds no frames is a failure, not an empty table. The text has not
    // been printed yet, so `shown` stays unset.
    if (streamed->frames == 0) return std::unexpected(CliFailure(fmt::format("{} holds no CAN frames", quoted_name(command.log))));
    print_signal_stats_table(streamed->stats);
    return {};
}

Result run_export(const cli::Export& command) {
    // Written while read: the log is never held whole.
    auto streamed = stream_log_with_spinner(command.input, command.output);
    // Two results are nested here: the outer one fails when the log cannot be streamed, while
    // `written` tells how writing the output went.
    if (!streamed) return shown_on_spinner(streamed.error());
    // Only an empty log whose output had no error ends here. A write error with zero frames passes
    // on to the return below, so its own text is reported.
    if (streamed->frames == 0 && streamed->written) {
        print_out("No frames to export.\n");
        return std::unexpected(CliFailure{"No frames to export.", true});
    }
    print_out("Exporting to {}...\n", quoted_name(command.output));
    return streamed->written;
}

Result run_dbc(const cli::Dbc& command) {
    auto database = load_dbc_with_spinner(command.path);
    if (!database) return shown_on_spinner(database.error());
    print_dbc_messages(database->dbc.messages, command.query);
    return {};
}

Result run_interactive(CliSession& session, const cli::Cli& command) {
    // The project comes first, so that a log or DBC named on the command line replaces what the
    // project brought: the frames, and the databases of buses 1 and 2. A file that fails to load
    // does not end the command; the prompt opens without it.
    if (command.project) repl_project_load(session, *command.project);
    if (command.log) {
        if (auto frames = load_log_with_spinner(*command.log)) {
            session.frames = std::move(*frames);
            session.log_path = *command.log;
        }
    }
    if (command.dbc) {
        if (auto database = load_dbc_with_spinner(*command.dbc)) {
            put_dbc_on_buses_one_and_two(session.buses, std::move(*database));
        }
    }
    return run_repl(session);
}

Result run_app_start(CliSession& session, const cli::AppStart& command) {
    // The options have to be in the session before the start, which gets nothing but the session.
    if (auto applied = apply_hardware_options(session, command.hardware); !applied) return applied;
    if (auto started = cli_start_measurement(session); !started) return started;
    if (auto watched = cli_watch_frames(session, command.duration_ms, command.limit, command.output, !command.quiet,
                                        WatchEnd::EndCapture);
        !watched) {
        return watched;
    }
    cli_stop_measurement(session);
    return {};
}

// A package brings its hardware settings; a project is loaded into the session first.
Result run_app_file(CliSession& session, const cli::AppRun& command) {
    if (is_app_package_path(command.project)) {
        // This read serves only the hardware settings; read_app_document_file below reads the same
        // path again for the document.
        auto package = read_app_package_file(command.project);
        if (!package) return std::unexpected(CliFailure(package.error()));
        apply_app_package_hardware(session, *package);
    } else if (auto loaded = load_project_into_session(session, command.project); !loaded) {
        return loaded;
    }
    auto document = read_app_document_file(command.project);
    if (!document) return std::unexpected(CliFailure(document.error()));
    // The command's flag is negative and the option positive, hence the negation: without
    // --no-start-trigger style input, fire_start is true.
    return run_app_headless(session, *document,
                            AppRunOptions{command.duration_ms, command.output, !command.no_start_trigger, command.trigger_widget});
}

Result run_tx_send(CliSession& session, const cli::TxSend& command) {
    if (auto applied = apply_hardware_options(session, command.hardware); !applied) return applied;
    // A dry run returns before a measurement is started, so there is nothing to stop.
    if (command.dry_run) return cli_send_frame(session, command.bus, command.id, command.data, true);
    if (auto started = cli_start_measurement(session); !started) return started;
    // The result is kept until the measurement has been stopped, so a failed send does not leave
    // it running.
    Result sent = cli_send_frame(session, command.bus, command.id, command.data, false);
    cli_stop_measurement(session);
    return sent;
}

}  // namespace

Result run_cli_command(CliCommand command) {
    CliSession session;
    // std::visit needs one return type from all handlers, so those that yield something else, such
    // as the string error of export_app_package, name Result and convert to it. A command type
    // without a handler here does not compile.
    return std::visit(Overloaded{
                          [&](const cli::Stats& c) { return run_stats(c); },
                          [&](const cli::Export& c) { return run_export(c); },
                          [&](const cli::Dbc& c) { return run_dbc(c); },
                          [&](const cli::Cli& c) -> Result { return run_interactive(session, c); },
                          [&](const cli::HwStatus&) -> Result {
                              print_cli_hardware_status(session);
                              return {};
                          },
                          [&](const cli::AppStart& c) { return run_app_start(session, c); },
                          [&](const cli::AppRun& c) { return run_app_file(session, c); },
                          [&](const cli::AppPack& c) -> Result { return export_app_package(c.project, c.output); },
                          [&](const cli::RegisterFiles&) -> Result { return register_file_associations(); },
                          [&](const cli::TxSend& c) { return run_tx_send(session, c); },
                      },
                      command);
}

int run_cli_command_to_status(CliCommand command) {
    Result result = run_cli_command(std::move(command));
    if (result) return 0;
    // A failure already shown still gives status 1; only its text is left out.
    if (!result.error().shown) print_error("Error: {}\n", result.error().text);
    return 1;
}

}  // namespace narvo
