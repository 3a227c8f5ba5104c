/*
 * Builds the result rows of two commands, one listing DBC signals as a tree and one listing the
 * selected graph signals with their statistics; both read only the context snapshot and change
 * nothing in it.
 */
#include <set>

#include <fmt/format.h>

#include "command/commands.hpp"
#include "command/number_text.hpp"

namespace narvo {

outcome::SignalTree run_signal_tree(const CommandContext& context, const cmd::SignalTree& command) {
    std::set<TreeMessageKey> logged;
    if (command.logged_only) {
        // Ids that differ only outside kFrameIdMask collapse into one key here.
        for (const BusMessage& key : context.seen_ids) logged.insert({key.first, key.second & kFrameIdMask});
    }
    return {signal_tree_rows(context.dbcs, logged, command.query.value_or(""), command.logged_only, command.limit)};
}

outcome::SignalSelected run_signal_selected(const CommandContext& context) {
    outcome::SignalSelected result;
    for (const SignalKey& key : context.selected_signals) {
        std::string suffix;
        // The lookup uses the unmasked message id; only the printed id is masked. Without
        // statistics the row ends at the signal name.
        const auto stats = context.signal_stats.find(SignalStatsKey{key.bus, key.message_id, key.signal_name});
        if (stats != context.signal_stats.end()) {
            suffix = fmt::format(" min={} max={}", format_plain_float(stats->second.min), format_plain_float(stats->second.max));
        }
        result.rows.push_back(
            fmt::format("Bus {} 0x{:X} {}{}", key.bus, key.message_id & kFrameIdMask, key.signal_name, suffix));
    }
    return result;
}

}  // namespace narvo
