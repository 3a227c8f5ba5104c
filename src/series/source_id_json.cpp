/*
 * Converts a `DataSourceId` to and from JSON. Reading takes the single member's name to choose the
 * alternative and hands its value to that kind's codec through `read_kind`; writing goes the other
 * way, from the variant's index to the name. The records give the stored field names, so changing
 * one makes data already stored under the old name unreadable.
 */
#include "series/source_id_json.hpp"

#include <string_view>
#include <tuple>

namespace narvo::json {

template <>
struct Record<SignalKey> {
    static constexpr std::string_view name = "DataSourceId::DbcSignal";
    static constexpr bool is_variant = true;
    // The bus is stored by way of `StoredBusNumber` rather than its own type, and `signal_name` is
    // stored as "signal".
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

namespace {

// The kind names in the order of the alternatives of `DataSourceId`.
constexpr std::string_view kKindNames[] = {"DbcSignal", "XcpVariable", "SystemVariable"};

// Reads one kind's fields and wraps them in the variant; a failure is passed on with its error
// unchanged.
template <typename T>
Result<DataSourceId> read_kind(const Value& fields, const ReadContext& ctx) {
    auto read = Codec<T>::read(fields, ctx);
    if (!read) return std::unexpected(std::move(read.error()));
    return DataSourceId(std::move(*read));
}

}  // namespace

Result<DataSourceId> Codec<DataSourceId>::read(const Value& v, const ReadContext& ctx) {
    // A bare string is never accepted, but the error differs: a known name such as "DbcSignal"
    // reports a wrong type, since its fields are lacking, while other text reports an unknown
    // variant.
    if (v.is_string()) {
        for (const std::string_view name : kKindNames) {
            if (v.as_string() != name) continue;
            return std::unexpected(invalid_type(ctx, v, "struct variant DataSourceId::" + std::string(name)));
        }
        return std::unexpected(unknown_variant(ctx, v, v.as_string(), kKindNames, std::size(kKindNames)));
    }
    if (!v.is_object()) return std::unexpected(invalid_type(ctx, v, "enum DataSourceId"));
    const auto& members = v.as_object();
    // Comes before `front()`, which needs a member to exist; an empty object and one naming two
    // kinds both fail here.
    if (members.size() != 1) return std::unexpected(invalid_value(ctx, v, "map with a single key"));
    const Member& only = members.front();
    if (only.key == kKindNames[0]) return read_kind<SignalKey>(only.value, ctx);
    if (only.key == kKindNames[1]) return read_kind<XcpVariableId>(only.value, ctx);
    if (only.key == kKindNames[2]) return read_kind<SystemVariableId>(only.value, ctx);
    return std::unexpected(unknown_variant(ctx, only, kKindNames, std::size(kKindNames)));
}

Value Codec<DataSourceId>::write(const DataSourceId& source) {
    Value out = Value::object();
    // Reordering the names or the alternatives alone would store a source under another kind's
    // name. Index 2 gives {"SystemVariable": {"name": ...}}.
    out.push_member(std::string(kKindNames[source.index()]),
                    std::visit([]<typename T>(const T& fields) { return Codec<T>::write(fields); }, source));
    return out;
}

}  // namespace narvo::json
