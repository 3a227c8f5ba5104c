#pragma once

// Reading and writing stored records as JSON.
//
// A record declares its members once, by specialising Record<T>; that gives
// both a reader (from an object with keys in any order, or from an array of
// the member values in declaration order) and a writer (keys in declaration
// order). Enumerations stored by name specialise Enum<T>. Anything with its
// own stored shape specialises Codec<T> with read() and write().
//
// Two reading routes exist. The text route (read_text) reads a document as
// written: a key repeated inside a record is refused and every message ends
// with its line and column. The value route (read_value) reads an already
// parsed tree: a repeated key keeps its last value and messages carry no position.
//
// A record may keep members for another owner to read (Kept): the caller of
// the reading passes a KeptReader, which reads each such member by its key,
// in the order the record's reader meets it, and gives back the value kept.
// A record whose kept members are not its own to name declares
// `kept_others`, a member map by key: there a member that matches no field is
// kept when the KeptReader knows its key, and the writer writes the map's
// values after the fields.

#include "json/value.hpp"

#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace narvo::json {

struct ReadContext;

// A member a record keeps as its stored JSON for another owner to read:
// empty when the record did not hold it.
struct Kept {
    std::optional<Value> value;

    friend bool operator==(const Kept&, const Kept&) = default;
};

// Kept members by key, for a record's `kept_others`.
using KeptMap = std::map<std::string, Kept, std::less<>>;

// Reads the stored value of a kept member named `key` and gives back the
// value to keep (empty: nothing is kept); nullopt when no owner keeps that
// key. Its error refuses the record being read.
using KeptReader =
    std::function<std::optional<Result<Kept>>(std::string_view key, const Value& stored, const ReadContext& ctx)>;

struct ReadContext {
    bool text_route = true;
    // Reads the members a record keeps (Kept); without one they are kept as they stand.
    const KeptReader* kept_reader = nullptr;
    // The keys a record with `kept_others` holds in its array form, by
    // position (its fields and the kept keys); without it the array holds its
    // fields alone.
    const std::vector<std::string>* array_order = nullptr;
};

// The owners of a record's kept members: the reader of each, and the keys the
// record's array form holds, by position.
struct KeptOwners {
    KeptOwners(KeptReader reader, std::vector<std::string> order = {})
        : read(std::move(reader)), array_order(std::move(order)) {}
    KeptReader read;
    std::vector<std::string> array_order;

    ReadContext context(bool text_route) const {
        return ReadContext{text_route, &read, array_order.empty() ? nullptr : &array_order};
    }
};

// Reads a kept member through ctx.kept_reader, if any.
Result<Kept> read_kept(std::string_view key, const Value& stored, const ReadContext& ctx);

// Builds an error that carries `position` only on the text route.
Error make_error(const ReadContext& ctx, std::string message, Position position);
// "invalid type: {found}, expected {expected}" at the position the reader reached.
Error invalid_type(const ReadContext& ctx, const Value& found, std::string_view expected);
// "invalid value: {found}, expected {expected}".
Error invalid_value(const ReadContext& ctx, const Value& found, std::string_view expected);
// "invalid length {length}, expected {expected}" at the end of the array.
Error invalid_length(const ReadContext& ctx, const Value& array, std::size_t length, std::string_view expected);
// "missing field `{name}`" at the end of the object.
Error missing_field(const ReadContext& ctx, const Value& object, std::string_view name);
// "duplicate field `{name}`" just after the repeated key.
Error duplicate_field(const ReadContext& ctx, const Member& member);
// "unknown variant `{name}`, expected ..." listing the names.
Error unknown_variant(const ReadContext& ctx, const Value& found, std::string_view name,
                      const std::string_view* names, std::size_t count);
