#pragma once

// Stored (JSON) form of hardware inputs, as kept under "hardware_channels" in
// project and package files. Declaring the records here lets any stored record
// hold a std::vector<HardwareChannelConfig>, a HardwareType or a CanProtocol.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "hardware/config.hpp"
#include "json/record.hpp"

namespace narvo {

// The reader's view of a hardware input: the stored members of
// HardwareChannelConfig (the runtime-only session_device_confirmed is not one).
struct StoredHardwareChannelConfig : HardwareChannelConfig {};

}  // namespace narvo

namespace narvo::json {

template <>
struct Enum<HardwareType> {
    static constexpr std::string_view name = "HardwareType";
    static constexpr std::array variants = {
        variant("Simulator", HardwareType::Simulator), variant("Vector", HardwareType::Vector),
        variant("Pcan", HardwareType::Pcan),           variant("Kvaser", HardwareType::Kvaser),
        variant("SocketCan", HardwareType::SocketCan), variant("UsbCom", HardwareType::UsbCom),
    };
};

template <>
struct Enum<CanProtocol> {
    static constexpr std::string_view name = "CanProtocol";
    static constexpr std::array variants = {variant("Can20", CanProtocol::Can20), variant("CanFd", CanProtocol::CanFd)};
};

template <>
struct Record<CanBitTimingConfig> {
    static constexpr std::string_view name = "CanBitTimingConfig";
    static constexpr auto fields = std::make_tuple(
        field("enabled", &CanBitTimingConfig::enabled, kDefault),
        field("prescaler", &CanBitTimingConfig::prescaler, kDefault),
        field("tseg1", &CanBitTimingConfig::tseg1, kDefault), field("tseg2", &CanBitTimingConfig::tseg2, kDefault),
        field("sjw", &CanBitTimingConfig::sjw, kDefault));
};

template <>
struct Record<StoredHardwareChannelConfig> {
    using C = HardwareChannelConfig;
    static constexpr std::string_view name = "HardwareChannelConfig";
    static constexpr auto fields = std::make_tuple(
        field("enabled", &C::enabled, kDefault), field("name", &C::name, kDefault),
        field("hardware_type", &C::hardware_type, kRequired), field("device", &C::device, kDefault),
        field("preferred_device_id", &C::preferred_device_id, kDefault),
        field("device_compatibility_id", &C::device_compatibility_id, kDefault),
        field("device_display_name", &C::device_display_name, kDefault),
        field("preferred_device_identity_reliable", &C::preferred_device_identity_reliable, kOptional),
        field("device_channel", &C::device_channel, kDefault), field("lock_to_device", &C::lock_to_device, kDefault),
        field("physical_channel", &C::physical_channel, kDefault), field_as<StoredBusNumber>("logical_bus", &C::logical_bus, kDefault),
        field("protocol", &C::protocol, kDefault), field("baudrate", &C::baudrate, kDefault),
        field("data_baudrate", &C::data_baudrate, kDefault), field("serial_baudrate", &C::serial_baudrate, kDefault),
        field("timeout_ms", &C::timeout_ms, kDefault), field("nominal_timing", &C::nominal_timing, kDefault),
        field("data_timing", &C::data_timing, kDefault));
};

// A hardware input reads as its stored members (session_device_confirmed comes
// back false) and is written without "preferred_device_identity_reliable" when that is unset.
template <>
struct Codec<HardwareChannelConfig> {
    static Result<HardwareChannelConfig> read(const Value& v, const ReadContext& ctx);
    static Value write(const HardwareChannelConfig& input);
};

}  // namespace narvo::json

namespace narvo {

// Reads the value of a "hardware_channels" member from an already parsed
// tree (a repeated key keeps its last value; messages carry no position).
std::expected<std::vector<HardwareChannelConfig>, std::string> hardware_channels_from_value(const json::Value& value);
// Reads a "hardware_channels" value given as JSON text (a repeated key is
// refused; messages end with the line and column).
std::expected<std::vector<HardwareChannelConfig>, std::string> hardware_channels_from_text(std::string_view text);

// The list as a JSON array of records, members in declaration order.
json::Value hardware_channels_json(const std::vector<HardwareChannelConfig>& inputs);
// Sets the object's "hardware_channels" member, replacing an earlier one.
void hardware_channels_to_value(json::Value& object, const std::vector<HardwareChannelConfig>& inputs);
// Set the object's "hardware_type" / "protocol" member to the variant name.
void hardware_type_to_value(json::Value& object, HardwareType type);
void can_protocol_to_value(json::Value& object, CanProtocol protocol);
json::Value bit_timing_to_value(const CanBitTimingConfig& timing);

}  // namespace narvo
