/*
 * Pins down how channel lists are read from and written to JSON. Reading has two routes, straight
 * from text or from an already parsed value tree, and they have to agree on success and result,
 * though their error texts differ: only the text route can name a line and column. Most reading
 * tests go through read_one, which runs both routes on a single record. The writing tests send
 * sample_inputs out and back in, and also fix key order, omitted keys and layout.
 */
#include "hardware/config_json.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

// Reads a one-record list both ways; both routes must agree on success.
std::expected<HardwareChannelConfig, std::string> read_one(const std::string& record) {
    const std::string text = "[" + record + "]";
    auto from_text = hardware_channels_from_text(text);
    auto tree = json::parse_value_tree(text);
    // Text that is not JSON at all ends here, before the two routes are compared.
    if (!tree) return std::unexpected(tree.error().display());
    auto from_value = hardware_channels_from_value(*tree);
    EXPECT_EQ(from_text.has_value(), from_value.has_value()) << record;
    // The text route's error is the one handed back; the texts of the value route have their own
    // test further down.
    if (!from_text) return std::unexpected(from_text.error());
    EXPECT_EQ(*from_text, *from_value);
    return from_text->at(0);
}

TEST(HardwareChannelsJson, MissingMembersTakeTheirDefaults) {
    const auto input = read_one(R"({"hardware_type": "UsbCom"})");
    ASSERT_TRUE(input) << input.error();
    HardwareChannelConfig expected;
    expected.hardware_type = HardwareType::UsbCom;
    // Comparing with a default-built config covers the fields not listed below. The literals that
    // follow pin the defaults themselves, so a changed default in the struct fails here as well.
    EXPECT_EQ(*input, expected);
    EXPECT_TRUE(input->enabled);
    EXPECT_EQ(input->physical_channel, 1u);
    EXPECT_EQ(input->baudrate, 500000u);
    EXPECT_EQ(input->data_baudrate, 2000000u);
    EXPECT_EQ(input->serial_baudrate, 921600u);
    EXPECT_EQ(input->timeout_ms, 100u);
}

TEST(HardwareChannelsJson, ForeignKeysAreSkipped) {
    // The keys channel and bitrate resemble physical_channel and baudrate but must not be taken
    // for them, so both fields stay at their defaults. The nested value of x has to be skipped as
    // a whole for the record to remain readable.
    const auto input = read_one(R"({"hardware_type": "Vector", "channel": 2, "bitrate": 250000, "x": {"y": [1]}})");
    ASSERT_TRUE(input) << input.error();
    EXPECT_EQ(input->hardware_type, HardwareType::Vector);
    EXPECT_EQ(input->physical_channel, 1u);
    EXPECT_EQ(input->baudrate, 500000u);
}

TEST(HardwareChannelsJson, AcceptedMemberForms) {
    struct Case {
        std::string record;
        std::function<bool(const HardwareChannelConfig&)> check;
    };
    // Enum values may be a plain string or a map with a null value. For the identity verdict, null
    // means unset while false is a verdict of its own, which is why the two are checked
    // differently. A timing may be a map or an array in field order, and absent parts take
    // defaults: [true, 2, 11] gets tseg2 2 and sjw 1. A stored session_device_confirmed is
    // accepted but does not take effect.
    const Case cases[] = {
        {R"({"hardware_type": {"Kvaser": null}})", [](auto& c) { return c.hardware_type == HardwareType::Kvaser; }},
        {R"({"hardware_type": "Pcan", "logical_bus": -1})", [](auto& c) { return c.logical_bus == bus_from_stored(-1); }},
        {R"({"hardware_type": "Pcan", "preferred_device_identity_reliable": null})",
         [](auto& c) { return !c.preferred_device_identity_reliable; }},
        {R"({"hardware_type": "Pcan", "preferred_device_identity_reliable": false})",
         [](auto& c) { return c.preferred_device_identity_reliable == false; }},
        {R"({"hardware_type": "Pcan", "protocol": "CanFd"})", [](auto& c) { return c.protocol == CanProtocol::CanFd; }},
        {R"([false, "Gateway", "Pcan"])",
         [](auto& c) {
             // Starting from a default config shows that an array record may stop after its third
             // element, the required hardware_type, and that the remaining fields then take their
             // defaults.
             HardwareChannelConfig e;
             e.enabled = false;
             e.name = "Gateway";
             e.hardware_type = HardwareType::Pcan;
             return c == e;
         }},
        {R"({"hardware_type": "UsbCom", "nominal_timing": {"enabled": true}})",
         [](auto& c) { return c.nominal_timing == CanBitTimingConfig{true, 1, 13, 2, 1}; }},
        {R"({"hardware_type": "UsbCom", "data_timing": [true, 2, 11]})",
         [](auto& c) { return c.data_timing == CanBitTimingConfig{true, 2, 11, 2, 1}; }},
        {R"({"hardware_type": "UsbCom", "session_device_confirmed": true})",
         [](auto& c) { return !c.session_device_confirmed; }},
    };
    for (const auto& c : cases) {
        const auto input = read_one(c.record);
        ASSERT_TRUE(input) << c.record << ": " << input.error();
        EXPECT_TRUE(c.check(*input)) << c.record;
    }
}

