#pragma once

// Reading and writing a tagged union (a std::variant whose alternatives are
// named) as JSON. A union declares the names of its alternatives once, in the
// order of the variant, by specialising Union<V>. Each alternative is one of:
//   - a unit variant: an empty type, written as its name ("Idle") and read
//     from its name or from {"Name": null};
//   - a struct variant: a Record declaring `is_variant = true`, written as
//     {"Name": {fields}}; its fields may be an array on the text route only;
//   - a newtype variant: any other type, written as {"Name": payload}.

#include "json/record.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace narvo::json {

template <typename V>
struct Union;

template <typename V>
concept DeclaredUnion = requires { Union<V>::names; Union<V>::name; };

template <typename A>
concept UnitAlternative = std::is_empty_v<A>;

template <typename A>
concept StructAlternative = DeclaredRecord<A> && requires { Record<A>::is_variant; };

template <DeclaredUnion V>
struct Codec<V> {
    static constexpr auto& names = Union<V>::names;
    static constexpr std::size_t count = std::variant_size_v<V>;
    static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(names)>> == count,
                  "a tagged union names each of its alternatives");

    static Result<V> read(const Value& v, const ReadContext& ctx) {
        return read_externally_tagged<V>(
            v, ctx, names.data(), count,
            [&](std::size_t index, const Value& bare) { return dispatch(index, [&]<std::size_t I>() { return read_bare<I>(bare, ctx); }); },
            [&](std::size_t index, const Value& payload) {
                return dispatch(index, [&]<std::size_t I>() { return read_payload<I>(payload, ctx); });
            });
    }

    static Value write(const V& value) {
        return std::visit(
            [&]<typename A>(const A& alternative) {
                const std::string_view name = names[value.index()];
                if constexpr (UnitAlternative<A>) {
                    return Value(name);
                } else {
                    Value out = Value::object();
                    out.push_member(std::string(name), Codec<A>::write(alternative));
                    return out;
                }
            },
            value);
    }

private:
    template <typename F>
    static Result<V> dispatch(std::size_t index, F&& f) {
        return dispatch_from<0>(index, f);
    }

    template <std::size_t I, typename F>
    static Result<V> dispatch_from(std::size_t index, F& f) {
        if constexpr (I + 1 < count) {
            if (index != I) return dispatch_from<I + 1>(index, f);
        }
        return f.template operator()<I>();
    }

    template <std::size_t I>
    static std::string struct_text() {
        return "struct variant " + std::string(Union<V>::name) + "::" + std::string(names[I]);
    }

    template <std::size_t I>
    static Result<V> read_bare(const Value& v, const ReadContext& ctx) {
        using A = std::variant_alternative_t<I, V>;
        if constexpr (UnitAlternative<A>) {
            return V(std::in_place_index<I>);
        } else if constexpr (StructAlternative<A>) {
            return std::unexpected(invalid_type(ctx, v, struct_text<I>()));
        } else {
            return std::unexpected(make_error(ctx, "invalid type: unit variant, expected newtype variant", v.end()));
        }
    }

    template <std::size_t I>
    static Result<V> read_payload(const Value& payload, const ReadContext& ctx) {
        using A = std::variant_alternative_t<I, V>;
        if constexpr (UnitAlternative<A>) {
            if (!payload.is_null()) return std::unexpected(invalid_type(ctx, payload, "unit"));
            return V(std::in_place_index<I>);
        } else {
            if constexpr (StructAlternative<A>) {
                if (!payload.is_object() && !(ctx.text_route && payload.is_array())) {
                    return std::unexpected(invalid_type(ctx, payload, struct_text<I>()));
                }
            }
            auto read = Codec<A>::read(payload, ctx);
            if (!read) return std::unexpected(std::move(read.error()));
            return V(std::in_place_index<I>, std::move(*read));
        }
    }
};

}  // namespace narvo::json
