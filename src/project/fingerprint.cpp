#include "project/fingerprint.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "log_stream/settings.hpp"
#include "xcp/workspace.hpp"


namespace narvo {

namespace {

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

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
    std::uint64_t out = 0;
    for (std::size_t i = 0; i < n; ++i) out |= std::uint64_t{p[i]} << (8 * i);
    return out;
}

// The byte sequence that is hashed, part by part.
class Parts {
public:
    void text(std::string_view s) {
        bytes_.append(s);
        bytes_.push_back(static_cast<char>(0xFF));
    }
    void bytes(std::string_view s) {
        const std::uint64_t n = s.size();
        for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
        bytes_.append(s);
    }
    const std::string& all() const { return bytes_; }

private:
    std::string bytes_;
};

std::string compact(const json::Value& value) { return json::write_compact(json::sorted_tree(value)); }

template <typename T>
std::string compact_of(const T& x) {
    return compact(json::to_value(x));
}

// The Log Stream records that differ from a new tab's: drawing a tab makes
// its record, which is no change of the project.
std::optional<InstanceMap<json::Value>> changed_playback_states(const std::optional<InstanceMap<json::Value>>& states) {
    if (!states) return std::nullopt;
    static const json::Value fresh = json::sorted_tree(playback_state_to_value(PlaybackState{}));
    InstanceMap<json::Value> changed;
    for (const auto& [instance, state] : *states) {
        if (json::sorted_tree(state) != fresh) changed.emplace(instance, state);
    }
    return changed;
}

// [[instance, value], ...] by ascending instance; "[]" for none.
template <typename T>
std::string keyed_entries(const std::optional<InstanceMap<T>>& map) {
    json::Value out = json::Value::array();
    if (map) {
        for (const auto& [instance, value] : *map) {
            json::Value pair = json::Value::array();
            pair.push(json::Value(std::uint64_t{instance}));
            pair.push(json::sorted_tree(json::to_value(value)));
            out.push(std::move(pair));
        }
    }
    return json::write_compact(out);
}

template <typename T>
std::string keyed_entries(const InstanceMap<T>& map) {
    return keyed_entries(std::optional<InstanceMap<T>>(map));
}

// The same entries of a kept per-instance map (its stored keys are the instance numbers).
std::string keyed_entries(const json::Kept& kept) {
    json::Value out = json::Value::array();
    if (kept.value && kept.value->is_object()) {
        for (const auto& member : kept.value->as_object()) {
            auto instance = json::read_numeric_key(json::ReadContext{false}, member);
            json::Value pair = json::Value::array();
            pair.push(instance ? std::move(*instance) : json::Value(member.key));
            pair.push(json::sorted_tree(member.value));
            out.push(std::move(pair));
        }
    }
    return json::write_compact(out);
}

void strip_view_members(json::Value& value) {
    static constexpr std::string_view dropped[] = {"rect", "viewport", "focused_node", "focused_surface", "scroll"};
    if (value.is_array()) {
        for (auto& element : value.as_array()) strip_view_members(element);
    } else if (value.is_object()) {
        std::erase_if(value.as_object(), [](const json::Member& m) { return std::ranges::find(dropped, m.key) != std::end(dropped); });
        for (auto& member : value.as_object()) strip_view_members(member.value);
    }
}

std::string workspaces_without_view_members(const std::optional<json::Value>& workspaces) {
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
    Parts parts;
    parts.text(compact_of(p.hardware_channels));
    parts.text(compact_of(p.channel_aliases));
    parts.text(compact_of(p.dbc_paths));
    parts.text(compact_of(p.nrvdbc_documents));
    parts.text(compact_of(p.selected_signals));
    parts.bytes(keyed_entries(p.graph_selected_signals));
    parts.bytes(keyed_entries(p.graph_selected_xcp_sources));
    parts.text(compact_of(p.graph_signal_colors));
    parts.bytes(workspaces_without_view_members(p.workspaces));
    parts.text(std::to_string(p.active_workspace_index));
    parts.bytes(write_xcp_workspace_compact(p.xcp_workspace));
    parts.bytes(keyed_entries(p.tx_editors));
    parts.bytes(keyed_entries(changed_playback_states(p.playback_states)));
    parts.bytes(keyed_entries(p.log_columns_map));
    parts.bytes(keyed_entries(p.log_hidden_columns_map));
    parts.bytes(keyed_entries(p.log_column_widths_map));
    parts.text(compact_of(p.signal_columns));
    parts.text(compact_of(p.signal_hidden_columns));
    parts.text(compact_of(p.signal_column_widths));
    parts.bytes(keyed_entries(p.graph_signal_column_widths_map));
    parts.bytes(keyed_entries(p.graph_layout_modes));
    parts.bytes(keyed_entries(p.graph_fit_modes));
    parts.bytes(keyed_entries(p.graph_sidebar_widths));
    parts.bytes(keyed_entries(p.graph_dark_modes));
    parts.bytes(keyed_entries(p.graph_bookmarks));
    parts.text(compact_of(p.log_filter_presets));
    parts.bytes(keyed_entries(p.log_filters));
    parts.bytes(keyed_entries(p.log_message_filters));
    parts.bytes(keyed_entries(p.log_delta_modes));
    parts.bytes(keyed_entries(p.log_scroll_lines));
    parts.text(compact_of(p.log_storage_settings));
    parts.bytes(p.script_workspace ? compact(serialize_script_workspace_value(*p.script_workspace)) : std::string());
    parts.bytes(p.gui_app ? serialize_gui_app_compact(*p.gui_app) : std::string());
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
