#pragma once

// The stored form of a `DataSourceId`: an object with one member named after
// its kind ("DbcSignal", "XcpVariable", "SystemVariable") whose value holds
// the kind's fields ({"bus", "message_id", "signal"}, {"session_id",
// "variable_id"}, {"name"}).

#include "json/record.hpp"
#include "series/source_id.hpp"

namespace narvo::json {

template <>
struct Codec<DataSourceId> {
    static Result<DataSourceId> read(const Value& v, const ReadContext& ctx);
    static Value write(const DataSourceId& source);
};

}  // namespace narvo::json
