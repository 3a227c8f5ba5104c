/*
 * Converts event rates to and from channel numbers and their stored JSON form, and finds the first
 * problem of a transport. Reading and writing JSON both pass through a variant whose alternatives
 * stand in the order of XcpEventRate::Kind, so that a variant index can be cast to a kind.
 */
#include "xcp/session.hpp"

#include <array>
#include <string_view>
#include <variant>

#include "json/tagged_union.hpp"

namespace narvo {

// A round trip through number() can change the kind: ecu_channel(1) gives number 1, but
// from_number(1) gives ms10(), which does not compare equal to it.
XcpEventRate XcpEventRate::from_number(std::uint16_t n) {
    switch (n) {
        case 0: return ms5();
        case 1: return ms10();
        case 2: return ms100();
        default: return ecu_channel(n);
    }
}

std::uint16_t XcpEventRate::number() const {
    switch (kind) {
        case Kind::Ms5: return 0;
        case Kind::Ms10: return 1;
        case Kind::Ms100: return 2;
        default: return channel;
    }
}

std::optional<std::string> validate_xcp_transport(const XcpTransportConfig& transport) {
    if (transport.channel <= 0) return "XCP requires a valid Narvo bus.";
    // 0x1FFFFFFF is the largest 29-bit extended CAN identifier.
    if (transport.cro_id > 0x1FFFFFFFu || transport.dto_id > 0x1FFFFFFFu) return "XCP CAN identifier is out of range.";
    if (transport.cro_id == transport.dto_id) return "XCP CRO and DTO identifiers must differ.";
    if (transport.timeout_ms < 10 || transport.timeout_ms > 5000) return "XCP timeout must be between 10 and 5000 ms.";
    return std::nullopt;
}

}  // namespace narvo

namespace narvo::json {

namespace {

struct EventRateMs5 {};
struct EventRateMs10 {};
struct EventRateMs100 {};

// The stored form of an event rate: the three fixed rates, or an ECU channel's number.
using StoredEventRate = std::variant<EventRateMs5, EventRateMs10, EventRateMs100, std::uint16_t>;

}  // namespace

template <>
struct Union<StoredEventRate> {
    static constexpr std::string_view name = "XcpEventRate";
    // The names stand in the order of the variant's alternatives, so a new rate needs the same
    // position in both and in Kind.
    static constexpr std::array<std::string_view, 4> names = {"Ms5", "Ms10", "Ms100", "Channel"};
};

Result<XcpEventRate> Codec<XcpEventRate>::read(const Value& v, const ReadContext& ctx) {
    auto stored = Codec<StoredEventRate>::read(v, ctx);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // The channel is taken out first, so the cast below meets only indexes 0 to 2; index 1, for
    // example, becomes Kind::Ms10.
    if (const auto* channel = std::get_if<std::uint16_t>(&*stored)) return XcpEventRate::ecu_channel(*channel);
    return XcpEventRate{static_cast<XcpEventRate::Kind>(stored->index()), 0};
}

Value Codec<XcpEventRate>::write(const XcpEventRate& event) {
    switch (event.kind) {
        case XcpEventRate::Kind::Ms5: return Codec<StoredEventRate>::write(EventRateMs5{});
        case XcpEventRate::Kind::Ms10: return Codec<StoredEventRate>::write(EventRateMs10{});
        case XcpEventRate::Kind::Ms100: return Codec<StoredEventRate>::write(EventRateMs100{});
        case XcpEventRate::Kind::Channel: break;
    }
    return Codec<StoredEventRate>::write(event.channel);
}

}  // namespace narvo::json
