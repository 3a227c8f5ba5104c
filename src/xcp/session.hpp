#pragma once

// The records of a calibration session: where the ECU is reached
// (`XcpTransportConfig`), the variables of its definition (`XcpVariable`, each
// with its saved element selections), the saved per-variable selections
// (`XcpVariableConfig`), and the session that holds them (`XcpSession`) inside
// the project's calibration workspace (`XcpWorkspace`). Each variable also
// answers for its addressable elements (xcp/elements.cpp).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "xcp/daq_event.hpp"
#include "xcp/data_type.hpp"
#include "xcp/symbol.hpp"

namespace narvo {

enum class XcpTransportMode : std::uint8_t { Classic, CanFd };
enum class XcpVariableRole : std::uint8_t { Measurement, Parameter };
enum class XcpDefinitionSource : std::uint8_t { Elf, A2l };

// The DAQ event of a variable or element: one of three fixed rates, or an ECU event channel.
struct XcpEventRate {
    enum class Kind : std::uint8_t { Ms5, Ms10, Ms100, Channel };
    Kind kind = Kind::Ms10;
    std::uint16_t channel = 0;  // used by Channel only

    static XcpEventRate ms5() { return {Kind::Ms5, 0}; }
    static XcpEventRate ms10() { return {Kind::Ms10, 0}; }
    static XcpEventRate ms100() { return {Kind::Ms100, 0}; }
    static XcpEventRate ecu_channel(std::uint16_t n) { return {Kind::Channel, n}; }
    // The event of a channel number: 0, 1, 2 are the fixed rates, others ECU channels.
    static XcpEventRate from_number(std::uint16_t n);
    // 0, 1, 2 for the fixed rates, the channel number otherwise.
    [[nodiscard]] std::uint16_t number() const;

    friend bool operator==(const XcpEventRate& a, const XcpEventRate& b) {
        return a.kind == b.kind && (a.kind != Kind::Channel || a.channel == b.channel);
    }
};

struct XcpTransportConfig {
    std::int32_t channel = 1;  // the logical bus, counted from 1
    std::uint32_t cro_id = 0;
    std::uint32_t dto_id = 0;
    XcpTransportMode mode = XcpTransportMode::Classic;
    std::uint64_t max_cto = 8;
    std::uint64_t max_dto = 8;
    std::uint64_t timeout_ms = 500;

    friend bool operator==(const XcpTransportConfig&, const XcpTransportConfig&) = default;
};

// One addressable leaf of a variable.
struct XcpElement {
    std::string path;  // '[3]', 'gain', 'limits.max', '[0].x', without the variable's name
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    XcpDataType data_type = XcpDataType::U8;

    friend bool operator==(const XcpElement&, const XcpElement&) = default;
};

// One saved element selection of a variable.
struct XcpArrayElement {
    std::uint64_t index = 0;
    XcpVariableRole role = XcpVariableRole::Measurement;
    XcpEventRate event;
    std::optional<std::string> path;
    std::optional<std::uint64_t> offset;
    std::optional<XcpDataType> data_type;
    std::optional<std::uint64_t> size;

    friend bool operator==(const XcpArrayElement&, const XcpArrayElement&) = default;
};

struct XcpVariable {
    std::string id;
    XcpSymbol symbol;
    XcpVariableRole role = XcpVariableRole::Measurement;
    bool enabled = false;
    XcpEventRate event;
    std::uint8_t prescaler = 1;
    std::optional<XcpA2lMetadata> metadata;
    std::vector<XcpArrayElement> array_elements;
    // The bits of its integer type the object owns (never all of them): its
    // value is those bits, shifted down by the mask's lowest set bit, and it
    // is never written whole. None: the whole type.
    std::optional<std::uint64_t> bit_mask;
    // Whether the A2L file codes it big-endian (MSB_FIRST) or not: its own
    // BYTE_ORDER, else the module's. None where the file names no byte order
    // or the program wrote the file: then it is coded in the ECU's. Read
    // from the A2L file at each load, not kept in the project.
    std::optional<bool> a2l_big_endian;

    // 0 when the variable is used whole; else its number of elements.
    [[nodiscard]] std::uint64_t element_count() const;
    [[nodiscard]] std::optional<XcpElement> element_at(std::uint64_t index) const;
    // The derived variable that measures, tunes and plots one saved selection.
    [[nodiscard]] std::optional<XcpVariable> resolve_array_element(const XcpArrayElement& element) const;

    friend bool operator==(const XcpVariable&, const XcpVariable&) = default;
};

struct XcpArrayElementConfig {
    std::uint64_t index = 0;
    XcpVariableRole role = XcpVariableRole::Measurement;
    XcpEventRate event;
    std::optional<std::string> path;
    std::optional<XcpDataType> data_type;
    std::optional<std::uint64_t> size;

    friend bool operator==(const XcpArrayElementConfig&, const XcpArrayElementConfig&) = default;
};

struct XcpVariableConfig {
    std::string id;
    XcpDataType data_type = XcpDataType::U8;
    std::optional<std::uint64_t> symbol_size;
    XcpVariableRole role = XcpVariableRole::Measurement;
    XcpEventRate event;
    std::vector<XcpArrayElementConfig> array_elements;

