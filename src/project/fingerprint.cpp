/*
 * Reduces a project to one 64-bit number. Each chosen member is written as compact sorted JSON and
 * appended to a single byte string, with marks that keep neighbouring parts apart, and SipHash-1-3
 * runs over the whole string at the end. View-only members are removed from a copy of the
 * workspaces first.
 */
#include "project/fingerprint.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace narvo {

namespace {

// Needs b from 1 to 63; with 0 the right shift would be by 64, which is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    std::uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
};

// Builds the number byte by byte, so the host's byte order has no effect: 01 02 gives 0x0201.
// Takes at most 8 bytes, and none give 0.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
    std::uint64_t out = 0;
    for (std::size_t i = 0; i < n; ++i) out |= std::uint64_t{p[i]} << (8 * i);
    return out;
}

// The byte sequence that is hashed, part by part.
class Parts {
public:
    // The byte 0xFF does not occur in UTF-8, so it marks the end of a text: "ab", "c" and "a",
    // "bc" give different sequences.
    void text(std::string_view s) {
        bytes_.append(s);
        bytes_.push_back(static_cast<char>(0xFF));
    }
    // The length goes first, as 8 little-endian bytes, so the content needs no end mark.
    void bytes(std::string_view s) {
        const std::uint64_t n = s.size();
        for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
        bytes_.append(s);
    }
    const std::string& all() const { return bytes_; }

private:
    std::string bytes_;
};

// Sorting makes the result independent of the order in which members were stored.
std::string compact(const json::Value& value) { return json::write_compact(json::sorted_tree(value)); }

template <typename T>
std::string compact_of(const T& x) {
    return compact(json::to_value(x));
}

void strip_view_members(json::Value& value) {
    static constexpr std::string_view dropped[] = {"rect", "viewport", "focused_node", "focused_surface", "scroll"};
    if (value.is_array()) {
        for (auto& element : value.as_array()) strip_view_members(element);
    } else if (value.is_object()) {
        // Erasing before descending saves walking subtrees that are dropped anyway.
        std::erase_if(value.as_object(), [](const json::Member& m) { return std::ranges::find(dropped, m.key) != std::end(dropped); });
        for (auto& member : value.as_object()) strip_view_members(member.value);
    }
}

std::string workspaces_without_view_members(const std::optional<json::Value>& workspaces) {
    // A copy, since stripping must not change the project. Missing workspaces count as an empty
    // array, so both hash alike.
    json::Value copy = workspaces ? *workspaces : json::Value::array();
    if (copy.is_array()) {
        for (auto& workspace : copy.as_array()) {
            if (auto* layout = workspace.is_object() ? workspace.find("dock_state") : nullptr) strip_view_members(*layout);
        }
    }
    return compact(copy);
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
    SipState s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
               k1 ^ 0x7465646279746573ull};
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    const std::size_t whole = n - n % 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        const std::uint64_t m = load_le(p + i, 8);
        s.v3 ^= m;
        s.round();
        s.v0 ^= m;
    }
    // The last word holds the length modulo 256 in its top byte and the 0 to 7 left-over bytes
    // below. For 20 bytes, whole is 16 and 4 bytes are left. It is mixed in even when nothing is
    // left over.
    const std::uint64_t last = (std::uint64_t{n & 0xFF} << 56) | load_le(p + whole, n % 8);
    s.v3 ^= last;
    s.round();
    s.v0 ^= last;
    s.v2 ^= 0xFF;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t project_fingerprint(const ProjectConfig& p) {
    // The order of the parts belongs to the hash: swapping two calls changes the number for an
    // unchanged project.
    Parts parts;
    parts.text(compact_of(p.hardware_channels));
    parts.text(compact_of(p.channel_aliases));
    parts.text(compact_of(p.dbc_paths));
    parts.text(compact_of(p.nrvdbc_documents));
    parts.bytes(workspaces_without_view_members(p.workspaces));
    parts.text(std::to_string(p.active_workspace_index));
    parts.text(compact_of(p.log_storage_settings));
    for (const auto& [key, kept] : kept_keys(p)) {
        if (!kept->value) continue;  // an empty key is an absent one
        // The key is hashed with its value, so the same value under another key counts as a
        // change.
        parts.text(key);
        parts.bytes(compact(*kept->value));
    }
    // What swapping a DBC, a log or the single input also changes.
    parts.text(compact_of(p.nrvdbc_paths));
    parts.text(compact_of(p.log_path));
    parts.text(compact_of(p.log_paths));
    parts.text(compact_of(p.vector_dll_path));
    json::Value single = json::Value::array();
    single.push(json::to_value(p.hardware_type));
    single.push(json::to_value(p.protocol));
    single.push(json::Value(p.baudrate));
    single.push(json::Value(p.data_baudrate));
    single.push(json::Value(p.channel));
    single.push(json::Value(p.usb_com_port));
    single.push(json::Value(p.usb_serial_baudrate));
    single.push(json::Value(p.usb_timeout_ms));
    single.push(json::Value(p.socketcan_interface));
    parts.text(json::write_compact(single));
    return siphash13(parts.all());
}

}  // namespace narvo