TEST(HardwareChannelsJson, RefusedDocumentsNameTheProblem) {
    struct Case {
        std::string text;
        std::string error;  // text route, with position
    };
    // Columns count from 1 and point at the last character read: in the first case "vector" with
    // its quotes spans columns 20 to 27. A missing field is noticed only at the closing brace,
    // column 14 there, and a duplicate at the end of the second key. Numbers are strict: 500000.0
    // is refused although it is whole, and 2147483648 is one above the largest i32. The array of
    // two fails because hardware_type, the third element, has no default.
    const Case cases[] = {
        {R"([{"hardware_type": "vector"}])",
         "unknown variant `vector`, expected one of `Simulator`, `Vector`, `Pcan`, `Kvaser`, `SocketCan`, `UsbCom` at "
         "line 1 column 27"},
        {R"([{"hardware_type": "Pcan", "protocol": "CAN-FD"}])",
         "unknown variant `CAN-FD`, expected `Can20` or `CanFd` at line 1 column 47"},
        {R"([{"hardware_type": "Pcan", "baudrate": "500000"}])",
         "invalid type: string \"500000\", expected u32 at line 1 column 47"},
        {R"([{"hardware_type": "Pcan", "baudrate": 500000.0}])",
         "invalid type: floating point `500000.0`, expected u32 at line 1 column 47"},
        {R"([{"hardware_type": "Pcan", "device_channel": -1}])",
         "invalid value: integer `-1`, expected u32 at line 1 column 47"},
        {R"([{"hardware_type": "Pcan", "logical_bus": 2147483648}])",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 52"},
        {R"([{"hardware_type": "Pcan", "enabled": "true"}])",
         "invalid type: string \"true\", expected a boolean at line 1 column 44"},
        {R"([{"hardware_type": "Pcan", "name": null}])", "invalid type: null, expected a string at line 1 column 39"},
        {R"([{"name": "x"}])", "missing field `hardware_type` at line 1 column 14"},
        {R"([{"hardware_type": "Pcan", "name": "a", "name": "b"}])", "duplicate field `name` at line 1 column 46"},
        {R"([[true, "a"]])", "invalid length 2, expected struct HardwareChannelConfig with 19 elements at line 1 column 12"},
        {R"([7])", "invalid type: integer `7`, expected struct HardwareChannelConfig at line 1 column 2"},
        {R"({"hardware_type": "Pcan"})", "invalid type: map, expected a sequence at line 1 column 0"},
        {R"([{"hardware_type": "Pcan", "nominal_timing": 5}])",
         "invalid type: integer `5`, expected struct CanBitTimingConfig at line 1 column 46"},
    };
    for (const auto& c : cases) {
        const auto result = hardware_channels_from_text(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error(), c.error) << c.text;
    }
}

TEST(HardwareChannelsJson, ValueRouteMessagesCarryNoPosition) {
    // The first record repeats name, which the text route refuses. Here the error concerns only
    // the second record, so the value route lets the repeated key pass.
    auto tree = json::parse_value_tree(R"([{"hardware_type": "Pcan", "name": "a", "name": "b"}, {"hardware_type": 3}])");
    ASSERT_TRUE(tree);
    const auto result = hardware_channels_from_value(*tree);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "invalid type: integer `3`, expected string or map");

    // This record has 20 elements, one more than the struct's 19 fields. The first 19 are valid,
    // so the length is the only thing left to complain about.
    auto long_record = json::parse_value_tree(
        R"([[true,"",  "Pcan","","","","",null,0,false,1,1,"Can20",1,1,1,1,{},{},"extra"]])");
    ASSERT_TRUE(long_record);
    const auto too_long = hardware_channels_from_value(*long_record);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), "invalid length 20, expected fewer elements in array");
}

TEST(HardwareChannelsJson, OneBadRecordFailsTheWholeList) {
    // The bad record comes last, so two good ones have been read by then; they must not be
    // returned as a partial list.
    const auto result = hardware_channels_from_text(
        R"([{"hardware_type": "Pcan"}, {"hardware_type": "Kvaser"}, {"hardware_type": "Nope"}])");
    EXPECT_FALSE(result);
}