// The same, for a variant named by an object's key: positioned just after that key.
Error unknown_variant(const ReadContext& ctx, const Member& found_key, const std::string_view* names, std::size_t count);
// Too many values in an array read as a record.
Error too_many_elements(const ReadContext& ctx, const Value& array, std::size_t expected_count);
// "expected value" where an enumeration could not even be started.
Error expected_value(const ReadContext& ctx, const Value& found);

// Reads an externally tagged value (the form of enumerations and tagged
// unions): a bare name, or a map of one name to its payload. `names` are the
// variants' names; `bare(index, value)` reads a bare name, `payload(index,
// value)` a name's payload. Both readers of the form share its errors.
template <typename T, typename Bare, typename Payload>
Result<T> read_externally_tagged(const Value& v, const ReadContext& ctx, const std::string_view* names, std::size_t count,
                                 Bare&& bare, Payload&& payload) {
    const auto index_of = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < count; ++i) {
            if (names[i] == name) return i;
        }
        return std::nullopt;
    };
    if (v.is_string()) {
        const auto index = index_of(v.as_string());
        if (!index) return std::unexpected(unknown_variant(ctx, v, v.as_string(), names, count));
        return bare(*index, v);
    }
    if (v.is_object()) {
        const auto& members = v.as_object();
        if (!ctx.text_route && members.size() != 1) return std::unexpected(invalid_value(ctx, v, "map with a single key"));
        // In text the name is read first, then its value, then the closing brace.
        if (members.empty()) return std::unexpected(make_error(ctx, "expected value", v.end()));
        const Member& only = members.front();
        const auto index = index_of(only.key);
        if (!index) return std::unexpected(unknown_variant(ctx, only, names, count));
        auto read = payload(*index, only.value);
        if (read && members.size() > 1) return std::unexpected(make_error(ctx, "expected value", only.value.end()));
        return read;
    }
    if (ctx.text_route) return std::unexpected(expected_value(ctx, v));
    return std::unexpected(invalid_type(ctx, v, "string or map"));
}

template <typename T>
struct Codec;

template <typename T>
struct Record;

template <typename T>
struct Enum;

enum Presence {
    kRequired,  // a missing key fails with "missing field"
    kDefault,   // a missing key keeps the value of a default-constructed record
    kOptional,  // a std::optional member: a missing key or null reads as empty
    kNullable,  // a std::optional member: a missing key or null reads as empty, but
                // the array form must reach it (a short array fails as for kRequired)
};

// A member of type M stored as S (S is M unless the member is declared with field_as).
template <typename Owner, typename M, typename S = M>
struct Field {
    using Stored = S;
    std::string_view name;
    M Owner::*member;
    Presence presence;
};

template <typename Owner, typename M>
constexpr Field<Owner, M> field(std::string_view name, M Owner::*member, Presence presence = kRequired) {
    return Field<Owner, M>{name, member, presence};
}

// A member kept in memory as M and read and written in its stored form S
// through StoredForm<M, S>.
template <typename S, typename Owner, typename M>
constexpr Field<Owner, M, S> field_as(std::string_view name, M Owner::*member, Presence presence = kRequired) {
    return Field<Owner, M, S>{name, member, presence};
}

// The conversion between a member's memory form M and its stored form S.
// Integers of one width convert bit for bit (a stored -1 read into an unsigned
// member is that type's highest value and is written back as -1); sets, maps
// (by key) and optionals convert their elements.
template <typename M, typename S>
struct StoredForm;

template <std::integral M, std::integral S>
    requires(sizeof(M) == sizeof(S))
struct StoredForm<M, S> {
    static constexpr M to_memory(S stored) noexcept { return static_cast<M>(stored); }
    static constexpr S to_stored(M value) noexcept { return static_cast<S>(value); }
};

template <typename M, typename S>
struct StoredForm<std::set<M>, std::set<S>> {
    static std::set<M> to_memory(const std::set<S>& stored) {
        std::set<M> out;
        for (const S& item : stored) out.insert(StoredForm<M, S>::to_memory(item));
        return out;
    }
    static std::set<S> to_stored(const std::set<M>& values) {
        std::set<S> out;
        for (const M& item : values) out.insert(StoredForm<M, S>::to_stored(item));
        return out;
    }
};

