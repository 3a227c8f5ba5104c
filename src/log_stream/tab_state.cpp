/*
 * Converts between the stored settings and the live tabs: saving copies only the settings of each
 * tab, and loading builds fresh tabs around them with no summary or run.
 */
#include "log_stream/tab_state.hpp"

namespace narvo {

LogStreamTabState LogStreamTabState::from_settings(PlaybackState settings) {
    LogStreamTabState state;
    state.settings = std::move(settings);
    state.sources_line.clear();
    state.status_text.clear();
    return state;
}

PlaybackStates LogStreamTabs::settings() const {
    PlaybackStates states;
    for (const auto& [tab, state] : tabs) states.emplace(tab, state.settings);
    return states;
}

void LogStreamTabs::replace_settings(const PlaybackStates& states) {
    tabs.clear();
    // Receivers are keyed by tab number, so one left over would feed an old loader's messages to a
    // new tab with the same number.
    summary_receivers.clear();
    buffer_receivers.clear();
    for (const auto& [tab, settings] : states) tabs.emplace(tab, LogStreamTabState::from_settings(settings));
}

std::uint64_t LogStreamTabs::armed_count() const {
    std::uint64_t count = 0;
    for (const auto& [tab, state] : tabs) {
        if (state.armed || state.active) ++count;
    }
    return count;
}

}  // namespace narvo
