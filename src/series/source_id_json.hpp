#pragma once

// The stored form of a `DataSourceId`: an object with one member named after
// its kind ("DbcSignal", "XcpVariable", "SystemVariable") whose value holds
// the kind's fields ({"bus", "message_id", "signal"}, {"session_id",
// "variable_id"}, {"name"}).

#include "json/record.hpp"
#include "json/tagged_union.hpp"
#include "series/source_id.hpp"

#include <array>
#include <string_view>
#include <tuple>

namespace narvo::json {

template <>
struct Record<SignalKey> {
    static constexpr std::string_view name = "DataSourceId::DbcSignal";
    static constexpr bool is_variant = true;
    static constexpr auto fields = std::make_tuple(field_as<StoredBusNumber>("bus", &SignalKey::bus), field("message_id", &SignalKey::message_id),
                                                   field("signal", &SignalKey::signal_name));
};

template <>
struct Record<XcpVariableId> {
    static constexpr std::string_view name = "DataSourceId::XcpVariable";
    static constexpr bool is_variant = true;
    static constexpr auto fields = std::make_tuple(field("session_id", &XcpVariableId::session_id),
                                                   field("variable_id", &XcpVariableId::variable_id));
};

template <>
struct Record<SystemVariableId> {
    static constexpr std::string_view name = "DataSourceId::SystemVariable";
    static constexpr bool is_variant = true;
    static constexpr auto fields = std::make_tuple(field("name", &SystemVariableId::name));
};

template <>
struct Union<DataSourceId> {
    static constexpr std::string_view name = "DataSourceId";
    static constexpr std::array<std::string_view, 3> names = {"DbcSignal", "XcpVariable", "SystemVariable"};
};

}  // namespace narvo::json
