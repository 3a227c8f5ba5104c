#include "hardware/config_json.hpp"

#include <algorithm>
#include <utility>

namespace narvo::json {

Result<HardwareChannelConfig> Codec<HardwareChannelConfig>::read(const Value& v, const ReadContext& ctx) {
    auto stored = Codec<StoredHardwareChannelConfig>::read(v, ctx);
    if (!stored) return std::unexpected(std::move(stored.error()));
    HardwareChannelConfig input = std::move(*stored);
    input.session_device_confirmed = false;
    return input;
}

Value Codec<HardwareChannelConfig>::write(const HardwareChannelConfig& input) {
    Value out = Codec<StoredHardwareChannelConfig>::write(StoredHardwareChannelConfig{input});
    if (!input.preferred_device_identity_reliable) {
        auto& members = out.as_object();
        std::erase_if(members, [](const Member& m) { return m.key == "preferred_device_identity_reliable"; });
    }
    return out;
}

}  // namespace narvo::json

namespace narvo {

namespace {

template <typename T>
std::expected<T, std::string> as_text_result(json::Result<T> result) {
    if (!result) return std::unexpected(result.error().display());
    return std::move(*result);
}

}  // namespace

std::expected<std::vector<HardwareChannelConfig>, std::string> hardware_channels_from_value(const json::Value& value) {
    return as_text_result(json::read_value<std::vector<HardwareChannelConfig>>(value));
}

std::expected<std::vector<HardwareChannelConfig>, std::string> hardware_channels_from_text(std::string_view text) {
    return as_text_result(json::read_text<std::vector<HardwareChannelConfig>>(text));
}

json::Value hardware_channels_json(const std::vector<HardwareChannelConfig>& inputs) {
    return json::to_value(inputs);
}

void hardware_channels_to_value(json::Value& object, const std::vector<HardwareChannelConfig>& inputs) {
    object.set("hardware_channels", hardware_channels_json(inputs));
}

void hardware_type_to_value(json::Value& object, HardwareType type) {
    object.set("hardware_type", json::to_value(type));
}

void can_protocol_to_value(json::Value& object, CanProtocol protocol) {
    object.set("protocol", json::to_value(protocol));
}

json::Value bit_timing_to_value(const CanBitTimingConfig& timing) { return json::to_value(timing); }

}  // namespace narvo
