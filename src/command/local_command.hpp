#pragma once

// The typed form of a checked "@" line: one variant per command that the
// executor runs, with every option read, defaulted and clamped. The table's
// entry of each command types its line (command/table.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace narvo {

enum class FrameDirection : std::uint8_t { Tx, Rx };
enum class ThresholdOp : std::uint8_t { Ge, Gt, Le, Lt, Eq, Ne };

// ">=", "ge" and "gte" and so on; trimmed and ASCII-lower-cased first.
std::optional<ThresholdOp> parse_threshold_op(std::string_view text);
// ">=", ">", "<=", "<", "==" or "!=".
std::string_view threshold_op_text(ThresholdOp op);

namespace cmd {
struct Ping {};
struct ListCmd {};
struct AppHealth {};
struct LogSummary {};
struct LogIds {
    std::optional<std::int32_t> bus;
    std::optional<std::uint32_t> id;
    std::uint64_t limit = 30;
    std::optional<FrameDirection> direction;
};
struct LogFrames {
    std::optional<std::uint64_t> start_us;
    std::optional<std::uint64_t> end_us;
    std::optional<std::int32_t> bus;
    std::optional<std::uint32_t> id;
    std::uint64_t limit = 50;
    bool redact = false;
    bool order_last = false;
    std::optional<FrameDirection> direction;
};
struct LogGo {
    std::string time_prefix;
    std::uint64_t start_us = 0;
    std::uint64_t end_us = 0;
};
struct DbcSummary {};
struct DbcCoverage {
    std::uint64_t limit = 30;
};
struct DbcMessages {
    std::optional<std::string> query;
    std::optional<std::int32_t> bus;
    std::uint64_t limit = 50;
};
struct DbcSignals {
    std::optional<std::string> message;
    std::optional<std::string> query;
    std::optional<std::int32_t> bus;
    std::uint64_t limit = 80;
};
struct SignalStats {
    std::optional<std::string> query;
    std::uint64_t limit = 50;
};
// The filters shared by signal.latest, signal.transitions and signal.threshold.
struct SignalFilter {
    std::optional<std::uint64_t> start_us;
    std::optional<std::uint64_t> end_us;
    std::optional<std::string> message;
    std::optional<std::string> query;
    std::optional<std::int32_t> bus;
    std::optional<std::uint32_t> id;
};
struct SignalLatest {
    SignalFilter filter;
    std::uint64_t limit = 20;
};
struct SignalTransitions {
    SignalFilter filter;
    std::uint64_t limit = 20;
};
struct SignalThreshold {
    SignalFilter filter;
    double value = 0.0;
    std::uint64_t limit = 50;
    ThresholdOp op = ThresholdOp::Ge;
};
struct SignalTree {
    std::optional<std::string> query;
    std::uint64_t limit = 100;
    bool logged_only = false;
};
struct SignalSelected {};
struct Health {
    std::uint64_t limit = 12;
};
struct LogLoad {
    std::string path;
};
struct DbcLoad {
    std::string path;
    std::int32_t bus = 1;
};
struct ProjectLoad {
    std::string path;
};
struct ProjectSave {
    std::optional<std::string> path;
};
struct LogExport {
    std::string path;
    std::optional<std::string> format;  // absent: the path's extension decides when it is applied
};
struct TxSend {
    std::vector<std::uint8_t> data;
    std::int32_t bus = 1;
    std::uint32_t id = 0;
};
struct AppStart {};
struct AppStop {};
}  // namespace cmd

using LocalCommand =
    std::variant<cmd::Ping, cmd::ListCmd, cmd::AppHealth, cmd::LogSummary, cmd::LogIds, cmd::LogFrames, cmd::LogGo,
                 cmd::DbcSummary, cmd::DbcCoverage, cmd::DbcMessages, cmd::DbcSignals, cmd::SignalStats,
                 cmd::SignalLatest, cmd::SignalTransitions, cmd::SignalThreshold, cmd::SignalTree,
                 cmd::SignalSelected, cmd::Health, cmd::LogLoad, cmd::DbcLoad, cmd::ProjectLoad, cmd::ProjectSave,
                 cmd::LogExport, cmd::TxSend, cmd::AppStart, cmd::AppStop>;

// What typing a line reads of the window besides the line.
struct CommandSettings {
    bool redact_frame_data = false;                  // forces redacted frame rows
    std::optional<std::string> project_path;         // the default of project.save
};

}  // namespace narvo
