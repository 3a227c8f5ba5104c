#include "views/signal_tree/columns_json.hpp"

namespace narvo::json {

Result<SignalColumnWidths> Codec<SignalColumnWidths>::read(const Value& v, const ReadContext& ctx) {
    if (!v.is_object()) return read_named_key_map<SignalColumn, float>(v, ctx);
    Value recorded = v;
    std::erase_if(recorded.as_object(), [](const Member& member) { return member.value.is_null(); });
    return read_named_key_map<SignalColumn, float>(recorded, ctx);
}

Value Codec<SignalColumnWidths>::write(const SignalColumnWidths& widths) {
    Value::Object out;
    for (const auto& [column, width] : widths) out.push_back(Member{std::string(signal_column_name(column)), Value(width), {}});
    return Value(std::move(out));
}

}  // namespace narvo::json
