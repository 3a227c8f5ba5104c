/*
 * Reads the data text of a message into bytes: the brackets are checked, the inside is cut into
 * elements, and the first element that fails ends the parse with its error. The elements are
 * views, so the text must outlive them.
 */
#include "script/payload.hpp"

#include <utility>

#include <fmt/format.h>

#include "script/text.hpp"

namespace narvo {

std::expected<std::vector<std::string_view>, std::string> split_script_data_array(std::string_view text) {
    const std::string_view trimmed = trim_script_text(text);
    if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') {
        return std::unexpected(fmt::format("Data must be an array like [0x01, 0x02]: {}", text));
    }
    const std::string_view inside = trim_script_text(trimmed.substr(1, trimmed.size() - 2));
    // "[]" and "[ ]" are a valid payload of no bytes.
    if (inside.empty()) return std::vector<std::string_view>{};
    return split_script_arguments(inside);
}

std::expected<std::uint8_t, std::string> parse_script_data_byte(std::string_view text) {
    const std::string_view trimmed = trim_script_text(text);
    std::string_view digits = trimmed;
    if (digits.starts_with("0x") || digits.starts_with("0X")) digits.remove_prefix(2);
    // "10" therefore gives 16. Decimal is reached only when this fails, as for "255", since 0x255
    // does not fit a byte.
    if (auto hex = read_unsigned<std::uint8_t>(digits, 16)) return *hex;
    if (auto decimal = read_unsigned<std::uint8_t>(trimmed, 10)) return *decimal;
    return std::unexpected(fmt::format("Invalid data byte: {}", text));
}

std::expected<std::vector<std::uint8_t>, std::string> parse_script_payload(std::string_view text) {
    auto elements = split_script_data_array(text);
    if (!elements) return std::unexpected(std::move(elements.error()));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(elements->size());
    for (const std::string_view element : *elements) {
        auto byte = parse_script_data_byte(element);
        if (!byte) return std::unexpected(std::move(byte.error()));
        bytes.push_back(*byte);
    }
    return bytes;
}

}  // namespace narvo