    friend bool operator==(const XcpVariableConfig&, const XcpVariableConfig&) = default;
};

struct XcpSession {
    std::string id;
    std::string name;
    XcpTransportConfig transport;
    std::optional<std::string> symbol_path;
    std::optional<std::string> a2l_path;
    std::vector<XcpVariable> variables;
    std::vector<XcpVariableConfig> variable_configs;
    std::optional<XcpDefinitionSource> definition_source;
    // Run time only: the ECU's DAQ event channels found at the last CONNECT.
    std::vector<XcpDaqEventInfo> daq_events;

    // Rebuilds variable_configs from the enabled variables (keeping old
    // configs and element selections they lack); nothing changes while variables is empty.
    void sync_variable_configs();

    friend bool operator==(const XcpSession&, const XcpSession&) = default;
};

// The configs of the enabled variables, then the old configs (and element
// selections) they lack.
std::vector<XcpVariableConfig> synced_variable_configs(std::span<const XcpVariable> variables,
                                                       std::vector<XcpVariableConfig> variable_configs);

struct XcpWorkspace {
    std::vector<XcpSession> sessions;

    friend bool operator==(const XcpWorkspace&, const XcpWorkspace&) = default;
};

// Nothing, or the first problem of the transport: bus, identifiers, time-out.
std::optional<std::string> validate_xcp_transport(const XcpTransportConfig& transport);

}  // namespace narvo

namespace narvo::json {

template <>
struct Enum<XcpTransportMode> {
    static constexpr std::string_view name = "XcpTransportMode";
    static constexpr std::array variants = {variant("Classic", XcpTransportMode::Classic),
                                            variant("CanFd", XcpTransportMode::CanFd)};
};

template <>
struct Enum<XcpVariableRole> {
    static constexpr std::string_view name = "XcpVariableRole";
    static constexpr std::array variants = {variant("Measurement", XcpVariableRole::Measurement),
                                            variant("Parameter", XcpVariableRole::Parameter)};
};

template <>
struct Enum<XcpDefinitionSource> {
    static constexpr std::string_view name = "XcpDefinitionSource";
    static constexpr std::array variants = {variant("Elf", XcpDefinitionSource::Elf),
                                            variant("A2l", XcpDefinitionSource::A2l)};
};

// "Ms5", "Ms10", "Ms100" (or {"Ms10": null}), or {"Channel": n}.
template <>
struct Codec<XcpEventRate> {
    static Result<XcpEventRate> read(const Value& v, const ReadContext& ctx);
    static Value write(const XcpEventRate& event);
};

template <>
struct Record<XcpTransportConfig> {
    using R = XcpTransportConfig;
    static constexpr std::string_view name = "XcpTransportConfig";
    static constexpr auto fields =
        std::make_tuple(field("channel", &R::channel), field("cro_id", &R::cro_id), field("dto_id", &R::dto_id),
                        field("mode", &R::mode), field("max_cto", &R::max_cto), field("max_dto", &R::max_dto),
                        field("timeout_ms", &R::timeout_ms));
};

template <>
struct Record<XcpArrayElement> {
    using R = XcpArrayElement;
    static constexpr std::string_view name = "XcpArrayElement";
    static constexpr auto fields = std::make_tuple(
        field("index", &R::index), field("role", &R::role), field("event", &R::event), field("path", &R::path, kOptional),
        field("offset", &R::offset, kOptional), field("data_type", &R::data_type, kOptional),
        field("size", &R::size, kOptional));
};

template <>
struct Record<XcpVariable> {
    using R = XcpVariable;
    static constexpr std::string_view name = "XcpVariable";
    static constexpr auto fields = std::make_tuple(
        field("id", &R::id), field("symbol", &R::symbol), field("role", &R::role), field("enabled", &R::enabled),
        field("event", &R::event), field("prescaler", &R::prescaler), field("metadata", &R::metadata, kOptional),
        field("array_elements", &R::array_elements, kDefault), field("bit_mask", &R::bit_mask, kOptional));
};

template <>
struct Record<XcpArrayElementConfig> {
    using R = XcpArrayElementConfig;
    static constexpr std::string_view name = "XcpArrayElementConfig";
    static constexpr auto fields =
        std::make_tuple(field("index", &R::index), field("role", &R::role), field("event", &R::event),
                        field("path", &R::path, kOptional), field("data_type", &R::data_type, kOptional),
                        field("size", &R::size, kOptional));
};

template <>
struct Record<XcpVariableConfig> {
    using R = XcpVariableConfig;
    static constexpr std::string_view name = "XcpVariableConfig";
    static constexpr auto fields = std::make_tuple(
        field("id", &R::id), field("data_type", &R::data_type), field("symbol_size", &R::symbol_size, kOptional),
        field("role", &R::role), field("event", &R::event), field("array_elements", &R::array_elements, kDefault));
};

template <>
struct Record<XcpSession> {
    using R = XcpSession;
    static constexpr std::string_view name = "XcpSession";
    static constexpr auto fields = std::make_tuple(
        field("id", &R::id), field("name", &R::name), field("transport", &R::transport),
        field("symbol_path", &R::symbol_path, kOptional), field("a2l_path", &R::a2l_path, kOptional),
        field("variables", &R::variables), field("variable_configs", &R::variable_configs, kDefault),
        field("definition_source", &R::definition_source, kOptional));
};

template <>
struct Record<XcpWorkspace> {
    using R = XcpWorkspace;
    static constexpr std::string_view name = "XcpWorkspace";
    static constexpr auto fields = std::make_tuple(field("sessions", &R::sessions));
};

}  // namespace narvo::json
