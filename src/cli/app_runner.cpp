/*
 * Packs an App Builder document and its environment into a package file, and runs such a document
 * without a window. Export and run both read the file's bytes and split on is_app_package_path: a
 * package is parsed directly, anything else as a project. A run fires triggers on the document,
 * gets back a list of effects and carries them out in order, against the CliSession for
 * measurement and frames and against the document for widgets and timers. The consent state lives
 * in the document, so it carries over from the start trigger to the click that may follow.
 */
#include "cli/app_runner.hpp"

#include "base/quoted_name.hpp"
#include "base/terminal_out.hpp"
#include "app_builder/document_json.hpp"
#include "app_builder/finite_fields.hpp"
#include "app_builder/hardware_consent.hpp"
#include "app_builder/labels.hpp"
#include "app_builder/run.hpp"
#include "app_builder/widget_effect.hpp"
#include "cli/measurement.hpp"
#include "cli/project_session.hpp"
#include "cli/transmit.hpp"
#include "dbc/database.hpp"
#include "logfile/export.hpp"
#include "measure/hardware_session.hpp"
#include "platform/read_file.hpp"
#include "project/config.hpp"
#include "project/tab_record.hpp"
#include "views/app_builder/project_record.hpp"
#include "views/project_records.hpp"
#include "views/script/project_record.hpp"

#include <cctype>
#include <cstdio>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace narvo {

