#include "command/local_command.hpp"

#include <algorithm>

#include "base/text_trim.hpp"
#include "command/number_read.hpp"

namespace narvo {
namespace {

std::optional<std::int32_t> bus_reading(const ParsedCommand& parsed) {
    if (auto bus = parsed.int_value("bus")) return bus;
    return parsed.int_value("ch");
}

std::uint64_t clamped_limit(const ParsedCommand& parsed, std::uint64_t fallback, std::uint64_t maximum) {
    return std::min(parsed.limit(fallback), maximum);
}

std::optional<FrameDirection> direction_of(const ParsedCommand& parsed) {
    const auto dir = parsed.text("dir");
    if (!dir) return std::nullopt;
    const std::string lowered = ascii_lower(*dir);
    if (lowered == "rx") return FrameDirection::Rx;
    if (lowered == "tx") return FrameDirection::Tx;
    return std::nullopt;
}

// log.frames reads q as "0x" hexadecimal or plain decimal only.
std::optional<std::uint32_t> reduced_id(const ParsedCommand& parsed) {
    const auto q = parsed.text("q");
    if (!q) return std::nullopt;
    const std::string_view trimmed = trim_unicode(*q);
    if (trimmed.starts_with("0x") || trimmed.starts_with("0X")) return read_u32_digits(trimmed.substr(2), 16);
    return read_u32_digits(trimmed, 10);
}

std::optional<std::uint64_t> first_time(const ParsedCommand& parsed, std::string_view key, std::string_view fallback) {
    if (auto time = parsed.time_us(key)) return time;
    return parsed.time_us(fallback);
}

cmd::SignalFilter signal_filter(const ParsedCommand& parsed) {
    cmd::SignalFilter filter;
    filter.start_us = parsed.time_us("start");
    filter.end_us = parsed.time_us("end");
    filter.message = parsed.text("msg");
    filter.query = parsed.text("q");
    if (!filter.query) filter.query = parsed.text("signal");
    filter.bus = bus_reading(parsed);
    filter.id = parsed.can_id("id");
    return filter;
}

}  // namespace

std::optional<ThresholdOp> parse_threshold_op(std::string_view text) {
    const std::string op = ascii_lower(trim_unicode(text));
    if (op == ">=" || op == "ge" || op == "gte") return ThresholdOp::Ge;
    if (op == ">" || op == "gt") return ThresholdOp::Gt;
    if (op == "<=" || op == "le" || op == "lte") return ThresholdOp::Le;
    if (op == "<" || op == "lt") return ThresholdOp::Lt;
    if (op == "==" || op == "=" || op == "eq") return ThresholdOp::Eq;
    if (op == "!=" || op == "ne" || op == "neq") return ThresholdOp::Ne;
    return std::nullopt;
}

std::string_view threshold_op_text(ThresholdOp op) {
    switch (op) {
        case ThresholdOp::Ge: return ">=";
        case ThresholdOp::Gt: return ">";
        case ThresholdOp::Le: return "<=";
        case ThresholdOp::Lt: return "<";
        case ThresholdOp::Eq: return "==";
        case ThresholdOp::Ne: return "!=";
    }
    return "==";
}

LocalCommand build_local_command(std::string_view name, const ParsedCommand& parsed, const CommandSettings& settings) {
    if (name == "ping") return cmd::Ping{};
    if (name == "list_cmd") return cmd::ListCmd{};
    if (name == "app_health") return cmd::AppHealth{};
    if (name == "log_summary") return cmd::LogSummary{};
    if (name == "log.ids") {
        auto id = parsed.can_id("id");
        if (!id) id = parsed.can_id("q");
        return cmd::LogIds{bus_reading(parsed), id, clamped_limit(parsed, 30, 200), direction_of(parsed)};
    }
    if (name == "log.frames") {
        auto id = parsed.can_id("id");
        if (!id) id = reduced_id(parsed);
        const bool order_last = parsed.text("order").transform([](const std::string& v) { return ascii_lower(v); }) ==
                                std::optional<std::string>("last");
        return cmd::LogFrames{first_time(parsed, "from", "start"),
                              first_time(parsed, "to", "end"),
                              bus_reading(parsed),
                              id,
                              clamped_limit(parsed, 50, 500),
                              settings.redact_frame_data || parsed.flag("redact").value_or(false),
                              order_last,
                              direction_of(parsed)};
    }
    if (name == "log.go") {
        const std::string prefix = parsed.text("time").value_or("");
        const auto window = parse_time_seconds(prefix).value_or(std::pair<std::uint64_t, std::uint64_t>{0, 0});
        return cmd::LogGo{prefix, window.first, window.second};
    }
    if (name == "dbc_summary") return cmd::DbcSummary{};
    if (name == "dbc.coverage") return cmd::DbcCoverage{clamped_limit(parsed, 30, 200)};
    if (name == "dbc.messages") return cmd::DbcMessages{parsed.text("q"), bus_reading(parsed), clamped_limit(parsed, 50, 500)};
    if (name == "dbc.signals") {
        return cmd::DbcSignals{parsed.text("msg"), parsed.text("q"), bus_reading(parsed), clamped_limit(parsed, 80, 800)};
    }
    if (name == "signal.stats") return cmd::SignalStats{parsed.text("q"), clamped_limit(parsed, 50, 500)};
    if (name == "signal.latest") return cmd::SignalLatest{signal_filter(parsed), clamped_limit(parsed, 20, 200)};
    if (name == "signal.transitions") return cmd::SignalTransitions{signal_filter(parsed), clamped_limit(parsed, 20, 200)};
    if (name == "signal.threshold") {
        return cmd::SignalThreshold{signal_filter(parsed), parsed.value_f64().value_or(0.0), clamped_limit(parsed, 50, 500),
                                    parse_threshold_op(parsed.text("op").value_or("")).value_or(ThresholdOp::Ge)};
    }
    if (name == "signal.tree") {
        auto query = parsed.text("q");
        if (!query) query = parsed.text("query");
        return cmd::SignalTree{query, clamped_limit(parsed, 100, 1000), parsed.flag("logged").value_or(false)};
    }
    if (name == "signal.selected") return cmd::SignalSelected{};
    if (name == "health") return cmd::Health{clamped_limit(parsed, 12, 100)};
    if (name == "log.load") return cmd::LogLoad{parsed.text("path").value_or("")};
    if (name == "dbc.load") return cmd::DbcLoad{parsed.text("path").value_or(""), bus_reading(parsed).value_or(1)};
    if (name == "project.load") return cmd::ProjectLoad{parsed.text("path").value_or("")};
    if (name == "project.save") {
        auto path = parsed.text("path");
        if (!path) path = settings.project_path;
        return cmd::ProjectSave{path};
    }
    if (name == "log.export") return cmd::LogExport{parsed.text("path").value_or(""), parsed.text("format")};
    if (name == "tx.send") {
        auto data = parse_data_bytes(parsed.text("data").value_or(""));
        return cmd::TxSend{data.value_or(std::vector<std::uint8_t>{}), bus_reading(parsed).value_or(1),
                           parsed.can_id("id").value_or(0)};
    }
    if (name == "app.start") return cmd::AppStart{};
    return cmd::AppStop{};
}

}  // namespace narvo