std::vector<HardwareChannelConfig> sample_inputs() {
    // The first sample moves many fields away from their defaults, so a member forgotten by the
    // writer or the reader shows up in the round trip. The second stays mostly at defaults and has
    // no identity verdict, which the test for omitted keys relies on.
    HardwareChannelConfig a;
    a.name = "Powertrain";
    a.hardware_type = HardwareType::Kvaser;
    a.preferred_device_id = "kvaser:0000abcd:1234";
    a.device_compatibility_id = "kvaser:0000abcd";
    a.device_display_name = "Leaf \u00B7 S/N 1234";
    a.preferred_device_identity_reliable = true;
    a.device_channel = 2;
    a.physical_channel = 4;
    a.logical_bus = 3;
    a.protocol = CanProtocol::CanFd;
    a.nominal_timing = {true, 2, 60, 19, 4};
    a.data_timing = {true, 1, 31, 8, 4};
    a.session_device_confirmed = true;
    HardwareChannelConfig b;
    b.enabled = false;
    b.hardware_type = HardwareType::UsbCom;
    b.device = "/dev/ttyACM0";
    b.lock_to_device = true;
    return {a, b};
}

TEST(HardwareChannelsJson, WrittenListsReadBackEqual) {
    const auto inputs = sample_inputs();
    auto expected = inputs;
    // The confirmation belongs to the running session and is left out when writing, so the first
    // record comes back without it.
    expected[0].session_device_confirmed = false;

    const std::string text = json::write_pretty(hardware_channels_json(inputs));
    const auto from_text = hardware_channels_from_text(text);
    ASSERT_TRUE(from_text) << from_text.error();
    EXPECT_EQ(*from_text, expected);

    json::Value project = json::Value::object();
    // An older value under the same key must be replaced, not joined by a second entry. The size
    // of 3 at the end confirms this: the list, the type and the protocol.
    project.set("hardware_channels", json::Value(std::string("old")));
    hardware_channels_to_value(project, inputs);
    hardware_type_to_value(project, HardwareType::Pcan);
    can_protocol_to_value(project, CanProtocol::CanFd);
    // Sorting changes the order of the members, so this also shows that the value route finds them
    // by name and not by position.
    const json::Value sorted = json::sorted_tree(project);
    const auto from_value = hardware_channels_from_value(*sorted.find("hardware_channels"));
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(*from_value, expected);
    EXPECT_EQ(*sorted.find("hardware_type"), json::Value("Pcan"));
    EXPECT_EQ(*sorted.find("protocol"), json::Value("CanFd"));
    EXPECT_EQ(project.as_object().size(), 3u);
}

TEST(HardwareChannelsJson, WrittenRecordKeepsDeclarationOrderAndOmitsUnsetVerdict) {
    auto inputs = sample_inputs();
    const std::string text = json::write_pretty(hardware_channels_json({inputs[1]}));
    EXPECT_EQ(text.find("preferred_device_identity_reliable"), std::string::npos);
    EXPECT_EQ(text.find("session_device_confirmed"), std::string::npos);
    const std::string keys[] = {"enabled",        "name",          "hardware_type",   "device",
                                "preferred_device_id", "device_compatibility_id", "device_display_name",
                                "device_channel", "lock_to_device", "physical_channel", "logical_bus",
                                "protocol",       "baudrate",      "data_baudrate",   "serial_baudrate",
                                "timeout_ms",     "nominal_timing", "data_timing"};
    // Each search starts where the previous key was found, so a key written too early is missed
    // and the test fails. The quotes on both sides keep device from matching device_channel, and
    // baudrate from matching data_baudrate.
    std::size_t at = 0;
    for (const auto& key : keys) {
        const auto found = text.find("\"" + key + "\"", at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found;
    }
    // Six spaces are three levels of two: the list, the record and the timing.
    EXPECT_NE(text.find("\"nominal_timing\": {\n      \"enabled\": false,\n      \"prescaler\": 1,\n      \"tseg1\": 13,\n"
                        "      \"tseg2\": 2,\n      \"sjw\": 1\n    }"),
              std::string::npos)
        << text;
    EXPECT_EQ(json::write_pretty(hardware_channels_json({})), "[]");
    EXPECT_EQ(json::write_compact(bit_timing_to_value({true, 2, 11, 3, 2})),
              R"({"enabled":true,"prescaler":2,"tseg1":11,"tseg2":3,"sjw":2})");
}

}  // namespace
}  // namespace narvo