template <typename KM, typename KS, typename T>
struct StoredForm<std::map<KM, T>, std::map<KS, T>> {
    static std::map<KM, T> to_memory(std::map<KS, T>&& stored) {
        std::map<KM, T> out;
        for (auto& [key, value] : stored) out.insert_or_assign(StoredForm<KM, KS>::to_memory(key), std::move(value));
        return out;
    }
    static std::map<KS, T> to_stored(const std::map<KM, T>& values) {
        std::map<KS, T> out;
        for (const auto& [key, value] : values) out.insert_or_assign(StoredForm<KM, KS>::to_stored(key), value);
        return out;
    }
};

template <typename M, typename S>
struct StoredForm<std::optional<M>, std::optional<S>> {
    static std::optional<M> to_memory(std::optional<S>&& stored) {
        if (!stored) return std::nullopt;
        return StoredForm<M, S>::to_memory(std::move(*stored));
    }
    static std::optional<S> to_stored(const std::optional<M>& value) {
        if (!value) return std::nullopt;
        return StoredForm<M, S>::to_stored(*value);
    }
};

template <typename E>
struct Variant {
    std::string_view name;
    E value;
};

template <typename E>
constexpr Variant<E> variant(std::string_view name, E value) {
    return Variant<E>{name, value};
}

template <typename T>
concept DeclaredRecord = requires { Record<T>::fields; Record<T>::name; };

template <typename T>
concept DeclaredEnum = requires { Enum<T>::variants; Enum<T>::name; };

// The keys of a declared record, in the order of its fields.
template <DeclaredRecord T>
constexpr auto field_names() {
    return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
                      Record<T>::fields);
}

// ---- scalars ---------------------------------------------------------------

template <>
struct Codec<bool> {
    static Result<bool> read(const Value& v, const ReadContext& ctx) {
        if (!v.is_bool()) return std::unexpected(invalid_type(ctx, v, "a boolean"));
        return v.as_bool();
    }
    static Value write(bool b) { return Value(b); }
};

template <typename T>
constexpr std::string_view integer_type_name() {
    if constexpr (std::is_signed_v<T>) {
        if constexpr (sizeof(T) == 1) return "i8";
        else if constexpr (sizeof(T) == 2) return "i16";
        else if constexpr (sizeof(T) == 4) return "i32";
        else return "i64";
    } else {
        if constexpr (sizeof(T) == 1) return "u8";
        else if constexpr (sizeof(T) == 2) return "u16";
        else if constexpr (sizeof(T) == 4) return "u32";
        else return "u64";
    }
}

template <typename T>
    requires(std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>)
struct Codec<T> {
    static Result<T> read(const Value& v, const ReadContext& ctx) {
        constexpr auto name = integer_type_name<T>();
        if (v.kind() == Kind::U64) {
            if (v.as_u64() > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                return std::unexpected(invalid_value(ctx, v, name));
            }
            return static_cast<T>(v.as_u64());
        }
        if (v.kind() == Kind::I64) {
            const std::int64_t i = v.as_i64();
            if constexpr (std::is_unsigned_v<T>) {
                if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                    return std::unexpected(invalid_value(ctx, v, name));
                }
            } else {
                if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                    i > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
                    return std::unexpected(invalid_value(ctx, v, name));
                }
            }
            return static_cast<T>(i);
        }
        return std::unexpected(invalid_type(ctx, v, name));
    }
    static Value write(T x) {
        if constexpr (std::is_signed_v<T>) return Value(static_cast<std::int64_t>(x));
        else return Value(static_cast<std::uint64_t>(x));
    }
};

template <>
struct Codec<double> {
    static Result<double> read(const Value& v, const ReadContext& ctx) {
        if (!v.is_number()) return std::unexpected(invalid_type(ctx, v, "f64"));
        return v.as_double();
    }
    static Value write(double d) { return Value(d); }
};

