/*
 * Builds the errors that the record readers share, and holds the two readers that need no
 * template: kept members and numeric map keys. The error builders word a message, choose the
 * position a reader would have reached, and go through make_error, which blanks that position when
 * an already parsed tree is being read. Callers can therefore pass positions without checking the
 * route themselves.
 */
#include "json/record.hpp"

#include <fmt/format.h>

#include "base/printable_text.hpp"

namespace narvo::json {

namespace {

// Scalars have been consumed when the reader notices them; containers are
// only peeked at, so their position is the point before them.
Position reached_position(const Value& found) {
    return (found.is_array() || found.is_object()) ? found.begin() : found.end();
}

std::string unexpected_text(const Value& found) { return describe_unexpected(found); }

}  // namespace

// The one place where the route decides about positions; on the value route the default Position
// stands for none.
Error make_error(const ReadContext& ctx, std::string message, Position position) {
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
    return make_error(ctx, fmt::format("missing field `{}`", name), object.end());
}

Error duplicate_field(const ReadContext& ctx, const Member& member) {
    return make_error(ctx, fmt::format("duplicate field `{}`", printable_text(member.key)), member.key_end);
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
        expected = "expected one of ";
        for (std::size_t i = 0; i < count; ++i) {
            if (i) expected += ", ";
            expected += fmt::format("`{}`", names[i]);
        }
    }
    return make_error(ctx, fmt::format("unknown variant `{}`, {}", printable_text(name), expected), found.end());
}

Error unknown_variant(const ReadContext& ctx, const Member& found_key, const std::string_view* names, std::size_t count) {
    // The empty Value only fills the parameter: its position is replaced on the next line by the
    // end of the key, and the message is built from the name alone.
    Error error = unknown_variant(ctx, Value(), found_key.key, names, count);
    return make_error(ctx, std::move(error.message), found_key.key_end);
}

// On the text route the array must hold more than expected_count elements, since the first surplus
// one is looked up by that index.
Error too_many_elements(const ReadContext& ctx, const Value& array, std::size_t expected_count) {
    const auto& elements = array.as_array();
    if (!ctx.text_route) {
        return make_error(ctx, fmt::format("invalid length {}, expected fewer elements in array", elements.size()), {});
    }
    const Position begin = elements[expected_count].begin();
    // A value begins before its first byte, so one is added to name that byte: in "[1,2,3]" read
    // as two elements, the 3 begins at column 5 and is reported at 6.
    return make_error(ctx, "trailing characters", Position{begin.line, begin.column + 1});
}

Error expected_value(const ReadContext& ctx, const Value& found) {
    const Position begin = found.begin();
    return make_error(ctx, "expected value", Position{begin.line, begin.column + 1});
}

Result<Kept> read_kept(std::string_view key, const Value& stored, const ReadContext& ctx) {
    // Both a null pointer and an empty function mean no reader; calling an empty std::function
    // would throw.
    if (!ctx.kept_reader || !*ctx.kept_reader) return Kept{stored};
    auto kept = (*ctx.kept_reader)(key, stored, ctx);
    // No owner claims the key, so the member is kept as it was stored. A reader's own error, by
    // contrast, travels on through the return below.
    if (!kept) return Kept{stored};
    return std::move(*kept);
}

std::string array_of_length(std::size_t n) { return fmt::format("an array of length {}", n); }

namespace {

// A place inside a key: `offset` bytes after its opening quote.
Position in_key(const Member& member, std::size_t offset) {
    return Position{member.key_begin.line, member.key_begin.column + static_cast<std::uint32_t>(offset)};
}

}  // namespace

Result<Value> read_numeric_key(const ReadContext& ctx, const Member& member) {
    const std::string& key = member.key;
    const auto not_a_number = [&](Position position) {
        return std::unexpected(make_error(ctx, "invalid value: expected key to be a number in quotes", position));
    };
    // Tested up front so that an empty key or one like "abc" gets the message about keys instead
    // of the parser's plain "invalid number".
    if (key.empty() || (key.front() != '-' && (key.front() < '0' || key.front() > '9'))) {
        return not_a_number(in_key(member, 0));
    }
    // The number is read as if the closing quote followed it, so a number cut
    // short ("-", "1.") fails on that quote.
    const std::string text = key + '"';
    std::size_t consumed = 0;
    auto number = parse_number_prefix(text, consumed);
    if (!number) {
        Error error = std::move(number.error());
        // The parsed text starts on its own first line and a number contains no line break, so the
        // error's column is also an offset into the key. For "-" it is 2, which lands on the
        // closing quote.
        return std::unexpected(make_error(ctx, std::move(error.message), in_key(member, error.position.column)));
    }
    // Something follows the number: for "12x" consumed is 2, and the added one makes the position
    // count the x.
    if (consumed != key.size()) return not_a_number(in_key(member, consumed + 1));
    // The span from the parser is relative to the temporary text; it is moved into the document so
    // that a later type or range error points at the key.
    number->set_span(in_key(member, 0), in_key(member, consumed));
    return number;
}

}  // namespace narvo::json
