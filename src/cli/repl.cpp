/*
 * Runs the interactive prompt: each line is trimmed, split into words, parsed into a command and
 * dispatched on one session that lives across commands. A command that fails prints its error and
 * the prompt comes back. Only the exit command or a read that yields no line ends the loop, and
 * both ways out stop a running measurement.
 */
#include "cli/repl.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "base/terminal_out.hpp"
#include "base/text_trim.hpp"
#include "cli/dbc_listing.hpp"
#include "cli/hardware_settings.hpp"
#include "cli/line_input.hpp"
#include "cli/measurement.hpp"
#include "cli/overloaded.hpp"
#include "cli/project_session.hpp"
#include "cli/repl_commands.hpp"
#include "cli/shell_words.hpp"
#include "cli/stats_report.hpp"
#include "cli/transmit.hpp"

namespace narvo {
namespace {

// Prints nothing on success, so a command's result can be passed straight in.
void print_failure(std::string_view prefix, const std::expected<void, std::string>& result) {
    if (!result) print_out("{}{}\n", prefix, result.error());
}

}  // namespace

// There is no catch-all lambda, so a command type added to ReplCommand without a handler here does
// not compile. The result tells only whether to go on: failures are printed and still give true.
bool run_repl_command(CliSession& session, const ReplCommand& command) {
    bool keep_going = true;
    std::visit(
        Overloaded{
            [&](const repl::PjtLoad& c) { repl_project_load(session, c.path); },
            [&](const repl::PjtSave& c) { print_failure("Error saving project: ", save_session_project(session, c.path)); },
            [&](const repl::LogLoad& c) { repl_log_load(session, c); },
            [&](const repl::LogStats& c) { print_failure("Error: ", print_signal_stats(session, c.id)); },
            [&](const repl::LogExport& c) { repl_log_export(session, c); },
            [&](const repl::LogFrames& c) { print_failure("Error showing frames: ", repl_log_frames(session, c)); },
            [&](const repl::DbcLoad& c) { repl_dbc_load(session, c); },
            [&](const repl::DbcInfo& c) { repl_dbc_info(session, c); },
            [&](const repl::Status&) { repl_status(session); },
            [&](const repl::HwStatus&) { print_cli_hardware_status(session); },
            [&](const repl::HwSet& c) {
                auto applied = apply_hardware_options(session, c.hardware);
                print_failure("Error: ", applied);
                if (applied) print_cli_hardware_status(session);
            },
            [&](const repl::AppStart& c) {
                // A failed start returns before the watch, which needs a running measurement. When
                // the watch ends, the default WatchEnd::KeepCapturing leaves the measurement
                // running until it is stopped.
                auto started = cli_start_measurement(session);
                if (!started) {
                    print_failure("Error starting measurement: ", started);
                    return;
                }
                print_failure("Error watching frames: ", cli_watch_frames(session, c.duration_ms, c.limit, c.output, !c.quiet));
            },
            [&](const repl::AppStop&) { cli_stop_measurement(session); },
            [&](const repl::LogWatch& c) {
                // Watches the measurement already there; unlike AppStart, it starts none.
                print_failure("Error watching frames: ", cli_watch_frames(session, c.duration_ms, c.limit, c.output, !c.quiet));
            },
            [&](const repl::TxSend& c) {
                print_failure("Error transmitting frame: ", cli_send_frame(session, c.bus, c.id, c.data, c.dry_run));
            },
            [&](const repl::Clear&) { repl_clear(session); },
            [&](const repl::Exit&) { keep_going = false; },
        },
        command);
    return keep_going;
}

std::expected<void, std::string> run_repl(CliSession& session) {
    ReplLineEditor editor(repl_completion_words());
    print_out("Welcome to Narvo CLI!\nType 'help' for available commands, 'exit' to quit.\n");
    while (true) {
        ReplRead read = read_repl_line(editor);
        // End of input, Ctrl-C and a read error all leave the loop, and run_repl still reports
        // success.
        if (read.kind != ReplRead::Kind::Line) {
            if (read.kind == ReplRead::Kind::EndOfInput) print_out("CTRL-D\n");
            if (read.kind == ReplRead::Kind::Interrupted) print_out("CTRL-C\n");
            if (read.kind == ReplRead::Kind::Error) print_out("Error: {}\n", read.text);
            break;
        }
        // Frames pile up in the channel while the prompt waits, so they are taken before the
        // command runs and it sees an up-to-date list. This comes before the check for an empty
        // line, so pressing Enter alone also drains. The 0 has no effect, as no limit is asked
        // for.
        drain_cli_capture(session, false, 0);
        const std::string line(trim_ascii(read.text));
        if (line.empty()) continue;
        // Stored before splitting and parsing, so a mistyped line can be recalled and corrected.
        editor.add_history(line);
        const auto words = split_shell_words(line);
        if (!words) {
            print_out("Invalid input: unmatched quotes\n");
            continue;
        }
        ReplParseOutcome parsed = parse_repl_words(*words);
        // With no command to run, the parser's text is the whole answer.
        if (!parsed.command) {
            print_lines(TerminalStream::Out, parsed.message);
            continue;
        }
        if (!run_repl_command(session, *parsed.command)) break;
    }
    cli_stop_measurement(session);
    return {};
}

}  // namespace narvo
