/*
 * Turns the word and arguments of an "@" line into a typed command, or into a refusal with a hint.
 * kTable joins each command name to its aliases, accepted options, access, list place and check
 * function, and the lookups at the end all read that one table. A caller finds the entry by name,
 * compares the line's options with the entry's, and then calls check_line, which reads the
 * arguments and returns a line:: or cmd:: value. The check functions do not look for unknown
 * options themselves, so that comparison has to come first. Nothing here runs a command or keeps
 * state between calls.
 */
#include "command/table.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "command/number_read.hpp"
#include "command/option_readings.hpp"

namespace narvo {
namespace {

// C++ has no zero-length arrays, so this one element exists just to give kEmpty an address; it is
// never part of that span.
constexpr std::string_view kNone[1] = {""};
constexpr std::string_view kHelpAliases[] = {"manual"};
constexpr std::string_view kListAliases[] = {"commands", "list_commands"};
constexpr std::string_view kAppHealthAliases[] = {"app.health"};
constexpr std::string_view kLogSummaryAliases[] = {"log.summary"};
constexpr std::string_view kDbcSummaryAliases[] = {"dbc.summary"};
constexpr std::string_view kIdsAliases[] = {"ids"};
// A key that a check function reads must also stand in its options array, because check_line
// expects a line whose options the entry has already accepted.
constexpr std::string_view kIdsOptions[] = {"bus", "ch", "id", "dir", "limit", "q"};
constexpr std::string_view kFramesAliases[] = {"frames"};
constexpr std::string_view kFramesOptions[] = {"bus", "ch",  "id",    "from",   "start", "to",
                                               "end", "dir", "limit", "redact", "order", "q"};
constexpr std::string_view kGoAliases[] = {"goto"};
constexpr std::string_view kGoOptions[] = {"time"};
constexpr std::string_view kCoverageAliases[] = {"coverage"};
// Shared by dbc.coverage and health, so a key added here is accepted by both.
constexpr std::string_view kLimitOption[] = {"limit"};
constexpr std::string_view kMessagesAliases[] = {"messages"};
constexpr std::string_view kMessagesOptions[] = {"bus", "ch", "q", "limit"};
constexpr std::string_view kSignalsAliases[] = {"signals"};
constexpr std::string_view kSignalsOptions[] = {"bus", "ch", "msg", "q", "limit"};
constexpr std::string_view kStatsAliases[] = {"stats"};
constexpr std::string_view kStatsOptions[] = {"q", "limit"};
constexpr std::string_view kLatestAliases[] = {"latest"};
// Serves signal.latest and signal.transitions alike, as both build their filter with
// signal_filter; a key meant for one of them needs an array of its own.
constexpr std::string_view kLatestOptions[] = {"bus", "ch", "id", "msg", "q", "signal", "start", "end", "limit"};
constexpr std::string_view kTransitionsAliases[] = {"transitions", "signal.changes"};
constexpr std::string_view kThresholdAliases[] = {"threshold"};
constexpr std::string_view kThresholdOptions[] = {"bus", "ch",    "id",              "msg",   "q",   "signal",
                                                  "op",  "value", "state_condition", "start", "end", "limit"};
constexpr std::string_view kSelectedAliases[] = {"selected"};
constexpr std::string_view kTreeAliases[] = {"tree"};
constexpr std::string_view kTreeOptions[] = {"q", "query", "logged", "limit"};
constexpr std::string_view kLogLoadAliases[] = {"load_log"};
// Shared by log.load, project.load and project.save.
constexpr std::string_view kPathOption[] = {"path"};
constexpr std::string_view kDbcLoadAliases[] = {"load_dbc"};
constexpr std::string_view kDbcLoadOptions[] = {"path", "bus", "ch"};
constexpr std::string_view kProjectLoadAliases[] = {"load_project"};
constexpr std::string_view kProjectSaveAliases[] = {"save_project"};
constexpr std::string_view kExportAliases[] = {"export"};
constexpr std::string_view kExportOptions[] = {"path", "format"};
constexpr std::string_view kSendAliases[] = {"send"};
constexpr std::string_view kSendOptions[] = {"bus", "ch", "id", "data"};
constexpr std::string_view kStartAliases[] = {"start"};
constexpr std::string_view kStopAliases[] = {"stop"};

// A span of length 0 for entries without aliases or options; loops and searches over it end at
// once.
constexpr std::span<const std::string_view> kEmpty{kNone, 0};

constexpr std::string_view kSendExample = "example: @tx.send bus=1 id=0x123 data=01,02,03";
constexpr std::size_t kMaxPayloadBytes = 64;
// The largest 29-bit value, which is the top of the extended CAN identifier range.
constexpr std::uint32_t kMaxCanId = 0x1FFFFFFF;

// The message is owned by the refusal, but the hint is only a view, so callers must pass text that
// outlives the result. The calls below pass string literals or kSendExample.
std::unexpected<LineRefusal> refuse(std::string message, std::string_view hint) {
    return std::unexpected(LineRefusal{std::move(message), hint});
}

// log.frames reads q as "0x" hexadecimal or plain decimal only.
std::optional<std::uint32_t> reduced_id(const ParsedCommand& parsed) {
    const auto q = parsed.text("q");
    if (!q) return std::nullopt;
    const std::string_view trimmed = trim_unicode(*q);
    // The prefix is cut off before the digits are read. So q=0x12 gives 18 and q=12 gives 12,
    // whereas can_id, which log.ids uses for q, would also take a bare 1A as hexadecimal 26.
    if (trimmed.starts_with("0x") || trimmed.starts_with("0X")) return read_u32_digits(trimmed.substr(2), 16);
    return read_u32_digits(trimmed, 10);
}

// Gives the time under `key`, and tries `fallback` when that key is missing or its value cannot be
// read. An unreadable "from" therefore does not hide a good "start"; with neither, the bound stays
// open.
std::optional<std::uint64_t> first_time(const ParsedCommand& parsed, std::string_view key, std::string_view fallback) {
    if (auto time = parsed.time_us(key)) return time;
    return parsed.time_us(fallback);
}

LineCheck help(const ParsedCommand&, const CommandSettings&) { return line::Help{}; }

LineCheck ping(const ParsedCommand&, const CommandSettings&) { return cmd::Ping{}; }

LineCheck list_cmd(const ParsedCommand&, const CommandSettings&) { return cmd::ListCmd{}; }

LineCheck app_health(const ParsedCommand&, const CommandSettings&) { return cmd::AppHealth{}; }

LineCheck log_summary(const ParsedCommand&, const CommandSettings&) { return cmd::LogSummary{}; }

LineCheck dbc_summary(const ParsedCommand&, const CommandSettings&) { return cmd::DbcSummary{}; }

LineCheck project(const ParsedCommand&, const CommandSettings&) { return line::Project{}; }

LineCheck log_ids(const ParsedCommand& parsed, const CommandSettings&) {
    auto id = parsed.can_id("id");
    // "q" is a second chance for the identifier: it is read when "id" is missing and also when
    // "id" is not a number.
    if (!id) id = parsed.can_id("q");
    return cmd::LogIds{bus_reading(parsed), id, clamped_limit(parsed, 30, 200), direction_of(parsed)};
}

LineCheck log_frames(const ParsedCommand& parsed, const CommandSettings& settings) {
    auto id = parsed.can_id("id");
    if (!id) id = reduced_id(parsed);
    // The value is lower-cased inside the optional and compared with an engaged "last". order=LAST
    // gives true, while a missing order stays empty and compares unequal, giving false.
    const bool order_last = parsed.text("order").transform([](const std::string& v) { return ascii_lower(v); }) ==
                            std::optional<std::string>("last");
    // Redaction is the OR of the setting and the line's flag. A line can add redaction with
    // redact=1, but redact=0 cannot lift it when the settings ask for it.
    return cmd::LogFrames{first_time(parsed, "from", "start"),
                          first_time(parsed, "to", "end"),
                          bus_reading(parsed),
                          id,
                          clamped_limit(parsed, 50, 500),
                          settings.redact_frame_data || parsed.flag("redact").value_or(false),
                          order_last,
                          direction_of(parsed)};
}

LineCheck log_go(const ParsedCommand& parsed, const CommandSettings&) {
    const auto time = parsed.text("time");
    if (!time) return refuse("missing time prefix", "example: @log.go=10.1");
    // The prefix names a window, not an instant: 10.1 covers 10100000 up to but not including
    // 10200000 microseconds, so a frame at 10.15 s falls inside it.
    const auto window = parse_time_seconds(*time);
    if (!window) return refuse("invalid time prefix", "use 0 to 6 decimal places, for example @log.go=10.1");
    // The text as typed travels with the window, so the answer can quote the requested prefix
    // unchanged.
    return cmd::LogGo{*time, window->first, window->second};
}

LineCheck dbc_coverage(const ParsedCommand& parsed, const CommandSettings&) {
    return cmd::DbcCoverage{clamped_limit(parsed, 30, 200)};
}

LineCheck dbc_messages(const ParsedCommand& parsed, const CommandSettings&) {
    return cmd::DbcMessages{parsed.text("q"), bus_reading(parsed), clamped_limit(parsed, 50, 500)};
}

LineCheck dbc_signals(const ParsedCommand& parsed, const CommandSettings&) {
    return cmd::DbcSignals{parsed.text("msg"), parsed.text("q"), bus_reading(parsed), clamped_limit(parsed, 80, 800)};
}

LineCheck signal_stats(const ParsedCommand& parsed, const CommandSettings&) {
    return cmd::SignalStats{parsed.text("q"), clamped_limit(parsed, 50, 500)};
}

LineCheck signal_latest(const ParsedCommand& parsed, const CommandSettings&) {
    return cmd::SignalLatest{signal_filter(parsed), clamped_limit(parsed, 20, 200)};
}

LineCheck signal_transitions(const ParsedCommand& parsed, const CommandSettings&) {
    return cmd::SignalTransitions{signal_filter(parsed), clamped_limit(parsed, 20, 200)};
}

// The op is checked before the value.
LineCheck signal_threshold(const ParsedCommand& parsed, const CommandSettings&) {
    // A missing op and one that parse_threshold_op does not know both end as an empty optional, so
    // a single refusal covers the two cases.
    const std::optional<ThresholdOp> op = parsed.text("op").and_then(parse_threshold_op);
    if (!op) return refuse("missing or invalid op", "use op=>=, op=>, op=<=, op=<, op===, or op=!=");
    const std::optional<double> value = parsed.value_f64();
    if (!value) return refuse("missing or invalid value", "use a numeric value, for example value=390");
    return cmd::SignalThreshold{signal_filter(parsed), *value, clamped_limit(parsed, 50, 500), *op};
}

LineCheck signal_selected(const ParsedCommand&, const CommandSettings&) { return cmd::SignalSelected{}; }

LineCheck health(const ParsedCommand& parsed, const CommandSettings&) {
    return cmd::Health{clamped_limit(parsed, 12, 100)};
}

LineCheck signal_tree(const ParsedCommand& parsed, const CommandSettings&) {
    auto query = parsed.text("q");
    // "query" is a longer spelling of "q" and is read only when "q" is absent.
    if (!query) query = parsed.text("query");
    return cmd::SignalTree{query, clamped_limit(parsed, 100, 1000), parsed.flag("logged").value_or(false)};
}

// A missing path is not refused here; the command is typed all the same, and whoever carries it
// out has to deal with that case. dbc_load, project_load and log_export do likewise.
LineCheck log_load(const ParsedCommand& parsed, const CommandSettings&) {
    return cmd::LogLoad{parsed.text("path").value_or("")};
}

LineCheck dbc_load(const ParsedCommand& parsed, const CommandSettings&) {
    // A bus that is missing or unreadable becomes 1 here, unlike in tx_send, which refuses a
    // written bus it cannot read.
    return cmd::DbcLoad{parsed.text("path").value_or(""), bus_reading(parsed).value_or(1)};
}

LineCheck project_load(const ParsedCommand& parsed, const CommandSettings&) {
    return cmd::ProjectLoad{parsed.text("path").value_or("")};
}

LineCheck project_save(const ParsedCommand& parsed, const CommandSettings& settings) {
    auto path = parsed.text("path");
    // Without a path argument the save falls back to the project path held in the settings.
    if (!path) path = settings.project_path;
    return cmd::ProjectSave{path};
}

LineCheck log_export(const ParsedCommand& parsed, const CommandSettings&) {
    // The format stays optional, so the executor can tell an omitted format from a written one.
    return cmd::LogExport{parsed.text("path").value_or(""), parsed.text("format")};
}

// The identifier first, then a bus that is written (as "bus", else "ch") but
// is not a number from 1, then the payload.
LineCheck tx_send(const ParsedCommand& parsed, const CommandSettings&) {
    const auto id = parsed.can_id("id");
    if (!id) return refuse("missing or invalid id", kSendExample);
    // can_id accepts the full 32-bit range, so the CAN limit needs its own test: 0x1FFFFFFF passes
    // and 0x20000000 is refused.
    if (*id > kMaxCanId) return refuse(fmt::format("CAN id 0x{:X} is above 0x1FFFFFFF", *id), kSendExample);
    const std::optional<std::int32_t> bus = bus_reading(parsed);
    // bus_reading yields nothing both for an absent bus and for one that is not a number. The raw
    // text is fetched to tell them apart: bus=abc and bus=0 are refused, while a line with no bus
    // goes on.
    const auto bus_text = parsed.text("bus") ? parsed.text("bus") : parsed.text("ch");
    if (bus_text && (!bus || *bus < 1)) return refuse(fmt::format("invalid bus: {}", *bus_text), kSendExample);
    const auto data = parsed.text("data");
    if (!data) return refuse("missing or invalid data", kSendExample);
    auto bytes = parse_data_bytes(*data);
    if (!bytes) return refuse("invalid data: " + bytes.error(), kSendExample);
    // Exactly 64 bytes still pass; 65 are refused.
    if (bytes->size() > kMaxPayloadBytes) return refuse("CAN data cannot exceed 64 bytes.", kSendExample);
    // The default bus 1 can apply only when neither "bus" nor "ch" was written, because the test
    // above has refused a written bus without a usable number.
    return cmd::TxSend{std::move(*bytes), bus.value_or(1), *id};
}

LineCheck app_start(const ParsedCommand&, const CommandSettings&) { return cmd::AppStart{}; }

LineCheck app_stop(const ParsedCommand&, const CommandSettings&) { return cmd::AppStop{}; }

constexpr auto kReadOnly = CommandAccess::ReadOnly;
constexpr auto kChanges = CommandAccess::ChangesState;
// An empty place, which makes listed_command_names pass over the entry.
constexpr std::optional<std::uint8_t> kUnlisted;

// Row order matters twice: find_command_spec returns the first match, so a name or alias used in
// two rows would reach only the earlier one, and available_commands_hint prints in this order.
// List places are independent of it and must stay unique; dbc_summary stands before log.ids yet
// has place 8 against 5. The access column decides what is_read_only_command allows, so a command
// that changes state must carry kChanges.
const CommandSpec kTable[] = {
    {"help", kHelpAliases, kEmpty, kReadOnly, kUnlisted, help},
    {"ping", kEmpty, kEmpty, kReadOnly, 1, ping},
    {"list_cmd", kListAliases, kEmpty, kReadOnly, 2, list_cmd},
    {"app_health", kAppHealthAliases, kEmpty, kReadOnly, 3, app_health},
    {"log_summary", kLogSummaryAliases, kEmpty, kReadOnly, 4, log_summary},
    {"dbc_summary", kDbcSummaryAliases, kEmpty, kReadOnly, 8, dbc_summary},
    {"project", kEmpty, kEmpty, kReadOnly, kUnlisted, project},
    {"log.ids", kIdsAliases, kIdsOptions, kReadOnly, 5, log_ids},
    {"log.frames", kFramesAliases, kFramesOptions, kReadOnly, 6, log_frames},
    {"log.go", kGoAliases, kGoOptions, kReadOnly, 7, log_go},
    {"dbc.coverage", kCoverageAliases, kLimitOption, kReadOnly, 9, dbc_coverage},
    {"dbc.messages", kMessagesAliases, kMessagesOptions, kReadOnly, 10, dbc_messages},
    {"dbc.signals", kSignalsAliases, kSignalsOptions, kReadOnly, 11, dbc_signals},
    {"signal.stats", kStatsAliases, kStatsOptions, kReadOnly, 12, signal_stats},
    {"signal.latest", kLatestAliases, kLatestOptions, kReadOnly, 13, signal_latest},
    {"signal.transitions", kTransitionsAliases, kLatestOptions, kReadOnly, 14, signal_transitions},
    {"signal.threshold", kThresholdAliases, kThresholdOptions, kReadOnly, 15, signal_threshold},
    {"signal.selected", kSelectedAliases, kEmpty, kReadOnly, 16, signal_selected},
    {"health", kEmpty, kLimitOption, kReadOnly, 17, health},
    {"signal.tree", kTreeAliases, kTreeOptions, kReadOnly, 18, signal_tree},
    {"log.load", kLogLoadAliases, kPathOption, kChanges, 19, log_load},
    {"dbc.load", kDbcLoadAliases, kDbcLoadOptions, kChanges, 20, dbc_load},
    {"project.load", kProjectLoadAliases, kPathOption, kChanges, 21, project_load},
    {"project.save", kProjectSaveAliases, kPathOption, kChanges, 22, project_save},
    {"log.export", kExportAliases, kExportOptions, kChanges, 23, log_export},
    {"tx.send", kSendAliases, kSendOptions, kChanges, kUnlisted, tx_send},
    {"app.start", kStartAliases, kEmpty, kChanges, kUnlisted, app_start},
    {"app.stop", kStopAliases, kEmpty, kChanges, kUnlisted, app_stop},
};

}  // namespace

// The span views a table with static storage, so it stays valid for the whole run.
std::span<const CommandSpec> command_table() { return kTable; }

// Scans the rows, testing the name and then the aliases, so "goto" yields the log.go entry. The
// match is case-sensitive; ParsedCommand::name fits because it is already lower-cased. The result
// is a copy whose views still point at the constants above.
std::optional<CommandSpec> find_command_spec(std::string_view name) {
    for (const CommandSpec& spec : kTable) {
        if (spec.name == name) return spec;
        if (std::find(spec.aliases.begin(), spec.aliases.end(), name) != spec.aliases.end()) return spec;
    }
    return std::nullopt;
}

bool is_read_only_command(std::string_view name) {
    const std::optional<CommandSpec> spec = find_command_spec(name);
    // An unknown name counts as not read-only, so a caller that gates on this answer turns it
    // down.
    return spec && spec->access == CommandAccess::ReadOnly;
}

std::vector<std::string_view> listed_command_names() {
    std::vector<const CommandSpec*> listed;
    for (const CommandSpec& spec : kTable) {
        if (spec.list_place) listed.push_back(&spec);
    }
    // Only entries with a place were collected, so the optionals compare by number. Sorting
    // pointers leaves the table itself untouched. std::sort is not stable, so two equal places
    // would come out in no fixed order.
    std::sort(listed.begin(), listed.end(), [](const CommandSpec* a, const CommandSpec* b) { return a->list_place < b->list_place; });
    std::vector<std::string_view> names;
    for (const CommandSpec* spec : listed) names.push_back(spec->name);
    return names;
}

std::string available_commands_hint() {
    std::string text = "available commands: ";
    for (const CommandSpec& spec : kTable) {
        // help is skipped in the loop and appended after it, which puts it last and ends the list
        // without a stray comma: "..., signal.tree, help".
        if (spec.access == CommandAccess::ReadOnly && spec.name != "help") text += fmt::format("{}, ", spec.name);
    }
    return text + "help";
}

}  // namespace narvo
