/*
 * Hashes source identities for unordered containers by folding each field's hash into a running
 * seed. The fold depends on order, so swapping two fields' texts generally changes the result.
 */
#include "series/source_id.hpp"

#include <functional>
#include <string_view>

namespace narvo {

namespace {

std::size_t mixed(std::size_t seed, std::size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

std::size_t text_hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

}  // namespace

std::size_t SignalKeyHasher::operator()(const SignalKey& key) const noexcept {
    // The bus fills the high half and the identifier the low: bus 2 with 0x100 gives 0x200000100.
    return mixed(text_hash(key.signal_name),
                 std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(static_cast<std::uint32_t>(key.bus)) << 32) |
                                            key.message_id));
}

std::size_t DataSourceIdHasher::operator()(const DataSourceId& source) const noexcept {
    if (const auto* key = std::get_if<SignalKey>(&source)) return SignalKeyHasher{}(*key);
    if (const auto* xcp = std::get_if<XcpVariableId>(&source)) {
        // The final 1 here and 2 below keep the two text-only kinds apart.
        return mixed(mixed(text_hash(xcp->session_id), text_hash(xcp->variable_id)), 1);
    }
    return mixed(text_hash(std::get<SystemVariableId>(source).name), 2);
}

}  // namespace narvo
