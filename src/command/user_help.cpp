/*
 * Holds the command reference as one text constant and cuts a named section out of it. Control
 * runs from user_help_text into reference_section, which finds the section by a pair of HTML
 * comment markers and returns a trimmed copy. The title above the start marker and the reply
 * conventions below the end marker therefore stay out of the help text. Nothing is cached, so each
 * call searches the constant again and there is no shared state to guard.
 */
#include "command/user_help.hpp"

#include <fmt/format.h>

#include "base/text_trim.hpp"

namespace narvo {
namespace {

// This is fixed text, so a command or option that changes has to be changed here by hand. The two
// USER_HELP markers must keep their exact spelling and spacing, because reference_section compares
// them character by character; a damaged one makes the whole reference, reply conventions
// included, appear as help. The raw string ends at the first closing parenthesis directly followed
// by a double quote, so the text must not contain that pair.
constexpr std::string_view kCommandReference = R"(# Narvo Assistant Commands

<!-- USER_HELP_START -->
Use `@` at the start of a line to run a local Narvo command.

Most users can start with these:

@help
@log_summary
@log.ids bus=1 limit=30
@log.frames bus=1 id=0x208 from=900s to=940s dir=rx limit=50 redact=true order=first
@log.go=10.1
@dbc.coverage limit=30
@signal.stats q=Temp limit=50
@signal.latest q=bms0_stsAliveCnt bus=1
@signal.threshold q=MotorCurrent op=>= value=120 limit=50
@health limit=12

## Terms

- `Bus`: Narvo's project-level CAN network number. Logs, DBC mapping, graphs, filters, and TX use this value.
- `HW Ch`: The physical adapter or driver channel selected for a hardware input.
- `Alias`: A display name for a Bus.
- Use `bus=` in new commands. `ch=` is accepted only for legacy compatibility.

## Log Commands

@log_summary
Summarize the loaded log, including RX/TX/error counts, time range, buses, and unique IDs.

@log.ids bus=1 dir=rx limit=30
List CAN IDs seen in the loaded log, sorted by frame count. Add `id=0x123` to check one ID.

@log.frames bus=1 id=0x208 from=900s to=940s dir=rx limit=50 redact=true order=first
Show matching frames in timestamp order. Use this when you need first, latest, or time-windowed frames.

@log.go=10.1
Move Log Monitor to the nearest frame in the requested time range. `10.1` means 10.1s to before 10.2s.

@health limit=12
Show per-ID health hints such as count, max gap, DLCs, direction, and errors.

## DBC And Signal Commands

@dbc_summary
Summarize loaded DBC files, message count, and signal count.

@dbc.coverage limit=30
Compare logged IDs with loaded DBC IDs and show missing coverage.

@dbc.messages bus=1 q=BMS limit=50
Search loaded DBC messages.

@dbc.signals bus=1 msg=BMS0_msrTemp q=Temp limit=80
Search signals by Bus, message, and text.

@signal.stats q=Temp limit=50
Show decoded signal min, max, and range statistics.

@signal.latest q=bms0_stsAliveCnt bus=1
Decode matching DBC signals and return their final recorded sample, timestamp, unit, and value-table label.

@signal.transitions q=WarningLevel start=0s end=120s limit=20
Decode a signal through the loaded log and list each value change with its timestamp. Value-table labels such as `Normal` and `Warning` are included when the DBC defines them.

@signal.threshold q=MotorCurrent op=>= value=120 start=0s end=120s limit=50
Decode one signal through the loaded log and calculate every interval and the total duration satisfying `>`, `>=`, `<`, or `<=`. Narvo's own analysis engine calculates the intervals and durations; do not infer a duration from `signal.stats`.

@signal.selected
Show currently selected graph signals and available stats.

@signal.tree q=Temp logged=true limit=100
List DBC messages and signal names. Use `logged=true` during discovery to focus on messages that actually occur in the loaded log.

## App And Project Commands

@ping
Check whether the local command layer is reachable.

@app_health
Show app state such as logging status, frame count, DBC count, and error count.

@project
Show the current project path, hardware, protocol, frame count, DBC count, and selected signal count.

@list_cmd
List available local commands.

## File And Control Commands

@log.load path="/home/user/logs/drive.nrvlog"
Load a log file or `.nrvlog` folder.

@dbc.load bus=1 path="/home/user/dbc/vehicle.dbc"
Load a DBC file for a Bus.

@project.load path="/home/user/projects/demo.nrvfg"
Load an Narvo project.

@project.save path="/home/user/projects/demo.nrvfg"
Save the current Narvo project.

@log.export path="/home/user/exports/drive.asc" format=asc
Export the current log. Supported formats are `asc` and `blf`.

@tx.send bus=1 id=0x123 data=01,02,03
Transmit one CAN frame.

@app.start
Start measurement.

@app.stop
Stop measurement.

## Options

- `bus`: Narvo project Bus number.
- `id`: CAN ID in hex or decimal.
- `from`, `to`: Log-frame time range in seconds by default. `ms` and `us` suffixes are also accepted.
- `start`, `end`: Signal-transition time range in seconds by default. `ms` and `us` suffixes are also accepted.
- `op`, `value`: Threshold comparison and numeric value for `signal.threshold`.
- `dir`: `rx` or `tx`.
- `q`: Text search.
- `msg`: Message name or message ID search.
- `limit`: Maximum rows to return.
- `redact`: `true` or `false`.

## Navigation Links

When Narvo gives a clickable timestamp, it may look like this:

[Go to 10.123s](narvo://log.go/10.123)

Clicking the link moves Log Monitor to that timestamp.
<!-- USER_HELP_END -->

## Reply Conventions

Tool results arrive as `[tool_result]` blocks and refusals as `[tool_error]` blocks, one block per command line.
Requests that change files, frames on the bus or the measurement are carried out only for commands a user typed.
)";

}  // namespace

// Works by plain substring search, not by parsing HTML. With duplicate markers the first start
// marker and the first end marker after it win, and an empty section gives an empty string rather
// than the whole reference.
std::string reference_section(std::string_view reference, std::string_view section_name) {
    const std::string start = fmt::format("<!-- {}_START -->", section_name);
    const std::string end = fmt::format("<!-- {}_END -->", section_name);
    const std::size_t begin = reference.find(start);
    if (begin != std::string_view::npos) {
        // The body starts after the marker itself: in kCommandReference the start marker is at
        // offset 28 and is 24 characters long, so the body begins at 52.
        const std::size_t body = begin + start.size();
        // Searching from the body on ignores an end marker that stands before the start marker,
        // which keeps the unsigned length in the substr below from wrapping around.
        const std::size_t finish = reference.find(end, body);
        // The copy into a std::string lets the result outlive the text behind the view passed in.
        if (finish != std::string_view::npos) return std::string(trim_unicode(reference.substr(body, finish - body)));
    }
    return std::string(trim_unicode(reference));
}

std::string user_help_text() { return reference_section(kCommandReference, "USER_HELP"); }

}  // namespace narvo
