#include "command/table.hpp"

#include <algorithm>

namespace narvo {
namespace {

using Names = std::string_view[];

constexpr std::string_view kNone[1] = {""};
constexpr std::string_view kHelpAliases[] = {"manual"};
constexpr std::string_view kListAliases[] = {"commands", "list_commands"};
constexpr std::string_view kAppHealthAliases[] = {"app.health"};
constexpr std::string_view kLogSummaryAliases[] = {"log.summary"};
constexpr std::string_view kDbcSummaryAliases[] = {"dbc.summary"};
constexpr std::string_view kIdsAliases[] = {"ids"};
constexpr std::string_view kIdsOptions[] = {"bus", "ch", "id", "dir", "limit", "q"};
constexpr std::string_view kFramesAliases[] = {"frames"};
constexpr std::string_view kFramesOptions[] = {"bus", "ch",  "id",    "from",   "start", "to",
                                               "end", "dir", "limit", "redact", "order", "q"};
constexpr std::string_view kGoAliases[] = {"goto"};
constexpr std::string_view kGoOptions[] = {"time"};
constexpr std::string_view kCoverageAliases[] = {"coverage"};
constexpr std::string_view kLimitOption[] = {"limit"};
constexpr std::string_view kMessagesAliases[] = {"messages"};
constexpr std::string_view kMessagesOptions[] = {"bus", "ch", "q", "limit"};
constexpr std::string_view kSignalsAliases[] = {"signals"};
constexpr std::string_view kSignalsOptions[] = {"bus", "ch", "msg", "q", "limit"};
constexpr std::string_view kStatsAliases[] = {"stats"};
constexpr std::string_view kStatsOptions[] = {"q", "limit"};
constexpr std::string_view kLatestAliases[] = {"latest"};
constexpr std::string_view kLatestOptions[] = {"bus", "ch", "id", "msg", "q", "signal", "start", "end", "limit"};
constexpr std::string_view kTransitionsAliases[] = {"transitions", "signal.changes"};
constexpr std::string_view kThresholdAliases[] = {"threshold"};
constexpr std::string_view kThresholdOptions[] = {"bus", "ch",    "id",              "msg",   "q",   "signal",
                                                  "op",  "value", "state_condition", "start", "end", "limit"};
constexpr std::string_view kSelectedAliases[] = {"selected"};
constexpr std::string_view kTreeAliases[] = {"tree"};
constexpr std::string_view kTreeOptions[] = {"q", "query", "logged", "limit"};
constexpr std::string_view kLogLoadAliases[] = {"load_log"};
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

constexpr std::span<const std::string_view> kEmpty{kNone, 0};

const CommandSpec kTable[] = {
    {"help", kHelpAliases, kEmpty},
    {"ping", kEmpty, kEmpty},
    {"list_cmd", kListAliases, kEmpty},
    {"app_health", kAppHealthAliases, kEmpty},
    {"log_summary", kLogSummaryAliases, kEmpty},
    {"dbc_summary", kDbcSummaryAliases, kEmpty},
    {"project", kEmpty, kEmpty},
    {"log.ids", kIdsAliases, kIdsOptions},
    {"log.frames", kFramesAliases, kFramesOptions},
    {"log.go", kGoAliases, kGoOptions},
    {"dbc.coverage", kCoverageAliases, kLimitOption},
    {"dbc.messages", kMessagesAliases, kMessagesOptions},
    {"dbc.signals", kSignalsAliases, kSignalsOptions},
    {"signal.stats", kStatsAliases, kStatsOptions},
    {"signal.latest", kLatestAliases, kLatestOptions},
    {"signal.transitions", kTransitionsAliases, kLatestOptions},
    {"signal.threshold", kThresholdAliases, kThresholdOptions},
    {"signal.selected", kSelectedAliases, kEmpty},
    {"health", kEmpty, kLimitOption},
    {"signal.tree", kTreeAliases, kTreeOptions},
    {"log.load", kLogLoadAliases, kPathOption},
    {"dbc.load", kDbcLoadAliases, kDbcLoadOptions},
    {"project.load", kProjectLoadAliases, kPathOption},
    {"project.save", kProjectSaveAliases, kPathOption},
    {"log.export", kExportAliases, kExportOptions},
    {"tx.send", kSendAliases, kSendOptions},
    {"app.start", kStartAliases, kEmpty},
    {"app.stop", kStopAliases, kEmpty},
};

constexpr std::string_view kStateChanging[] = {"log.load",  "dbc.load", "project.load", "project.save",
                                               "log.export", "tx.send", "app.start",    "app.stop"};

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

std::optional<CommandSpec> find_command_spec(std::string_view name) {
    for (const CommandSpec& spec : kTable) {
        if (spec.name == name) return spec;
        if (std::find(spec.aliases.begin(), spec.aliases.end(), name) != spec.aliases.end()) return spec;
    }
    return std::nullopt;
}

bool is_read_only_command(std::string_view name) {
    const std::optional<CommandSpec> spec = find_command_spec(name);
    if (!spec) return false;
    return std::find(std::begin(kStateChanging), std::end(kStateChanging), spec->name) == std::end(kStateChanging);
}

}  // namespace narvo
