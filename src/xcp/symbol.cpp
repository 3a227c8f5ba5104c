/*
 * Implements the shared, read-only node list, the symbol id and the list's JSON form. A null
 * pointer stands for the empty list throughout, and reading from JSON goes through the same
 * constructor to keep it so.
 */
#include "xcp/symbol.hpp"

#include <algorithm>
#include <bit>

#include "base/ascii_text.hpp"

namespace narvo {

// An empty vector is not stored: empty() tests the pointer alone and would otherwise report nodes
// in a list of size 0.
XcpSymbolNodes::XcpSymbolNodes(std::vector<XcpSymbolNode> nodes) {
    if (!nodes.empty()) nodes_ = std::make_shared<const std::vector<XcpSymbolNode>>(std::move(nodes));
}

XcpSymbolNodes::XcpSymbolNodes(std::initializer_list<XcpSymbolNode> nodes) : XcpSymbolNodes(std::vector<XcpSymbolNode>(nodes)) {}

std::size_t XcpSymbolNodes::size() const noexcept { return nodes_ ? nodes_->size() : 0; }

const XcpSymbolNode* XcpSymbolNodes::data() const noexcept { return nodes_ ? nodes_->data() : nullptr; }

bool operator==(const XcpSymbolNodes& a, const XcpSymbolNodes& b) {
    // Copies that share one list are equal without walking the tree; otherwise the nodes and their
    // children are compared.
    return a.nodes_ == b.nodes_ || std::ranges::equal(a, b);
}

// Four bits make one digit: address 0x1A has a bit width of 5, (5 + 3) / 4 = 2 digits, giving
// "1A:name". Address 0 has width 0 but still prints one digit.
std::string calibration_symbol_id(std::uint64_t address, std::string_view name) {
    // Exactly the room it takes: a short id then stays inside the string, without an allocation.
    const std::size_t digits = address == 0 ? 1 : static_cast<std::size_t>((std::bit_width(address) + 3) / 4);
    std::string id;
    id.reserve(digits + 1 + name.size());
    append_upper_hex(id, address);
    id.push_back(':');
    id.append(name);
    return id;
}

}  // namespace narvo

namespace narvo::json {

Result<XcpSymbolNodes> Codec<XcpSymbolNodes>::read(const Value& v, const ReadContext& ctx) {
    auto nodes = Codec<std::vector<XcpSymbolNode>>::read(v, ctx);
    if (!nodes) return std::unexpected(std::move(nodes.error()));
    return XcpSymbolNodes(std::move(*nodes));
}

Value Codec<XcpSymbolNodes>::write(const XcpSymbolNodes& nodes) {
    Value::Array out;
    out.reserve(nodes.size());
    for (const auto& node : nodes) out.push_back(Codec<XcpSymbolNode>::write(node));
    return Value(std::move(out));
}

}  // namespace narvo::json
