#include "xcp/session.hpp"

namespace narvo {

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
    if (transport.cro_id > 0x1FFFFFFFu || transport.dto_id > 0x1FFFFFFFu) return "XCP CAN identifier is out of range.";
    if (transport.cro_id == transport.dto_id) return "XCP CRO and DTO identifiers must differ.";
    if (transport.timeout_ms < 10 || transport.timeout_ms > 5000) return "XCP timeout must be between 10 and 5000 ms.";
    return std::nullopt;
}

}  // namespace narvo

namespace narvo::json {

namespace {

constexpr std::string_view kEventNames[] = {"Ms5", "Ms10", "Ms100", "Channel"};

std::optional<XcpEventRate::Kind> event_kind(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kEventNames); ++i) {
        if (kEventNames[i] == name) return static_cast<XcpEventRate::Kind>(i);
    }
    return std::nullopt;
}

}  // namespace

Result<XcpEventRate> Codec<XcpEventRate>::read(const Value& v, const ReadContext& ctx) {
    if (v.is_string()) {
        const auto kind = event_kind(v.as_string());
        if (!kind) return std::unexpected(unknown_variant(ctx, v, v.as_string(), kEventNames, std::size(kEventNames)));
        if (*kind == XcpEventRate::Kind::Channel) {
            return std::unexpected(make_error(ctx, "invalid type: unit variant, expected newtype variant", v.end()));
        }
        return XcpEventRate{*kind, 0};
    }
    if (v.is_object()) {
        const auto& members = v.as_object();
        if (!ctx.text_route && members.size() != 1) {
            return std::unexpected(invalid_value(ctx, v, "map with a single key"));
        }
        if (members.empty()) return std::unexpected(make_error(ctx, "expected value", v.end()));
        const Member& only = members.front();
        const auto kind = event_kind(only.key);
        if (!kind) return std::unexpected(unknown_variant(ctx, only, kEventNames, std::size(kEventNames)));
        XcpEventRate out{*kind, 0};
        if (*kind == XcpEventRate::Kind::Channel) {
            auto channel = Codec<std::uint16_t>::read(only.value, ctx);
            if (!channel) return std::unexpected(std::move(channel.error()));
            out.channel = *channel;
        } else if (!only.value.is_null()) {
            return std::unexpected(invalid_type(ctx, only.value, "unit"));
        }
        if (members.size() > 1) return std::unexpected(make_error(ctx, "expected value", only.value.end()));
        return out;
    }
    if (ctx.text_route) return std::unexpected(expected_value(ctx, v));
    return std::unexpected(invalid_type(ctx, v, "string or map"));
}

Value Codec<XcpEventRate>::write(const XcpEventRate& event) {
    if (event.kind != XcpEventRate::Kind::Channel) return Value(kEventNames[static_cast<std::size_t>(event.kind)]);
    Value out = Value::object();
    out.push_member("Channel", Value(std::uint64_t{event.channel}));
    return out;
}

}  // namespace narvo::json