template <>
struct Codec<float> {
    static Result<float> read(const Value& v, const ReadContext& ctx) {
        if (!v.is_number()) return std::unexpected(invalid_type(ctx, v, "f32"));
        if (v.kind() == Kind::F32) return v.as_f32();
        return static_cast<float>(v.as_double());
    }
    static Value write(float f) { return Value(f); }
};

template <>
struct Codec<std::string> {
    static Result<std::string> read(const Value& v, const ReadContext& ctx) {
        if (!v.is_string()) return std::unexpected(invalid_type(ctx, v, "a string"));
        return v.as_string();
    }
    static Value write(const std::string& s) { return Value(s); }
};

// A stored value kept as it is (checked only for being JSON).
template <>
struct Codec<Value> {
    static Result<Value> read(const Value& v, const ReadContext&) { return v; }
    static Value write(const Value& v) { return v; }
};

// Written as its value, null when empty.
template <>
struct Codec<Kept> {
    static Result<Kept> read(const Value& v, const ReadContext&) { return Kept{v}; }
    static Value write(const Kept& kept) { return kept.value ? *kept.value : Value(nullptr); }
};

// ---- containers ------------------------------------------------------------

template <typename T>
struct Codec<std::optional<T>> {
    static Result<std::optional<T>> read(const Value& v, const ReadContext& ctx) {
        if (v.is_null()) return std::optional<T>{};
        auto inner = Codec<T>::read(v, ctx);
        if (!inner) return std::unexpected(std::move(inner.error()));
        return std::optional<T>(std::move(*inner));
    }
    static Value write(const std::optional<T>& x) { return x ? Codec<T>::write(*x) : Value(nullptr); }
};

