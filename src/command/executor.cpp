#include "command/executor.hpp"

#include <cmath>
#include <limits>

#include "base/text_trim.hpp"
#include "command/commands.hpp"
#include "command/number_read.hpp"
#include "command/syntax.hpp"

namespace narvo {

CommandOutcome execute_local_command(const CommandContext& context, const LocalCommand& command) {
    switch (command.index()) {
        case 0: return outcome::Ping{};
        case 1: return run_list_cmd();
        case 2: return run_app_health(context);
        case 3: return run_log_summary(context);
        case 4: return run_log_ids(context, std::get<cmd::LogIds>(command));
        case 5: return run_log_frames(context, std::get<cmd::LogFrames>(command));
        case 6: return run_log_go(context, std::get<cmd::LogGo>(command));
        case 7: return run_dbc_summary(context);
        case 8: return run_dbc_coverage(context, std::get<cmd::DbcCoverage>(command));
        case 9: return run_dbc_messages(context, std::get<cmd::DbcMessages>(command));
        case 10: return run_dbc_signals(context, std::get<cmd::DbcSignals>(command));
        case 11: return run_signal_stats(context, std::get<cmd::SignalStats>(command));
        case 12: return run_signal_latest(context, std::get<cmd::SignalLatest>(command));
        case 13: return run_signal_transitions(context, std::get<cmd::SignalTransitions>(command));
        case 14: return run_signal_threshold(context, std::get<cmd::SignalThreshold>(command));
        case 15: return run_signal_tree(context, std::get<cmd::SignalTree>(command));
        case 16: return run_signal_selected(context);
        case 17: return run_health(context, std::get<cmd::Health>(command));
        default: return run_request(command);
    }
}

std::optional<std::string> lookup_value_label(double value, double factor, double offset, std::string_view descriptions) {
    const double raw = std::round(factor != 0.0 ? (value - offset) / factor : value);
    for (std::string_view line : split_text_lines(descriptions)) {
        std::size_t separator = line.find('=');
        if (separator == std::string_view::npos) separator = line.find(':');
        if (separator == std::string_view::npos) continue;
        const std::optional<double> key = read_f64(trim_unicode(line.substr(0, separator)));
        if (!key || !(std::fabs(*key - raw) < std::numeric_limits<double>::epsilon())) continue;
        std::string_view label = trim_unicode(line.substr(separator + 1));
        while (label.starts_with('"')) label.remove_prefix(1);
        while (label.ends_with('"')) label.remove_suffix(1);
        label = trim_unicode(label);
        if (!label.empty()) return std::string(label);
    }
    return std::nullopt;
}

}  // namespace narvo
