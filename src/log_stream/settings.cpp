/*
 * Reads and writes the playback states of the tabs as JSON, from a value or from text, keeping
 * every speed within the bounds on the way in and out. Both readers end in read_states, and both
 * writers go through `storable`, so the caller's state is not altered.
 */
#include "log_stream/settings.hpp"

#include <algorithm>
#include <cmath>

namespace narvo {

namespace {

using Codec = json::Codec<std::map<std::uint64_t, PlaybackState>>;

json::Result<std::optional<PlaybackStates>> read_states(const json::Value& value, const json::ReadContext& ctx) {
    // JSON null is a successful read of no states, distinct from an empty map and from an error.
    if (value.is_null()) return std::optional<PlaybackStates>{};
    auto states = Codec::read(value, ctx);
    if (!states) return std::unexpected(std::move(states.error()));
    for (auto& [instance, state] : *states) state.speed = bounded_log_stream_speed(state.speed);
    return std::optional<PlaybackStates>(std::move(*states));
}

// A copy whose speed is one the readers accept.
PlaybackState storable(PlaybackState state) {
    state.speed = bounded_log_stream_speed(state.speed);
    return state;
}

}  // namespace

float bounded_log_stream_speed(float speed) noexcept {
    // NaN must be caught first: its comparisons are false, so max and min would hand it through.
    // Infinities are brought to the nearest bound.
    if (std::isnan(speed)) return 1.0F;
    return std::min(std::max(speed, kMinLogStreamSpeed), kMaxLogStreamSpeed);
}

json::Result<std::optional<PlaybackStates>> playback_states_from_value(const json::Value& value, bool text_route) {
    return read_states(value, json::ReadContext{text_route});
}

json::Result<std::optional<PlaybackStates>> playback_states_from_text(std::string_view text) {
    auto document = json::parse(text);
    if (!document) return std::unexpected(std::move(document.error()));
    return read_states(*document, json::ReadContext{true});
}

json::Value playback_state_to_value(const PlaybackState& state) {
    json::Value value = json::to_value(storable(state));
    for (auto& member : value.as_object()) {
        // The speed is widened from float to double, so it carries the float's exact value: the
        // float nearest 1.1 becomes about 1.10000002.
        if (member.key == "speed") member.value = json::Value(static_cast<double>(member.value.as_f32()));
    }
    return value;
}

json::Value playback_states_to_value(const std::optional<PlaybackStates>& states) {
    if (!states) return json::Value(nullptr);
    json::Value::Object members;
    for (const auto& [instance, state] : *states) {
        members.push_back(json::Member{std::to_string(instance), playback_state_to_value(state), {}});
    }
    return json::Value(std::move(members));
}

std::string playback_states_to_text(const std::optional<PlaybackStates>& states) {
    // Absent states are written as null, which read_states turns back into absent states.
    if (!states) return json::write_pretty(json::Value(nullptr));
    PlaybackStates stored;
    for (const auto& [instance, state] : *states) stored.emplace(instance, storable(state));
    return json::to_pretty_text(stored);
}

}  // namespace narvo