template <typename T>
struct Codec<std::vector<T>> {
    static Result<std::vector<T>> read(const Value& v, const ReadContext& ctx) {
        if (!v.is_array()) return std::unexpected(invalid_type(ctx, v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.as_array().size());
        for (const auto& element : v.as_array()) {
            auto item = Codec<T>::read(element, ctx);
            if (!item) return std::unexpected(std::move(item.error()));
            out.push_back(std::move(*item));
        }
        return out;
    }
    static Value write(const std::vector<T>& xs) {
        Value::Array out;
        out.reserve(xs.size());
        for (const auto& x : xs) out.push_back(Codec<T>::write(x));
        return Value(std::move(out));
    }
};

// A set is stored as an array; repeated members collapse into one.
template <typename T>
struct Codec<std::set<T>> {
    static Result<std::set<T>> read(const Value& v, const ReadContext& ctx) {
        auto items = Codec<std::vector<T>>::read(v, ctx);
        if (!items) return std::unexpected(std::move(items.error()));
        return std::set<T>(std::make_move_iterator(items->begin()), std::make_move_iterator(items->end()));
    }
    static Value write(const std::set<T>& items) {
        Value::Array out;
        for (const auto& item : items) out.push_back(Codec<T>::write(item));
        return Value(std::move(out));
    }
};

std::string array_of_length(std::size_t n);

template <typename T, std::size_t N>
struct Codec<std::array<T, N>> {
    static Result<std::array<T, N>> read(const Value& v, const ReadContext& ctx) {
        if (!v.is_array()) return std::unexpected(invalid_type(ctx, v, array_of_length(N)));
        const auto& elements = v.as_array();
        if (elements.size() < N) return std::unexpected(invalid_length(ctx, v, elements.size(), array_of_length(N)));
        if (elements.size() > N) return std::unexpected(too_many_elements(ctx, v, N));
        std::array<T, N> out{};
        for (std::size_t i = 0; i < N; ++i) {
            auto item = Codec<T>::read(elements[i], ctx);
            if (!item) return std::unexpected(std::move(item.error()));
            out[i] = std::move(*item);
        }
        return out;
    }
    static Value write(const std::array<T, N>& xs) {
        Value::Array out;
        for (const auto& x : xs) out.push_back(Codec<T>::write(x));
        return Value(std::move(out));
    }
};

// Reads a map key that holds an integer the way a number standing in quotes
// is read: the key must begin with a digit or "-" and hold one JSON number and
// nothing else. Returns that number (positioned inside the key on the text
// route); the caller's number reader then checks its type and range.
Result<Value> read_numeric_key(const ReadContext& ctx, const Member& member);

template <typename K, typename T>
struct Codec<std::map<K, T>> {
    static Result<std::map<K, T>> read(const Value& v, const ReadContext& ctx) {
        if (!v.is_object()) return std::unexpected(invalid_type(ctx, v, "a map"));
        std::map<K, T> out;
        for (const auto& member : v.as_object()) {
            auto key = read_key(member, ctx);
            if (!key) return std::unexpected(std::move(key.error()));
            auto item = Codec<T>::read(member.value, ctx);
            if (!item) return std::unexpected(std::move(item.error()));
            out.insert_or_assign(std::move(*key), std::move(*item));
        }
        return out;
    }
    static Value write(const std::map<K, T>& xs) {
        Value::Object out;
        for (const auto& [key, x] : xs) {
            if constexpr (std::same_as<K, std::string>) {
                out.push_back(Member{key, Codec<T>::write(x), {}});
            } else {
                out.push_back(Member{std::to_string(key), Codec<T>::write(x), {}});
            }
        }
        return Value(std::move(out));
    }

private:
    static Result<K> read_key(const Member& member, const ReadContext& ctx) {
        if constexpr (std::same_as<K, std::string>) {
            return member.key;
        } else {
            auto number = read_numeric_key(ctx, member);
            if (!number) return std::unexpected(std::move(number.error()));
            return Codec<K>::read(*number, ctx);
        }
    }
};

// Reads a map whose keys are read as string values (enumeration names); a bad
// key's error points at the key on the text route.
template <typename K, typename T>
Result<std::map<K, T>> read_named_key_map(const Value& v, const ReadContext& ctx) {
    if (!v.is_object()) return std::unexpected(invalid_type(ctx, v, "a map"));
    std::map<K, T> out;
    for (const auto& member : v.as_object()) {
        auto key = Codec<K>::read(Value(member.key), ctx);
        if (!key) {
            auto error = std::move(key.error());
            error.position = ctx.text_route ? member.key_end : Position{};
            return std::unexpected(std::move(error));
        }
        auto item = Codec<T>::read(member.value, ctx);
        if (!item) return std::unexpected(std::move(item.error()));
        out.insert_or_assign(std::move(*key), std::move(*item));
    }
    return out;
}

// ---- declared enumerations -------------------------------------------------

template <DeclaredEnum E>
struct Codec<E> {
    static constexpr auto& variants = Enum<E>::variants;

    static Result<E> read(const Value& v, const ReadContext& ctx) {
        return read_externally_tagged<E>(
            v, ctx, names.data(), names.size(), [](std::size_t i, const Value&) -> Result<E> { return variants[i].value; },
            [&](std::size_t i, const Value& payload) -> Result<E> {
                if (!payload.is_null()) return std::unexpected(invalid_type(ctx, payload, "unit"));
                return variants[i].value;
            });
    }

    static Value write(E value) {
        for (const auto& entry : variants) {
            if (entry.value == value) return Value(entry.name);
        }
        return Value(variants.front().name);
    }

private:
    static constexpr auto names = [] {
        std::array<std::string_view, std::tuple_size_v<std::remove_cvref_t<decltype(variants)>>> out{};
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = variants[i].name;
        return out;
    }();
};

// ---- declared records ------------------------------------------------------

template <DeclaredRecord T>
struct Codec<T> {
    static constexpr auto& fields = Record<T>::fields;
    static constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;

