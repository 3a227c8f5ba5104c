/*
 * Builds the errors that JSON readers return and parses object keys that stand for integers. The
 * error builders pass their message and a position to make_error, which decides by the context
 * whether the position is kept. The position depends on the kind of error, for example the end of
 * a key for a duplicate or the start of the first surplus element.
 */
#include "types/json/json.hpp"

#include <charconv>
#include <fmt/format.h>

namespace narvo::json {

namespace {

// Scalars have been consumed when the reader notices them; containers are
// only peeked at, so their position is the point before them.
Position reached_position(const Value& found) {
    return (found.is_array() || found.is_object()) ? found.begin() : found.end();
}

std::string unexpected_text(const Value& found) { return describe_unexpected(found); }

}  // namespace

Error make_error(const ReadContext& ctx, std::string message, Position position) {
    // Off the text route the position is replaced by a default one, so callers can pass theirs
    // without checking the route.
    return Error{std::move(message), ctx.text_route ? position : Position{}};
}

Error invalid_type(const ReadContext& ctx, const Value& found, std::string_view expected) {
    return make_error(ctx, fmt::format("invalid type: {}, expected {}", unexpected_text(found), expected),
                      reached_position(found));
}

Error invalid_value(const ReadContext& ctx, const Value& found, std::string_view expected) {
    return make_error(ctx, fmt::format("invalid value: {}, expected {}", unexpected_text(found), expected),
                      reached_position(found));
}

Error invalid_length(const ReadContext& ctx, const Value& array, std::size_t length, std::string_view expected) {
    return make_error(ctx, fmt::format("invalid length {}, expected {}", length, expected), array.end());
}

Error missing_field(const ReadContext& ctx, const Value& object, std::string_view name) {
    // That a field is missing is known only once the object closes, hence its end as the position.
    return make_error(ctx, fmt::format("missing field `{}`", name), object.end());
}

Error duplicate_field(const ReadContext& ctx, const Member& member) {
    return make_error(ctx, fmt::format("duplicate field `{}`", member.key), member.key_end);
}

Error unknown_variant(const ReadContext& ctx, const Value& found, std::string_view name, const std::string_view* names,
                      std::size_t count) {
    std::string expected;
    if (count == 0) {
        expected = "there are no variants";
    } else if (count == 1) {
        expected = fmt::format("expected `{}`", names[0]);
    } else if (count == 2) {
        expected = fmt::format("expected `{}` or `{}`", names[0], names[1]);
    } else {
        // Three names a, b and c give "expected one of `a`, `b`, `c`".
        expected = "expected one of ";
        for (std::size_t i = 0; i < count; ++i) {
            if (i) expected += ", ";
            expected += fmt::format("`{}`", names[i]);
        }
    }
    return make_error(ctx, fmt::format("unknown variant `{}`, {}", name, expected), found.end());
}

// The array must hold more than expected_count elements, since the text route indexes the first
// surplus one. For [1, 2, 3] with 2 expected, that is elements[2], the 3, and the error points one
// column past its start. Off the text route the message gives the actual length, 3, instead.
Error too_many_elements(const ReadContext& ctx, const Value& array, std::size_t expected_count) {
    const auto& elements = array.as_array();
    if (!ctx.text_route) {
        return make_error(ctx, fmt::format("invalid length {}, expected fewer elements in array", elements.size()), {});
    }
    const Position begin = elements[expected_count].begin();
    return make_error(ctx, "trailing characters", Position{begin.line, begin.column + 1});
}

Error expected_value(const ReadContext& ctx, const Value& found) {
    const Position begin = found.begin();
    return make_error(ctx, "expected value", Position{begin.line, begin.column + 1});
}

std::string array_of_length(std::size_t n) { return fmt::format("an array of length {}", n); }

// Accepts a key only if all of it is a number in range. "-5" gives -5, while "5x" stops early,
// "+5" and the empty key do not parse, and a value beyond 64 bits reports out of range; all of
// these give nullopt.
std::optional<std::int64_t> parse_signed_key(const std::string& key) {
    std::int64_t value = 0;
    const auto result = std::from_chars(key.data(), key.data() + key.size(), value);
    if (result.ec != std::errc{} || result.ptr != key.data() + key.size() || key.empty()) return std::nullopt;
    return value;
}

// Follows the same rules without a sign, so "-1" gives nullopt instead of wrapping to a large
// number.
std::optional<std::uint64_t> parse_unsigned_key(const std::string& key) {
    std::uint64_t value = 0;
    const auto result = std::from_chars(key.data(), key.data() + key.size(), value);
    if (result.ec != std::errc{} || result.ptr != key.data() + key.size() || key.empty()) return std::nullopt;
    return value;
}

Error numeric_key_error(const ReadContext& ctx, const Member& member) {
    return make_error(ctx, "invalid value: expected key to be a number in quotes", member.key_end);
}

}  // namespace narvo::json
