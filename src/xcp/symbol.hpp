#pragma once

// What a calibration definition says about one ECU variable: its identity,
// address, size, data type, writability and member tree (`XcpSymbol`,
// `XcpSymbolNode`), and the unit and description an A2L file gives it
// (`XcpA2lMetadata`); with their stored JSON form.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "xcp/data_type.hpp"

namespace narvo {

struct XcpSymbolNode;

// The members or elements of a symbol or node, in order. The list is
// read-only and its copies share it, so the tree of a type is held once
// however many symbols have that type.
class XcpSymbolNodes {
public:
    XcpSymbolNodes() = default;
    XcpSymbolNodes(std::vector<XcpSymbolNode> nodes);
    XcpSymbolNodes(std::initializer_list<XcpSymbolNode> nodes);

    [[nodiscard]] bool empty() const noexcept { return nodes_ == nullptr; }
    [[nodiscard]] std::size_t size() const noexcept;
    [[nodiscard]] const XcpSymbolNode* data() const noexcept;
    [[nodiscard]] const XcpSymbolNode* begin() const noexcept { return data(); }
    [[nodiscard]] const XcpSymbolNode* end() const noexcept;
    [[nodiscard]] const XcpSymbolNode& operator[](std::size_t i) const noexcept;

    friend bool operator==(const XcpSymbolNodes& a, const XcpSymbolNodes& b);

private:
    std::shared_ptr<const std::vector<XcpSymbolNode>> nodes_;  // none when empty
};

struct XcpSymbolNode {
    std::string name;          // a member's name, or "[{index}]" for an array slot
    std::uint64_t offset = 0;  // from the start of the enclosing node (the symbol for top-level nodes)
    XcpDataType data_type = XcpDataType::U8;
    std::uint64_t size = 0;
    XcpSymbolNodes children;  // empty for a leaf

    friend bool operator==(const XcpSymbolNode&, const XcpSymbolNode&) = default;
};

inline const XcpSymbolNode* XcpSymbolNodes::end() const noexcept { return data() + size(); }
inline const XcpSymbolNode& XcpSymbolNodes::operator[](std::size_t i) const noexcept { return data()[i]; }

struct XcpSymbol {
    std::string id;  // upper-case hexadecimal address without prefix or leading zeros, ':', name
    std::string name;
    std::uint64_t address = 0;
    XcpDataType data_type = XcpDataType::U8;
    std::uint64_t size = 0;
    bool writable = false;
    XcpSymbolNodes children;  // empty for a scalar and a plain array

    friend bool operator==(const XcpSymbol&, const XcpSymbol&) = default;
};

struct XcpA2lMetadata {
    std::optional<std::string> unit;
    std::optional<std::string> description;

    friend bool operator==(const XcpA2lMetadata&, const XcpA2lMetadata&) = default;
};

// "{ADDRESS}:{name}", the id of a symbol from either kind of definition.
std::string calibration_symbol_id(std::uint64_t address, std::string_view name);

}  // namespace narvo

namespace narvo::json {

// Stored as the array of its nodes.
template <>
struct Codec<XcpSymbolNodes> {
    static Result<XcpSymbolNodes> read(const Value& v, const ReadContext& ctx);
    static Value write(const XcpSymbolNodes& nodes);
};

template <>
struct Record<XcpSymbolNode> {
    using R = XcpSymbolNode;
    static constexpr std::string_view name = "XcpSymbolNode";
    static constexpr auto fields =
        std::make_tuple(field("name", &R::name), field("offset", &R::offset), field("data_type", &R::data_type),
                        field("size", &R::size), field("children", &R::children, kDefault));
};

template <>
struct Record<XcpSymbol> {
    using R = XcpSymbol;
    static constexpr std::string_view name = "XcpSymbol";
    static constexpr auto fields = std::make_tuple(
        field("id", &R::id), field("name", &R::name), field("address", &R::address), field("data_type", &R::data_type),
        field("size", &R::size), field("writable", &R::writable), field("children", &R::children, kDefault));
};

template <>
struct Record<XcpA2lMetadata> {
    using R = XcpA2lMetadata;
    static constexpr std::string_view name = "XcpA2lMetadata";
    static constexpr auto fields =
        std::make_tuple(field("unit", &R::unit, kNullable), field("description", &R::description, kNullable));
};

}  // namespace narvo::json