    // "struct Name", or "struct variant Enum::Variant" for the fields of an
    // enumeration variant (a Record that declares `is_variant = true`).
    static std::string expecting() {
        if constexpr (requires { Record<T>::is_variant; }) {
            if constexpr (Record<T>::is_variant) return "struct variant " + std::string(Record<T>::name);
        }
        return "struct " + std::string(Record<T>::name);
    }

    static Result<T> read(const Value& v, const ReadContext& ctx) {
        if (v.is_object()) return read_object(v, ctx);
        if (v.is_array()) return read_array(v, ctx);
        return std::unexpected(invalid_type(ctx, v, expecting()));
    }

    static Value write(const T& record) {
        Value::Object out;
        out.reserve(field_count);
        std::apply([&](const auto&... f) { (out.push_back(Member{std::string(f.name), write_member(record, f), {}}), ...); },
                   fields);
        if constexpr (requires { Record<T>::kept_others; }) {
            for (const auto& [key, kept] : record.*(Record<T>::kept_others)) {
                if (kept.value) out.push_back(Member{key, *kept.value, {}});
            }
        }
        return Value(std::move(out));
    }

private:
    template <typename F>
    static Value write_member(const T& record, const F& f) {
        using M = std::remove_cvref_t<decltype(record.*(f.member))>;
        using S = typename F::Stored;
        if constexpr (std::same_as<M, S>) {
            return Codec<M>::write(record.*(f.member));
        } else {
            return Codec<S>::write(StoredForm<M, S>::to_stored(record.*(f.member)));
        }
    }

    template <typename F>
    static std::optional<Error> read_member(T& out, const F& f, const Value& v, const ReadContext& ctx) {
        using M = std::remove_cvref_t<decltype(out.*(f.member))>;
        using S = typename F::Stored;
        auto item = [&] {
            if constexpr (std::same_as<M, Kept>) return read_kept(f.name, v, ctx);
            else return Codec<S>::read(v, ctx);
        }();
        if (!item) return std::move(item.error());
        if constexpr (std::same_as<M, S>) {
            out.*(f.member) = std::move(*item);
        } else {
            out.*(f.member) = StoredForm<M, S>::to_memory(std::move(*item));
        }
        return std::nullopt;
    }

    // A member that matches no field, read into `kept_others` when its key has an owner.
    static std::optional<Error> read_other(T& out, const Member& member, const ReadContext& ctx, std::set<std::string>& seen) {
        if constexpr (requires { Record<T>::kept_others; }) {
            if (!ctx.kept_reader || !*ctx.kept_reader) return std::nullopt;
            auto kept = (*ctx.kept_reader)(member.key, member.value, ctx);
            if (!kept) return std::nullopt;
            if (!seen.insert(member.key).second && ctx.text_route) return duplicate_field(ctx, member);
            if (!*kept) return std::move(kept->error());
            KeptMap& others = out.*(Record<T>::kept_others);
            if ((*kept)->value) others.insert_or_assign(member.key, std::move(**kept));
            else others.erase(member.key);
        } else {
            (void)out, (void)member, (void)ctx, (void)seen;
        }
        return std::nullopt;
    }

    static Result<T> read_object(const Value& v, const ReadContext& ctx) {
        T out{};
        std::array<bool, field_count> seen{};
        std::set<std::string> seen_others;
        std::optional<Error> error;
        for (const auto& member : v.as_object()) {
            std::size_t index = 0;
            bool matched = false;
            std::apply(
                [&](const auto&... f) {
                    (([&] {
                         if (matched || error) return;
                         if (f.name == member.key) {
                             matched = true;
                             if (seen[index] && ctx.text_route) {
                                 error = duplicate_field(ctx, member);
                                 return;
                             }
                             seen[index] = true;
                             error = read_member(out, f, member.value, ctx);
                         }
                         ++index;
                     }()),
                     ...);
                },
                fields);
            if (!matched && !error) error = read_other(out, member, ctx, seen_others);
            if (error) return std::unexpected(std::move(*error));
        }
        std::size_t index = 0;
        std::apply(
            [&](const auto&... f) {
                (([&] {
                     if (!error && !seen[index] && f.presence == kRequired) error = missing_field(ctx, v, f.name);
                     ++index;
                 }()),
                 ...);
            },
            fields);
        if (error) return std::unexpected(std::move(*error));
        return out;
    }