namespace {

std::expected<ProjectConfig, std::string> read_project(const std::string& text) {
    return ProjectConfig::from_json_text(text, tab_key_reader());
}

// A project without an app gives the default document, so a missing record is not an error to the
// caller.
GuiAppWorkspaceState project_document(const ProjectConfig& project) {
    auto document = read_tab_record<AppBuilderProjectRecord>(project).gui_app;
    if (!document) return GuiAppWorkspaceState::make_default();
    return std::move(*document);
}

// The project's DBCs, each read from where the project names it. A DBC that
// cannot be read is named in a warning; the bindings of its bus keep the
// signal snapshots they hold.
DbcDatabaseMap project_dbcs(const ProjectConfig& project, const std::filesystem::path& folder) {
    DbcDatabaseMap dbcs;
    for (const auto& [bus, dbc] : project.dbc_paths) {
        const std::filesystem::path path = project_file_path(folder, dbc);
        auto database = load_dbc_file(path);
        if (!database) {
            print_error("Warning: Could not read the DBC of bus {} ({}): {}; its bindings keep their stored signal snapshots.\n",
                       bus, quoted_name(path.string()), with_quoted_name(database.error(), path.string()));
            // Leaves the bus without an entry rather than failing the package, so one unreadable
            // DBC does not keep the others from being loaded.
            continue;
        }
        dbcs[bus] = std::make_shared<const DbcDatabase>(std::move(*database));
    }
    return dbcs;
}

// The package of a project as the window's Save Package writes it: the
// bindings' signal snapshots fresh from the project's DBCs.
GuiAppPackage package_of_project(const ProjectConfig& project, const std::filesystem::path& folder) {
    GuiAppEnvironment environment;
    environment.hardware_channels = project.hardware_channels;
    // A project with an empty channel list still describes one input in its single-hardware
    // fields. That input becomes the only channel; otherwise the package would carry no input and
    // apply_app_package_hardware would leave the session's settings as they were.
    if (environment.hardware_channels.empty()) {
        environment.hardware_channels.push_back(HardwareChannelConfig::from_single_hardware(
            project.hardware_type, project.vector_dll_path, project.channel, project.protocol, project.baudrate,
            project.data_baudrate, project.usb_com_port, project.usb_serial_baudrate, project.usb_timeout_ms,
            project.socketcan_interface));
    }
    environment.channel_aliases = project.channel_aliases;
    environment.log_storage_settings = project.log_storage_settings;
    // A project without scripts gives the default workspace, as the window's load does.
    auto scripts = read_tab_record<ScriptProjectRecord>(project).script_workspace;
    environment.script_workspace =
        scripts ? script_workspace_from_record(std::move(*scripts)) : ScriptWorkspaceState::make_default();
    return make_app_package(project_document(project), std::move(environment), project_dbcs(project, folder));
}

// Every line the runner writes quotes the package (its title, texts, names
// and the hardware it names): each goes out escaped, one line at a time.
template <typename... Args>
void print_line(fmt::format_string<Args...> format, Args&&... args) {
    // Formats the whole line first and passes it to print_out as a single argument, so the newline
    // of the outer format is the only line end the runner itself adds.
    print_out("{}\n", fmt::format(format, std::forward<Args>(args)...));
}

// Two upper-case digits a byte with single spaces between: {0x01, 0xAB} gives "01 AB", and no
// bytes give an empty string. carry_out hands this text to cli_send_frame.
std::string hex_bytes(const std::vector<std::uint8_t>& data) {
    std::string out;
    for (const std::uint8_t byte : data) {
        if (!out.empty()) out += ' ';
        out += fmt::format("{:02X}", byte);
    }
    return out;
}

// Carries out one effect of a headless run; an error ends the trigger's effects.
std::expected<void, std::string> carry_out(CliSession& session, GuiAppWorkspaceState& document, const GuiRuntimeEffect& effect) {
    using namespace gui_effect;
    return std::visit(
        [&]<typename E>(const E& e) -> std::expected<void, std::string> {
            if constexpr (std::same_as<E, Log>) {
                print_line("{}", e.message);
            } else if constexpr (std::same_as<E, StartMeasurement>) {
                // A start while a measurement is running, like a stop while none is, does nothing
                // and counts as success.
                if (!session.running) return cli_start_measurement(session);
            } else if constexpr (std::same_as<E, StopMeasurement>) {
                if (session.running) cli_stop_measurement(session);
            } else if constexpr (std::same_as<E, SendFrame>) {
                // A send starts the measurement itself when the chain has not. It stays running
                // afterwards, which is what makes run_app_headless watch the bus once the triggers
                // are done.
                if (!session.running) {
                    if (auto started = cli_start_measurement(session); !started) return started;
                }
                // The identifier and data go as text, the same way the command line passes them:
                // 0x123 with bytes 1 and 2 becomes "0x123" and "01 02". The final false asks for a
                // real send, not a dry run.
                auto sent = cli_send_frame(session, e.bus, fmt::format("0x{:X}", e.id), hex_bytes(e.data), false);
                if (!sent) return sent;
                drain_cli_capture(session, false, 0);
            } else if constexpr (std::same_as<E, RunScript>) {
                // The request is only reported; no script is started here.
                print_line("Script run requested: {}", quoted_name(e.script_name));
            } else if constexpr (std::same_as<E, Timer>) {
                apply_gui_timer_effect(document, e);
                print_line("{}", gui_timer_effect_line(e));
            } else {
                // Takes the whole variant, not the visited alternative, and runs for each effect
                // without a branch above. The chain below only picks the line to print, so an
                // effect missing from it prints nothing. Table rows are shown counting from 1
                // (row_index 0 prints as row 1) and progress as a percentage (0.5 prints as 50%).
                apply_gui_widget_effect(document.widgets, effect);
                if constexpr (std::same_as<E, SetWidgetText>) print_line("Widget {} text = {}", e.widget_id, e.text);
                else if constexpr (std::same_as<E, SetWidgetStatus>) print_line("Widget {} status = {}", e.widget_id, gui_status_name(e.state));
                else if constexpr (std::same_as<E, SetWidgetProgress>)
                    print_line("Widget {} progress = {:.0f}%", e.widget_id, static_cast<double>(e.progress) * 100.0);
                else if constexpr (std::same_as<E, SetWidgetValue>) print_line("Widget {} value = {:.3f}", e.widget_id, e.value);
                else if constexpr (std::same_as<E, AppendTableRow>) print_line("Table {} row = {}", e.widget_id, fmt::join(e.cells, " | "));
                else if constexpr (std::same_as<E, SetTableRow>)
                    print_line("Table {} row {} = {}", e.widget_id, e.row_index + 1, fmt::join(e.cells, " | "));
                else if constexpr (std::same_as<E, ClearTableRows>) print_line("Table {} cleared.", e.widget_id);
            }
            return {};
        },
        effect);
}

// Must stay longer than the longest accepted answer, "allow" with 5 characters. With a limit of 5,
// "allowed" would be cut to "allow" and taken as consent; at 16 a cut answer can match none of the
// accepted words.
constexpr std::size_t kLongestAnswer = 16;
// The line the answer is typed on says itself what a yes allows: the lines
// above it quote the package, and a package could word them as it likes.
constexpr std::string_view kConsentPrompt = "Allow this app to transmit CAN frames and start the measurement? [y/N] ";

// One line of standard input, at most `kLongestAnswer` characters kept; none at its end.
std::optional<std::string> read_answer_line() {
    std::string line;
    // Reads to the end of the line even when the kept text is full, so the rest of an overlong
    // answer is not left in the input for a later read.
    for (int c = std::getc(stdin); c != '\n'; c = std::getc(stdin)) {
        // Input that ends without a newline still counts if it held characters, so a piped "y" is
        // an answer; nothing at all gives none, which ask_consent takes as a no.
        if (c == EOF) return line.empty() ? std::nullopt : std::optional(line);
        if (line.size() < kLongestAnswer) line += static_cast<char>(std::tolower(c));
    }
    return line;
}

// Asks on the terminal for the held effects; only "y", "yes" or "allow" allows them.
bool ask_consent(const CliSession& session, const GuiAppWorkspaceState& document, const std::vector<GuiRuntimeEffect>& held) {
    const std::vector<std::string> inputs{hardware_input_label(cli_session_input(session))};
    const std::string question = gui_hardware_consent_question(document, held, inputs);
    // Splits the question at its own line breaks, because print_line treats its argument as one
    // line. On the last piece `end` is npos, so substr takes all that is left, and the loop ends
    // after printing it.
    for (std::string_view rest = question;;) {
        const std::size_t end = rest.find('\n');
        print_line("{}", rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    print_out("{}", kConsentPrompt);
    const std::optional<std::string> answer = read_answer_line();
    // At the end of input nobody pressed Enter, so the cursor still stands behind the prompt.
    if (!answer) print_out("\n");
    // An empty optional equals none of these words, so the end of input refuses. The answer was
    // lower-cased but not trimmed: "YES" allows, " yes" does not.
    return answer == "y" || answer == "yes" || answer == "allow";
}

// Carries out the run's effects; those that open hardware or transmit wait for
// the user's consent, asked once, after the others, and what the flow does
// after the first of them waits with them.
std::expected<void, std::string> fire_headless(CliSession& session, GuiAppWorkspaceState& document, const GuiTrigger& trigger) {
    // The whole list of effects is there before the first one is carried out, so it can be split
    // into those done now and those held back.
    const GuiRunOutcome outcome = fire_gui_app_trigger(document, trigger, GuiRuntimeContext{}, {});
    for (const std::string& message : outcome.messages) print_line("Warning: {}", message);
    std::vector<GuiRuntimeEffect> held;
    for (const GuiRuntimeEffect& effect : outcome.effects) {
        // Three cases for an effect that needs consent: Given falls through and is carried out,
        // Awaited holds it, and Refused prints a line and skips only this effect, so the ones
        // after it still run.
        if (document.hardware_consent != GuiHardwareConsent::Given && gui_effect_needs_consent(effect)) {
            if (document.hardware_consent == GuiHardwareConsent::Awaited) held.push_back(effect);
            else print_line("Not allowed: {}.", describe_external_effect(effect).value_or("External action"));
            continue;
        }
        // Keeps the flow's order: once one effect waits, harmless ones after it wait too. With
        // consent awaited, Log, SendFrame, Log prints the first text at once and holds the other
        // two; a no then drops both and reports 2 waiting actions.
        if (!held.empty()) {
            held.push_back(effect);
            continue;
        }
        // An error here returns before the question is asked, so effects already held are dropped
        // with it.
        if (auto done = carry_out(session, document, effect); !done) return done;
    }
    if (!held.empty()) {
        if (!ask_consent(session, document, held)) {
            // The answer is stored in the document, so a later trigger of the same run finds it
            // settled and does not ask again.
            document.hardware_consent = GuiHardwareConsent::Refused;
            print_line("Hardware actions not allowed; dropped {} waiting action(s): {}.", held.size(), describe_held_gui_effects(held));
        } else {
            document.hardware_consent = GuiHardwareConsent::Given;
            for (const GuiRuntimeEffect& effect : held) {
                if (auto done = carry_out(session, document, effect); !done) return done;
            }
        }
    }
    return {};
}

}  // namespace

std::expected<void, std::string> export_app_package(const std::string& source, const std::string& output) {
    auto text = platform::read_file_bytes(source);
    if (!text) return std::unexpected(text.error());
    // Holds an empty package until one of the two branches assigns its result; the check after
    // them covers a failed package parse.
    std::expected<GuiAppPackage, std::string> package;
    if (is_app_package_path(source)) {
        package = GuiAppPackage::from_json_text(*text);
    } else {
        auto project = read_project(*text);
        if (!project) return std::unexpected(project.error());
        // The folder is the base for the project's DBC paths. A bare file name such as "car.json"
        // has an empty parent path, so "." stands in for it.
        const std::filesystem::path folder = std::filesystem::path(source).parent_path();
        package = package_of_project(*project, folder.empty() ? std::filesystem::path(".") : folder);
    }
    if (!package) return std::unexpected(package.error());
    // JSON has no notation for NaN or infinity, so this has to run before the package is written;
    // each returned line becomes a warning, not a failure.
    for (const std::string& line : replace_non_finite_gui_fields(package->app)) print_line("Warning: {}", line);
    if (auto written = write_app_package_file(output, *package); !written) return written;
    print_line("✔ App package saved to {}", quoted_name(output));
    return {};
}

void apply_app_package_hardware(CliSession& session, const GuiAppPackage& package) {
    // Without a channel the session keeps the settings it already has.
    if (package.hardware_channels.empty()) return;
    const HardwareChannelConfig& input = package.hardware_channels.front();
    session.hardware_type = input.hardware_type;
    session.protocol = input.protocol;
    session.bitrate = input.baudrate;
    session.data_baudrate = input.data_baudrate;
    session.channel = input.physical_channel;
    session.usb_serial_baudrate = input.serial_baudrate;
    session.usb_timeout_ms = input.timeout_ms;
    // `device` means a serial port or a SocketCAN interface depending on the hardware type, so it
    // is copied only to the field that fits; for other types both fields keep their values.
    if (input.hardware_type == HardwareType::UsbCom) session.port = input.device;
    if (input.hardware_type == HardwareType::SocketCan) session.socketcan_interface = input.device;
}

std::expected<GuiAppWorkspaceState, std::string> read_app_document_file(const std::string& path) {
    auto text = platform::read_file_bytes(path);
    if (!text) return std::unexpected(text.error());
    GuiAppWorkspaceState document;
    if (is_app_package_path(path)) {
        auto package = GuiAppPackage::from_json_text(*text);
        if (!package) return std::unexpected(package.error());
        document = apply_app_package(std::move(*package));
    } else {
        auto project = read_project(*text);
        if (!project) return std::unexpected(project.error());
        document = project_document(*project);
    }
    // Stands after both branches because each assigns the whole document, which would overwrite a
    // state set earlier.
    await_gui_hardware_consent(document);
    return document;
}

std::expected<void, std::string> run_app_headless(CliSession& session, GuiAppWorkspaceState& document,
                                                  const AppRunOptions& options) {
    print_line("Narvo Core Runner: {}", document.title);
    print_line("Loaded {} widgets, {} blocks, {} links.", document.widgets.size(), document.blocks.size(),
               document.connections.size());
    // Starts out as success, so a run with neither trigger goes on to the watch or export below.
    std::expected<void, std::string> fired;
    if (options.fire_start) fired = fire_headless(session, document, GuiAppStartTrigger{});
    // The click is fired only if the start trigger went through, on the document as that trigger
    // left it.
    if (fired && options.click_widget) fired = fire_headless(session, document, GuiWidgetClickTrigger{*options.click_widget});
    // A chain may have started the measurement before a later effect failed, so it is stopped
    // before the error is returned.
    if (!fired) {
        if (session.running) cli_stop_measurement(session);
        return fired;
    }
    if (session.running) {
        // The result is kept rather than returned at once, so that the measurement is stopped
        // whether or not the watch succeeded. The output path goes along here; the export below
        // serves only runs without a measurement.
        auto watched = cli_watch_frames(session, options.duration_ms, std::nullopt, options.output, false, WatchEnd::EndCapture);
        cli_stop_measurement(session);
        return watched;
    }
    if (options.output) {
        if (auto exported = export_frames_to_file(*options.output, session.frames); !exported) return exported;
        print_line("Exported {} frames to {}", session.frames.size(), quoted_name(*options.output));
    }
    return {};
}

}  // namespace narvo
