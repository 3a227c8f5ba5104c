/*
 * Checks and tidies the text of a tune field, leaving the parsing itself to parse_xcp_value.
 */
#include "views/calibration/tune.hpp"

#include "base/text_trim.hpp"
#include "xcp/value_codec.hpp"

#include <fmt/format.h>

namespace narvo {

// Turns " 0x1a" into "1A". It does not check that the characters are hex digits, so
// canonicalize_tune_text parses first.
std::string normalize_hex_digits(std::string_view text) {
    text = trim_ascii(text);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool is_integer_access(XcpDataType type) { return is_integer_data_type(type); }

TuneCheck check_tune_text(std::string_view text, XcpDataType access, const TuneTarget& target, bool hex) {
    const std::string_view value = trim_ascii(text);
    if (value.empty()) return {};
    const std::uint64_t access_size = access == XcpDataType::Bytes ? target.size : xcp_data_type_size(access);
    // A size of 0 skips the range checks, which also keeps access_size - 1 from wrapping.
    if (access_size != 0) {
        if (access != XcpDataType::Bytes && access_size > target.size) {
            return {TuneCheck::State::Invalid,
                    fmt::format("Tune access is {} bytes, but {} is only {} bytes.", access_size, target.name, target.size)};
        }
        const std::uint64_t last = target.address + (access_size - 1);
        // Four bytes at 0xFFFFFFFC end at 0xFFFFFFFF and pass; at 0xFFFFFFFD they are refused. The
        // first comparison catches a 64-bit wrap.
        if (last < target.address || last > 0xFFFFFFFFu) {
            return {TuneCheck::State::Invalid, fmt::format("Tune access for {} exceeds XCP 32-bit addressing.", target.name)};
        }
    }
    // Size and address problems are reported before this one.
    if (target.check_writable && !target.writable) {
        return {TuneCheck::State::Invalid, fmt::format("{} is read-only.", target.name)};
    }
    if (auto parsed = parse_xcp_value(access, value, true, hex); !parsed) return {TuneCheck::State::Invalid, parsed.error()};
    return {TuneCheck::State::Valid, {}};
}

bool canonicalize_tune_text(std::string& text, XcpDataType access, bool hex) {
    if (!hex || !is_integer_access(access)) return false;
    if (!parse_xcp_value(access, text, true, true)) return false;
    std::string canonical = "0x" + normalize_hex_digits(text);
    // "1a" becomes "0x1A"; "0x1A" comes out the same and reports no change.
    if (canonical == text) return false;
    text = std::move(canonical);
    return true;
}

}  // namespace narvo
