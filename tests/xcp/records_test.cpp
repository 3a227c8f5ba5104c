/*
 * Pins down the JSON form of the XCP records: which inputs are read, the exact wording of
 * refusals, and the text that is written. Refusal tables run through read_both, so the text reader
 * and the reader of parsed trees must agree on each case. The sample symbol and session are
 * written in several layouts and read back, and equality with the original shows that nothing is
 * lost. Range checks on a transport are tested apart from reading, since a config can be read and
 * still be refused by validate_xcp_transport.
 */
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "xcp/session.hpp"
#include "xcp/session_json.hpp"
#include "xcp/symbol.hpp"

namespace narvo {
namespace {

// Reads text on both routes: the text route (positions, duplicates refused)
// and the value route (an already parsed tree).
template <typename T>
std::pair<json::Result<T>, json::Result<T>> read_both(std::string_view text) {
    // If the text does not even parse, the value route carries the parser's error, so the pair can
    // still be inspected on both sides.
    auto tree = json::parse_value_tree(text);
    return {json::read_text<T>(text), tree ? json::read_value<T>(*tree) : std::unexpected(tree.error())};
}

// The message without the " at line .. column .." the text route adds.
std::string message_of(const json::Error& error) { return error.message; }

// A symbol of 8 bytes with a nested member. Child offsets count from the parent, not from the
// symbol: b starts at 4 and y at 2 within b, so y lies 4 + 2 = 6 bytes into the symbol.
XcpSymbol sample_symbol() {
    XcpSymbol symbol{"1000:gains", "gains", 0x1000, XcpDataType::Bytes, 8, true, {}};
    symbol.children = {XcpSymbolNode{"a", 0, XcpDataType::U8, 1, {}},
                       XcpSymbolNode{"b", 4, XcpDataType::Bytes, 4,
                                     {XcpSymbolNode{"x", 0, XcpDataType::U16, 2, {}},
                                      XcpSymbolNode{"y", 2, XcpDataType::I16, 2, {}}}}};
    return symbol;
}

TEST(XcpSymbolJson, RefusesWithTheReadersTextOnBothRoutes) {
    struct Case {
        std::string text;
        std::string error;  // empty: reads
    };
    // The members stand without their braces so that a case can append further ones before closing
    // the object.
    const std::string base = R"("id":"1:a","name":"a","address":1,"data_type":"U8","size":1,"writable":true)";
    // The accepted rows matter as much as the refused ones: unknown members are skipped, children
    // may be absent but not null, an address may exceed 32 bits, and a data type may be written as
    // an object with a null value. In array form six values are enough because only children is
    // missing; five also lack writable and are refused, with the message naming the full count of
    // 7.
    const std::vector<Case> cases = {
        {"{" + base + "}", ""},
        {"{" + base + R"(,"comment":{"x":[1,2]})" + "}", ""},
        {"{" + base + R"(,"children":null)" + "}", "invalid type: null, expected a sequence"},
        {R"({"id":"1:a","name":"a","data_type":"U8","size":1,"writable":true})", "missing field `address`"},
        {R"({"id":"1:a","name":"a","address":-1,"data_type":"U8","size":1,"writable":true})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"id":"1:a","name":"a","address":1,"data_type":"U8","size":4.0,"writable":true})",
         "invalid type: floating point `4.0`, expected u64"},
        {R"({"id":"1:a","name":"a","address":4294967296,"data_type":"U8","size":1,"writable":true})", ""},
        {R"({"id":"1:a","name":"a","address":1,"data_type":{"U8":null},"size":1,"writable":true})", ""},
        {R"(["1:a","a",1,"U8",1,true])", ""},
        {R"(["1:a","a",1,"U8",1])", "invalid length 5, expected struct XcpSymbol with 7 elements"},
        {R"({"id":"1:a","name":"a","address":1,"data_type":"U8","size":1,"writable":"yes"})",
         "invalid type: string \"yes\", expected a boolean"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto [text_route, value_route] = read_both<XcpSymbol>(c.text);
        // Both results are held to the same expectation, so a difference between the routes fails
        // even when one of them is right.
        for (const auto* result : {&text_route, &value_route}) {
            if (c.error.empty()) {
                // The streamed part is evaluated only when the expectation fails, so error() is
                // not called on a result that holds a value.
                EXPECT_TRUE(result->has_value()) << result->error().display();
            } else {
                ASSERT_FALSE(result->has_value());
                EXPECT_EQ(message_of(result->error()), c.error);
            }
        }
    }
}

TEST(XcpSymbolJson, RefusesALowerCaseTypeAndARepeatedMemberInText) {
    // Only the start of the message is compared, which leaves the list of known variants after it
    // free to grow.
    const auto lower = json::read_text<XcpSymbol>(
        R"({"id":"1:a","name":"a","address":1,"data_type":"u8","size":1,"writable":true})");
    ASSERT_FALSE(lower.has_value());
    EXPECT_TRUE(lower.error().message.starts_with("unknown variant `u8`")) << lower.error().message;
    // The repeated address has a different value, 1 and then 2, and the reader must refuse it
    // instead of letting either one win.
    const auto twice = json::read_text<XcpSymbol>(
        R"({"id":"1:a","name":"a","address":1,"address":2,"data_type":"U8","size":1,"writable":true})");
    ASSERT_FALSE(twice.has_value());
    EXPECT_EQ(twice.error().message, "duplicate field `address`");
}

TEST(XcpSymbolJson, NodesReadFromArraysAndMetadataFromPartialObjects) {
    // Four of five values suffice for a node, as the children come last and default to none. Three
    // values lack the size too and are refused.
    const auto leaf = json::read_text<XcpSymbolNode>(R"(["[0]",0,"U8",1])");
    ASSERT_TRUE(leaf.has_value());
    EXPECT_EQ(leaf->name, "[0]");
    EXPECT_TRUE(leaf->children.empty());
    const auto short_node = json::read_text<XcpSymbolNode>(R"(["[0]",0,"U8"])");
    ASSERT_FALSE(short_node.has_value());
    EXPECT_EQ(short_node.error().message, "invalid length 3, expected struct XcpSymbolNode with 5 elements");

    // Two layers are checked: the outer result says whether reading worked, the inner optional
    // whether there was any metadata. An object may leave description out, which reads as empty.
    const auto unit_only = json::read_text<std::optional<XcpA2lMetadata>>(R"({"unit":"rpm","note":1})");
    ASSERT_TRUE(unit_only.has_value() && unit_only->has_value());
    EXPECT_EQ((*unit_only)->unit, "rpm");
    EXPECT_FALSE((*unit_only)->description.has_value());
    // A JSON null is a successful read of an empty optional, not an error.
    const auto none = json::read_text<std::optional<XcpA2lMetadata>>("null");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    // Array form is stricter than object form here: one value is refused, although an object with
    // nothing but a unit is accepted.
    const auto one_value = json::read_text<XcpA2lMetadata>(R"(["rpm"])");
    ASSERT_FALSE(one_value.has_value());
}

// Compact text keeps the members in the order the record writes them, while the sorted form orders
// them by name. Reading must not depend on either order, so both are read back and compared with
// the original.
TEST(XcpSymbolJson, RoundTripsThroughCompactTextAndTheSortedValueForm) {
    const XcpSymbol symbol = sample_symbol();
    const std::string compact = json::write_compact(json::to_value(symbol));
    // Numbers are written in decimal, so the address 0x1000 appears as 4096.
    EXPECT_TRUE(compact.starts_with(R"({"id":"1000:gains","name":"gains","address":4096,"data_type":"Bytes")")) << compact;
    // A leaf still writes its empty children as [], so a reader of the text meets the same members
    // on every node.
    EXPECT_NE(compact.find(R"({"name":"x","offset":0,"data_type":"U16","size":2,"children":[]})"), std::string::npos);
    EXPECT_EQ(json::read_text<XcpSymbol>(compact).value(), symbol);

    // Sorting reaches into nested objects as well: inside the first child, children and data_type
    // now come before name.
    const json::Value sorted = json::sorted_tree(json::to_value(symbol));
    const std::string printed = json::write_compact(sorted);
    EXPECT_TRUE(printed.starts_with(R"({"address":4096,"children":[{"children":[],"data_type":"U8","name":"a")")) << printed;
    EXPECT_EQ(json::read_value<XcpSymbol>(sorted).value(), symbol);
}

// Fills in one variable with a channel event, partial metadata and one array element, so that the
// writers meet nested, optional and null values at once.
XcpSession sample_session() {
    XcpSession session;
    session.id = "xcp_1";
    session.name = "ECU1";
    session.transport = XcpTransportConfig{1, 0x7E0, 0x7E8, XcpTransportMode::CanFd, 64, 64, 250};
    session.a2l_path = "ecu.a2l";
    session.definition_source = XcpDefinitionSource::A2l;
    XcpVariable variable;
    variable.id = "1000:gains";
    variable.symbol = sample_symbol();
    variable.role = XcpVariableRole::Parameter;
    variable.enabled = true;
    variable.event = XcpEventRate::ecu_channel(7);
    variable.metadata = XcpA2lMetadata{"rpm", std::nullopt};
    // The element's offset of 6 is that of b.y from the start of sample_symbol, 4 for b plus 2 for
    // y, and its type and size repeat those of y.
    variable.array_elements = {XcpArrayElement{2, XcpVariableRole::Measurement, XcpEventRate::ms100(), "b.y", 6,
                                               XcpDataType::I16, 2}};
    session.variables.push_back(variable);
    return session;
}

// Compact and pretty text keep the record's own member order, while the workspace value is sorted
// by name. Each layout is read back and must give an equal record.
TEST(XcpSessionJson, WritesThreeLayoutsThatReadBackEqual) {
    const XcpSession session = sample_session();
    const std::string compact = write_xcp_session_compact(session);
    // The whole opening is compared, so a renamed, moved or dropped transport member shows up
    // here. The identifiers 0x7E0 and 0x7E8 appear as 2016 and 2024, and the unset symbol_path is
    // written as null.
    EXPECT_TRUE(compact.starts_with(
        R"({"id":"xcp_1","name":"ECU1","transport":{"channel":1,"cro_id":2016,"dto_id":2024,"mode":"CanFd","max_cto":64,"max_dto":64,"timeout_ms":250},"symbol_path":null,"a2l_path":"ecu.a2l","variables":[)"))
        << compact;
    // An empty list of configs is left out entirely, unlike symbol_path, which is written even
    // when it is unset.
    EXPECT_EQ(compact.find("variable_configs"), std::string::npos);
    // A channel event becomes an object holding its number. The sample never sets a prescaler, so
    // the 1 here is the default of a new variable.
    EXPECT_NE(compact.find(R"("event":{"Channel":7},"prescaler":1,"metadata":{"unit":"rpm","description":null})"),
              std::string::npos);
    EXPECT_TRUE(compact.ends_with(R"("definition_source":"A2l"})"));
    EXPECT_EQ(json::read_text<XcpSession>(compact).value(), session);

    const std::string pretty = write_xcp_session_pretty(session);
    EXPECT_TRUE(pretty.starts_with("{\n  \"id\": \"xcp_1\",\n  \"name\": \"ECU1\",\n  \"transport\": {\n    \"channel\": 1,"));
    EXPECT_EQ(json::read_text<XcpSession>(pretty).value(), session);

    // The workspace goes through the value route only, and the sorted order puts a2l_path ahead of
    // id inside the session.
    XcpWorkspace workspace{{session}};
    const json::Value tree = write_xcp_workspace_value(workspace);
    const std::string printed = json::write_compact(tree);
    EXPECT_TRUE(printed.starts_with(R"({"sessions":[{"a2l_path":"ecu.a2l","definition_source":"A2l","id":"xcp_1")"))
        << printed;
    EXPECT_EQ(json::read_value<XcpWorkspace>(tree).value(), workspace);
}

TEST(XcpSessionJson, KeepsVariableConfigsOnlyWhenThereAreSome) {
    XcpSession session = sample_session();
    // The config's id matches no variable of the sample session, and it must survive writing and
    // reading all the same.
    session.variable_configs.push_back(XcpVariableConfig{"9:gone", XcpDataType::U32, 4, XcpVariableRole::Measurement,
                                                         XcpEventRate::ms10(), {}});
    const std::string compact = write_xcp_session_compact(session);
    EXPECT_NE(compact.find(R"("variable_configs":[{"id":"9:gone","data_type":"U32","symbol_size":4)"), std::string::npos);
    EXPECT_EQ(json::read_text<XcpSession>(compact).value(), session);
}

TEST(XcpVariableJson, RefusesWithTheReadersTextOnBothRoutes) {
    const std::string symbol = R"({"id":"1:a","name":"a","address":1,"data_type":"U8","size":1,"writable":true})";
    // Doubled braces are literal ones for fmt; the two single pairs take the symbol and the tail.
    // A tail has to begin with a comma because it continues the object after enabled.
    const auto variable = [&](std::string_view tail) {
        return fmt::format(R"({{"id":"1:a","symbol":{},"role":"Measurement","enabled":true{}}})", symbol, tail);
    };
    struct Case {
        std::string text;
        std::string error;
    };
    // Limits are tested on both sides: 255 and 256 for the prescaler, 65535 and 65536 for a
    // channel. A prescaler has to be given even though a new variable has a default for it. An
    // array element may hold null for path, offset, data_type and size, but may not lack its
    // event. In array form the last three of nine values can be left out, so six are read and five
    // refused.
    const std::vector<Case> cases = {
        {variable(R"(,"event":"Ms10","prescaler":255)"), ""},
        {variable(R"(,"event":"Ms10","prescaler":256)"), "invalid value: integer `256`, expected u8"},
        {variable(R"(,"event":"Ms10","prescaler":-1)"), "invalid value: integer `-1`, expected u8"},
        {variable(R"(,"event":"Ms10")"), "missing field `prescaler`"},
        {variable(R"(,"event":{"Channel":65535},"prescaler":1)"), ""},
        {variable(R"(,"event":{"Channel":65536},"prescaler":1)"), "invalid value: integer `65536`, expected u16"},
        {variable(R"(,"event":"Channel","prescaler":1)"), "invalid type: unit variant, expected newtype variant"},
        {variable(R"(,"event":{"Ms100":null},"prescaler":1)"), ""},
        {variable(R"(,"event":"Ms7","prescaler":1)"),
         "unknown variant `Ms7`, expected one of `Ms5`, `Ms10`, `Ms100`, `Channel`"},
        {variable(R"(,"event":"Ms10","prescaler":1,"array_elements":[{"index":-1,"role":"Parameter","event":"Ms5"}])"),
         "invalid value: integer `-1`, expected u64"},
        {variable(R"(,"event":"Ms10","prescaler":1,"array_elements":[{"index":1,"role":"Parameter"}])"),
         "missing field `event`"},
        {variable(R"(,"event":"Ms10","prescaler":1,"metadata":null,"array_elements":[{"index":1,"role":"Parameter","event":"Ms5","path":null,"offset":null,"data_type":null,"size":null}])"),
         ""},
        {fmt::format(R"(["1:a",{},"Measurement",true,"Ms10",1])", symbol), ""},
        {fmt::format(R"(["1:a",{},"Measurement",true,"Ms10"])", symbol),
         "invalid length 5, expected struct XcpVariable with 9 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto [text_route, value_route] = read_both<XcpVariable>(c.text);
        for (const auto* result : {&text_route, &value_route}) {
            if (c.error.empty()) {
                EXPECT_TRUE(result->has_value()) << result->error().display();
            } else {
                ASSERT_FALSE(result->has_value());
                EXPECT_EQ(message_of(result->error()), c.error);
            }
        }
    }
    const auto role = json::read_text<XcpVariable>(variable(R"(,"role":"measurement","event":"Ms10","prescaler":1)"));
    EXPECT_FALSE(role.has_value());
}

TEST(XcpTransportJson, ReadsObjectsAndSevenValueArrays) {
    // An unknown member is ignored, so a config with additional settings can still be read.
    const auto extra = json::read_text<XcpTransportConfig>(
        R"({"channel":1,"cro_id":2047,"dto_id":2046,"mode":"CanFd","max_cto":64,"max_dto":64,"timeout_ms":500,"extra":true})");
    ASSERT_TRUE(extra.has_value());
    EXPECT_EQ(extra->mode, XcpTransportMode::CanFd);
    const auto missing = json::read_text<XcpTransportConfig>(
        R"({"channel":1,"cro_id":2047,"dto_id":2046,"mode":"CanFd","max_cto":64,"timeout_ms":500})");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "missing field `max_dto`");
    const auto lower = json::read_text<XcpTransportConfig>(
        R"({"channel":1,"cro_id":2047,"dto_id":2046,"mode":"canfd","max_cto":64,"max_dto":64,"timeout_ms":500})");
    ASSERT_FALSE(lower.has_value());
    EXPECT_EQ(lower.error().message, "unknown variant `canfd`, expected `Classic` or `CanFd`");
    // A transport has no optional tail: all seven values are needed, and six are refused, in
    // contrast to the shorter arrays a symbol accepts.
    const auto array = json::read_text<XcpTransportConfig>(R"([1,2047,2046,"Classic",8,8,100])");
    ASSERT_TRUE(array.has_value());
    EXPECT_EQ(*array, (XcpTransportConfig{1, 2047, 2046, XcpTransportMode::Classic, 8, 8, 100}));
    const auto short_array = json::read_text<XcpTransportConfig>(R"([1,2047,2046,"Classic",8,8])");
    ASSERT_FALSE(short_array.has_value());
    EXPECT_EQ(short_array.error().message, "invalid length 6, expected struct XcpTransportConfig with 7 elements");
    // Reading checks only types and widths. A channel of -1 fits the signed field and is read, and
    // it takes validate_xcp_transport to refuse it, so callers must run both steps.
    const auto negative = json::read_value<XcpTransportConfig>(
        json::parse_value_tree(R"([-1,2047,2046,"Classic",8,8,100])").value());
    ASSERT_TRUE(negative.has_value());
    EXPECT_EQ(validate_xcp_transport(*negative), "XCP requires a valid Narvo bus.");
}

// An empty optional means the transport is usable; otherwise the text of a single problem comes
// back, even if there are several.
TEST(ValidateXcpTransport, ReportsTheFirstProblem) {
    struct Case {
        XcpTransportConfig transport;
        std::optional<std::string> expected;
    };
    // Mode and frame sizes stay fixed, so the outcome of a case depends only on the four values it
    // passes.
    const auto t = [](std::int32_t bus, std::uint32_t cro, std::uint32_t dto, std::uint64_t timeout) {
        return XcpTransportConfig{bus, cro, dto, XcpTransportMode::Classic, 8, 8, timeout};
    };
    // The first row breaks three rules at once, with bus 0, equal identifiers and a time-out of 1,
    // and must report the bus. The other rows probe the limits: 0x1FFFFFFF is the largest 29-bit
    // CAN identifier and 0x20000000 is one too many, while 10 and 5000 ms are both still allowed.
    // An 11-bit and a 29-bit identifier may be mixed, as 0x7FF with 0x800 shows.
    const std::vector<Case> cases = {
        {t(0, 5, 5, 1), "XCP requires a valid Narvo bus."},
        {t(1, 0x1FFFFFFF, 0x700, 500), std::nullopt},
        {t(1, 0x7FF, 0x800, 500), std::nullopt},
        {t(1, 0x20000000, 0x700, 500), "XCP CAN identifier is out of range."},
        {t(1, 0, 0, 500), "XCP CRO and DTO identifiers must differ."},
        {t(1, 1, 2, 10), std::nullopt},
        {t(1, 1, 2, 5000), std::nullopt},
        {t(1, 1, 2, 9), "XCP timeout must be between 10 and 5000 ms."},
        {t(1, 1, 2, 5001), "XCP timeout must be between 10 and 5000 ms."},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_xcp_transport(c.transport), c.expected);
}

}  // namespace
}  // namespace narvo
