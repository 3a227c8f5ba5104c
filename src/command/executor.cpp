/*
 * Turns a typed command into its outcome by dispatching on the variant's current alternative. The
 * branches hold no logic of their own: they pass the context, the command or both to the function
 * that does the work, and wrap what it returns in the common outcome type. Apart from that, a
 * lookup finds the label of a decoded value by turning it back into its raw number and searching
 * the description lines for that number.
 */
#include "command/executor.hpp"

#include <cmath>
#include <limits>

#include "base/text_trim.hpp"
#include "command/commands.hpp"
#include "command/number_read.hpp"
#include "command/syntax.hpp"

namespace narvo {

namespace {

// One branch per typed command.
struct Branches {
    // Borrowed, not copied: the visitor lives just for one visit, so the caller's context outlasts
    // it.
    const CommandContext& context;

    // Answered in place, as it needs neither data nor options.
    CommandOutcome operator()(const cmd::Ping&) const { return outcome::Ping{}; }
    CommandOutcome operator()(const cmd::ListCmd&) const { return run_list_cmd(); }
    CommandOutcome operator()(const cmd::AppHealth&) const { return run_app_health(context); }
    CommandOutcome operator()(const cmd::LogSummary&) const { return run_log_summary(context); }
    CommandOutcome operator()(const cmd::LogIds& command) const { return run_log_ids(context, command); }
    CommandOutcome operator()(const cmd::LogFrames& command) const { return run_log_frames(context, command); }
    CommandOutcome operator()(const cmd::LogGo& command) const { return run_log_go(context, command); }
    CommandOutcome operator()(const cmd::DbcSummary&) const { return run_dbc_summary(context); }
    CommandOutcome operator()(const cmd::DbcCoverage& command) const { return run_dbc_coverage(context, command); }
    CommandOutcome operator()(const cmd::DbcMessages& command) const { return run_dbc_messages(context, command); }
    CommandOutcome operator()(const cmd::DbcSignals& command) const { return run_dbc_signals(context, command); }
    CommandOutcome operator()(const cmd::SignalStats& command) const { return run_signal_stats(context, command); }
    CommandOutcome operator()(const cmd::SignalLatest& command) const { return run_signal_latest(context, command); }
    CommandOutcome operator()(const cmd::SignalTransitions& command) const {
        return run_signal_transitions(context, command);
    }
    CommandOutcome operator()(const cmd::SignalThreshold& command) const {
        return run_signal_threshold(context, command);
    }
    CommandOutcome operator()(const cmd::SignalTree& command) const { return run_signal_tree(context, command); }
    CommandOutcome operator()(const cmd::SignalSelected&) const { return run_signal_selected(context); }
    CommandOutcome operator()(const cmd::Health& command) const { return run_health(context, command); }
    CommandOutcome operator()(const cmd::LogLoad& command) const { return request_log_load(command); }
    CommandOutcome operator()(const cmd::DbcLoad& command) const { return request_dbc_load(command); }
    CommandOutcome operator()(const cmd::ProjectLoad& command) const { return request_project_load(command); }
    CommandOutcome operator()(const cmd::ProjectSave& command) const { return request_project_save(command); }
    CommandOutcome operator()(const cmd::LogExport& command) const { return request_log_export(command); }
    CommandOutcome operator()(const cmd::TxSend& command) const { return request_tx_send(command); }
    CommandOutcome operator()(const cmd::AppStart&) const { return request_app_start(); }
    CommandOutcome operator()(const cmd::AppStop&) const { return request_app_stop(); }
};

}  // namespace

// The visit is checked at compile time: a command added to LocalCommand without a matching branch
// does not build. The branches share one return type because std::visit demands it.
CommandOutcome execute_local_command(const CommandContext& context, const LocalCommand& command) {
    return std::visit(Branches{context}, command);
}

std::optional<std::string> lookup_value_label(double value, double factor, double offset, std::string_view descriptions) {
    // Undoes value = raw * factor + offset: 25 with factor 0.5 and offset 10 gives raw 30.
    // Rounding removes the small error floating-point scaling leaves, and a zero factor uses the
    // value as it is, avoiding a division by zero.
    const double raw = std::round(factor != 0.0 ? (value - offset) / factor : value);
    for (std::string_view line : split_text_lines(descriptions)) {
        // The colon is tried just when the line has no equals sign, so "1 = a:b" keeps "a:b" as
        // its label.
        std::size_t separator = line.find('=');
        if (separator == std::string_view::npos) separator = line.find(':');
        if (separator == std::string_view::npos) continue;
        const std::optional<double> key = read_f64(trim_unicode(line.substr(0, separator)));
        // The raw value is whole, so a key such as 1.5 cannot match. Writing the test as a negated
        // "less than" also skips the line when the difference is not a number.
        if (!key || !(std::fabs(*key - raw) < std::numeric_limits<double>::epsilon())) continue;
        std::string_view label = trim_unicode(line.substr(separator + 1));
        while (label.starts_with('"')) label.remove_prefix(1);
        while (label.ends_with('"')) label.remove_suffix(1);
        // Trimmed a second time because blanks may have stood inside the quotes: 3 = " Open "
        // yields Open.
        label = trim_unicode(label);
        // A matching line with an empty label does not end the search; a later line with the same
        // key can still supply one.
        if (!label.empty()) return std::string(label);
    }
    return std::nullopt;
}

}  // namespace narvo
