#pragma once

// The identity of a plotted or pushed value, `DataSourceId`: a DBC signal on a
// bus, an XCP variable of a session, or a system variable. Two identities are
// equal when their kind and every field are equal. A DBC signal alone is a
// `SignalKey`; maps keyed by `DataSourceId` find it without a copy.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <variant>

#include "can/bus_number.hpp"

namespace narvo {

// One DBC signal on one bus: the bus, the 29-bit message identifier and the signal name.
struct SignalKey {
    BusNumber bus = 1;
    std::uint32_t message_id = 0;
    std::string signal_name;

    friend bool operator==(const SignalKey&, const SignalKey&) = default;
};

struct XcpVariableId {
    std::string session_id;
    std::string variable_id;

    friend bool operator==(const XcpVariableId&, const XcpVariableId&) = default;
};

struct SystemVariableId {
    std::string name;

    friend bool operator==(const SystemVariableId&, const SystemVariableId&) = default;
};

// The kinds in their stored order: DBC signal, XCP variable, system variable.
using DataSourceId = std::variant<SignalKey, XcpVariableId, SystemVariableId>;

struct SignalKeyHasher {
    std::size_t operator()(const SignalKey& key) const noexcept;
};

using SignalKeySet = std::unordered_set<SignalKey, SignalKeyHasher>;

// Hash and equality of `DataSourceId` that also take a `SignalKey` as the
// identity of its DBC signal (a DBC signal hashes as its key does).
struct DataSourceIdHasher {
    using is_transparent = void;
    std::size_t operator()(const DataSourceId& source) const noexcept;
    std::size_t operator()(const SignalKey& key) const noexcept { return SignalKeyHasher{}(key); }
};

struct DataSourceIdEqual {
    using is_transparent = void;
    bool operator()(const DataSourceId& a, const DataSourceId& b) const noexcept { return a == b; }
    bool operator()(const DataSourceId& a, const SignalKey& b) const noexcept {
        const auto* key = std::get_if<SignalKey>(&a);
        return key != nullptr && *key == b;
    }
    bool operator()(const SignalKey& a, const DataSourceId& b) const noexcept { return (*this)(b, a); }
};

}  // namespace narvo