    // The array form by the context's order: each position is a field or a kept key.
    static Result<T> read_ordered_array(const Value& v, const ReadContext& ctx, const std::vector<std::string>& order) {
        T out{};
        const auto& elements = v.as_array();
        const std::string expected =
            expecting() + " with " + std::to_string(order.size()) + (order.size() == 1 ? " element" : " elements");
        std::optional<Error> error;
        std::set<std::string> seen_others;
        for (std::size_t i = 0; i < order.size() && !error; ++i) {
            bool matched = false;
            std::apply(
                [&](const auto&... f) {
                    (([&] {
                         if (matched || f.name != order[i]) return;
                         matched = true;
                         if (i < elements.size()) error = read_member(out, f, elements[i], ctx);
                         // Named by the position of the first required member that is missing.
                         else if (f.presence == kRequired || f.presence == kNullable) error = invalid_length(ctx, v, i, expected);
                     }()),
                     ...);
                },
                fields);
            if (!matched && i < elements.size()) error = read_other(out, Member{order[i], elements[i], {}, {}}, ctx, seen_others);
        }
        if (error) return std::unexpected(std::move(*error));
        if (elements.size() > order.size()) return std::unexpected(too_many_elements(ctx, v, order.size()));
        return out;
    }

    static Result<T> read_array(const Value& v, const ReadContext& ctx) {
        if constexpr (requires { Record<T>::kept_others; }) {
            if (ctx.array_order) return read_ordered_array(v, ctx, *ctx.array_order);
        }
        T out{};
        const auto& elements = v.as_array();
        std::optional<Error> error;
        std::size_t index = 0;
        std::apply(
            [&](const auto&... f) {
                (([&] {
                     if (error) return;
                     if (index < elements.size()) {
                         error = read_member(out, f, elements[index], ctx);
                     } else if (f.presence == kRequired || f.presence == kNullable) {
                         // Named by the index of the first required member that is missing.
                         error = invalid_length(ctx, v, index,
                                                expecting() + " with " + std::to_string(field_count) +
                                                    (field_count == 1 ? " element" : " elements"));
                     }
                     ++index;
                 }()),
                 ...);
            },
            fields);
        if (error) return std::unexpected(std::move(*error));
        if (elements.size() > field_count) return std::unexpected(too_many_elements(ctx, v, field_count));
        return out;
    }
};

// ---- entry points ----------------------------------------------------------

template <typename T>
Result<T> read_value(const Value& value) {
    return Codec<T>::read(value, ReadContext{false});
}

template <typename T>
Result<T> read_text(std::string_view text) {
    auto document = parse(text);
    if (!document) return std::unexpected(std::move(document.error()));
    return Codec<T>::read(*document, ReadContext{true});
}

// The same, with the kept members read by `kept`.
template <typename T>
Result<T> read_value(const Value& value, const KeptReader& kept) {
    return Codec<T>::read(value, ReadContext{false, &kept});
}

template <typename T>
Result<T> read_text(std::string_view text, const KeptReader& kept) {
    auto document = parse(text);
    if (!document) return std::unexpected(std::move(document.error()));
    return Codec<T>::read(*document, ReadContext{true, &kept});
}

template <typename T>
Value to_value(const T& x) {
    return Codec<T>::write(x);
}

// Pretty text with keys in declaration order.
template <typename T>
std::string to_pretty_text(const T& x) {
    return write_pretty(to_value(x));
}

}  // namespace narvo::json
