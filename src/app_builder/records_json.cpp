/*
 * Holds the reads and writes that a plain field list cannot express: a count, a signal snapshot
 * and three bare references. The snapshot and the references lean on another codec and pass its
 * error on.
 */
#include "app_builder/records_json.hpp"

namespace narvo::json {

// A 7 is accepted from either integer kind. A -1 is an integer with a bad value, while text is the
// wrong type, so the two get different errors.
Result<StoredCount> Codec<StoredCount>::read(const Value& v, const ReadContext& ctx) {
    if (v.kind() == Kind::U64) return StoredCount{v.as_u64()};
    if (v.kind() == Kind::I64) {
        if (v.as_i64() < 0) return std::unexpected(invalid_value(ctx, v, "usize"));
        return StoredCount{static_cast<std::uint64_t>(v.as_i64())};
    }
    return std::unexpected(invalid_type(ctx, v, "usize"));
}

Result<GuiSignalSnapshot> Codec<GuiSignalSnapshot>::read(const Value& v, const ReadContext& ctx) {
    auto stored = Codec<StoredGuiSignalSnapshot>::read(v, ctx);
    if (!stored) return std::unexpected(std::move(stored.error()));
    return GuiSignalSnapshot(std::move(*stored));
}

// The field list writes "multiplexors" even when it is empty, so the key is taken out afterwards.
Value Codec<GuiSignalSnapshot>::write(const GuiSignalSnapshot& snapshot) {
    Value out = Codec<StoredGuiSignalSnapshot>::write(StoredGuiSignalSnapshot{snapshot});
    if (snapshot.multiplexors.empty()) {
        std::erase_if(out.as_object(), [](const Member& m) { return m.key == "multiplexors"; });
    }
    return out;
}

Result<GuiWidgetRef> Codec<GuiWidgetRef>::read(const Value& v, const ReadContext& ctx) {
    auto id = Codec<std::uint64_t>::read(v, ctx);
    if (!id) return std::unexpected(std::move(id.error()));
    return GuiWidgetRef{*id};
}

Result<GuiVariableRef> Codec<GuiVariableRef>::read(const Value& v, const ReadContext& ctx) {
    auto id = Codec<std::uint64_t>::read(v, ctx);
    if (!id) return std::unexpected(std::move(id.error()));
    return GuiVariableRef{*id};
}

// The name is read as text; whether such a variable exists is not checked here.
Result<GuiSystemVariableRef> Codec<GuiSystemVariableRef>::read(const Value& v, const ReadContext& ctx) {
    auto name = Codec<std::string>::read(v, ctx);
    if (!name) return std::unexpected(std::move(name.error()));
    return GuiSystemVariableRef{std::move(*name)};
}

}  // namespace narvo::json
