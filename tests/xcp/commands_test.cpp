/*
 * Checks the XCP command encoders byte for byte in both byte orders, the reply decoder through its
 * payloads and refusal texts, and the way measured variables become DAQ lists. For the lists,
 * measured_on makes a variable, build_daq_plan checks it and adds it to a plan the test holds, and
 * pack_daq_lists turns the finished plan into lists of ODTs. Limits on one variable are refused
 * while the plan is built, limits on the whole set only when it is packed. Refusals are compared
 * word for word through refusal_text, so a changed message fails here too.
 */
#include "xcp/commands.hpp"

#include <gtest/gtest.h>

#include "xcp/daq.hpp"

namespace narvo {
namespace {

using ByteVector = std::vector<std::uint8_t>;

// The reason an answer refuses, or "" when it was accepted: an accepted answer is never read as a refusal.
template <class T>
std::string refusal_text(const std::expected<T, std::string>& answer) {
    return answer ? std::string() : answer.error();
}

TEST(XcpCommands, EncodeInTheSlavesByteOrder) {
    struct Case {
        std::string name;
        ByteVector little;
        ByteVector big;
    };
    // Runs one encoder twice, so the first half of the pair is the little-endian frame (false) and
    // the second the big-endian one (true).
    const auto both = [](auto encode) { return std::pair{encode(false), encode(true)}; };
    // Arguments wider than a byte have bytes that differ, so a missing swap shows: 0x0102 must
    // give 2, 1 in one order and 1, 2 in the other.
    const std::vector<std::pair<std::string, std::pair<ByteVector, ByteVector>>> encoded = {
        {"SET_MTA", both([](bool b) { return encode_xcp_set_mta(0x11223344, b); })},
        {"GET_DAQ_EVENT_INFO", both([](bool b) { return encode_xcp_get_daq_event_info(7, b); })},
        {"ALLOC_DAQ", both([](bool b) { return encode_xcp_alloc_daq(0x0102, b); })},
        {"ALLOC_ODT", both([](bool b) { return encode_xcp_alloc_odt(1, 3, b); })},
        {"ALLOC_ODT_ENTRY", both([](bool b) { return encode_xcp_alloc_odt_entry(1, 2, 5, b); })},
        {"SET_DAQ_PTR", both([](bool b) { return encode_xcp_set_daq_ptr(1, 2, 3, b); })},
        {"WRITE_DAQ", both([](bool b) { return encode_xcp_write_daq(0x1000, 4, b); })},
        {"SET_DAQ_LIST_MODE", both([](bool b) { return encode_xcp_set_daq_list_mode(1, 0x0107, 0, 0, b); })},
        {"START_STOP_DAQ_LIST", both([](bool b) { return encode_xcp_start_stop_daq_list(2, b); })},
    };
    // Only fields wider than a byte change between the columns; sizes, entry numbers and modes
    // stay where they are. In SET_DAQ_LIST_MODE the event 0x0107 becomes 7, 1 or 1, 7, and the
    // byte after it is 1 although both trailing arguments are 0, because an XCP prescaler starts
    // at 1.
    const std::vector<Case> expected = {
        {"SET_MTA", {0xF6, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}, {0xF6, 0, 0, 0, 0x11, 0x22, 0x33, 0x44}},
        {"GET_DAQ_EVENT_INFO", {0xD7, 0, 7, 0}, {0xD7, 0, 0, 7}},
        {"ALLOC_DAQ", {0xD5, 0, 2, 1}, {0xD5, 0, 1, 2}},
        {"ALLOC_ODT", {0xD4, 0, 1, 0, 3}, {0xD4, 0, 0, 1, 3}},
        {"ALLOC_ODT_ENTRY", {0xD3, 0, 1, 0, 2, 5}, {0xD3, 0, 0, 1, 2, 5}},
        {"SET_DAQ_PTR", {0xE2, 0, 1, 0, 2, 3}, {0xE2, 0, 0, 1, 2, 3}},
        {"WRITE_DAQ", {0xE1, 0xFF, 4, 0, 0x00, 0x10, 0, 0}, {0xE1, 0xFF, 4, 0, 0, 0, 0x10, 0x00}},
        {"SET_DAQ_LIST_MODE", {0xE0, 0, 1, 0, 7, 1, 1, 0}, {0xE0, 0, 0, 1, 1, 7, 1, 0}},
        {"START_STOP_DAQ_LIST", {0xDE, 2, 2, 0}, {0xDE, 2, 0, 2}},
    };
    // The two tables are paired by position, not by name, so a new command needs the same place in
    // both. The loop indexes one by the length of the other, hence the stop here when the lengths
    // differ.
    ASSERT_EQ(encoded.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(encoded[i].second.first, expected[i].little) << expected[i].name;
        EXPECT_EQ(encoded[i].second.second, expected[i].big) << expected[i].name;
    }
    // DOWNLOAD takes no byte order, as its payload goes out as given. Its second byte is the
    // payload length, which is why 255 bytes are accepted and 256 are refused.
    EXPECT_EQ(encode_xcp_download(ByteVector{1, 2}).value(), (ByteVector{0xF0, 2, 1, 2}));
    EXPECT_EQ(refusal_text(encode_xcp_download(ByteVector(255, 0))), "");
    EXPECT_EQ(refusal_text(encode_xcp_download(ByteVector(256, 0))), "XCP DOWNLOAD payload is too large.");
}

TEST(XcpCommands, DecodeRepliesAndNameErrors) {
    // 0xFE marks an error reply with the code in the next byte. A missing code reads as an unknown
    // error, and bytes after the code do not change the text. Any other first byte, such as 0xFC,
    // is reported by its value.
    const std::vector<std::pair<ByteVector, std::string>> refusals = {
        {{}, "Empty XCP response."},
        {{0xFE, 0x10}, "XCP command rejected: ERR_CMD_BUSY."},
        {{0xFE, 0x29}, "XCP command rejected: unknown error."},
        {{0xFE}, "XCP command rejected: unknown error."},
        {{0xFE, 0x23, 0}, "XCP command rejected: ERR_WRITE_PROTECTED."},
        {{0xFC, 1}, "Unexpected XCP response PID 0xFC."},
    };
    for (const auto& [reply, text] : refusals) EXPECT_EQ(refusal_text(decode_xcp_response(reply)), text);
    // A positive reply loses its leading 0xFF, so callers get the payload alone.
    EXPECT_EQ(decode_xcp_response(ByteVector{0xFF, 1, 2}).value(), (ByteVector{1, 2}));
    // These codes need only have some name of their own; which one is not checked here.
    for (const int code : {0x00, 0x11, 0x20, 0x21, 0x22, 0x24, 0x25, 0x30, 0x31}) {
        EXPECT_NE(xcp_error_name(static_cast<std::uint8_t>(code)), "unknown error");
    }
}

// The name serves as variable id, symbol id and symbol name alike, so it is also what the refusal
// texts and the packed entries show.
XcpVariable measured_on(std::string name, std::uint64_t address, XcpDataType type, std::uint64_t size, XcpEventRate event) {
    XcpVariable v;
    v.id = name;
    v.symbol = XcpSymbol{name, name, address, type, size, true, {}};
    v.enabled = true;
    v.event = event;
    return v;
}

// With MAX_DTO 8 one byte goes to the packet identifier, leaving 7 for data. a (4 bytes) and b (4)
// do not fit together, so b opens the second ODT, where c (2) follows it at offset 1 + 4 = 5. The
// variables are added from the highest address down, so the order a, b, c comes from the packing.
// z has the address of a but another event channel, and so gets a list of its own.
TEST(XcpDaqLists, PackEntriesIntoOdtsByAddress) {
    XcpDaqPlan plan;
    const std::vector<std::uint16_t> available = {0, 1, 2, 7};
    ASSERT_TRUE(build_daq_plan(available, 8, plan, measured_on("c", 0x30, XcpDataType::U16, 2, XcpEventRate::ms10())));
    ASSERT_TRUE(build_daq_plan(available, 8, plan, measured_on("b", 0x20, XcpDataType::U32, 4, XcpEventRate::ms10())));
    ASSERT_TRUE(build_daq_plan(available, 8, plan, measured_on("a", 0x10, XcpDataType::F32, 4, XcpEventRate::ms10())));
    ASSERT_TRUE(build_daq_plan(available, 8, plan, measured_on("z", 0x10, XcpDataType::U8, 1, XcpEventRate::ecu_channel(7))));
    const auto lists = pack_daq_lists(plan, 8);
    ASSERT_TRUE(lists.has_value());
    ASSERT_EQ(lists->size(), 2u);
    const auto& first = (*lists)[0];
    EXPECT_EQ(first.channel, 1);
    EXPECT_EQ(first.daq_list_number, 0);
    ASSERT_EQ(first.odts.size(), 2u);
    ASSERT_EQ(first.odts[0].entries.size(), 1u);
    ASSERT_EQ(first.odts[1].entries.size(), 2u);
    EXPECT_EQ(first.odts[0].entries[0].variable_id, "a");
    EXPECT_EQ(first.odts[0].entries[0].offset, 1u);
    EXPECT_EQ(first.odts[1].entries[0].variable_id, "b");
    EXPECT_EQ(first.odts[1].entries[1].variable_id, "c");
    EXPECT_EQ(first.odts[1].entries[1].offset, 5u);
    EXPECT_EQ((*lists)[1].channel, 7);
    EXPECT_EQ((*lists)[1].event, XcpEventRate::ecu_channel(7));
    EXPECT_EQ((*lists)[1].daq_list_number, 1);
}

TEST(XcpDaqLists, RefuseWhatTheMasterCannotCarry) {
    const std::vector<std::uint16_t> available = {0, 1, 2, 3, 4, 5, 6};
    XcpDaqPlan plan;
    // Every call works on the same plan, so the accepted u32 shares it with the refused variables
    // around it.
    const auto refusal = [&](const XcpVariable& v, std::uint64_t max_dto = 8) {
        return refusal_text(build_daq_plan(available, max_dto, plan, v));
    };
    // Eight data bytes plus the identifier byte need nine, one more than MAX_DTO 8.
    EXPECT_EQ(refusal(measured_on("big", 1, XcpDataType::U64, 8, XcpEventRate::ms10())), "big (8 bytes) does not fit MAX_DTO 8.");
    EXPECT_EQ(refusal(measured_on("u32", 1, XcpDataType::U32, 4, XcpEventRate::ms10())), "");
    // 0x100000000 is the first address that no longer fits in 32 bits.
    EXPECT_EQ(refusal(measured_on("far", 0x100000000, XcpDataType::U8, 1, XcpEventRate::ms10())),
              "far address exceeds XCP 32-bit addressing.");
    EXPECT_EQ(refusal(measured_on("raw", 1, XcpDataType::Bytes, 0, XcpEventRate::ms10())), "raw has an unsupported size.");
    // MAX_DTO is raised to 300 so that 256 bytes would fit the packet; what refuses them is the
    // entry size, which WRITE_DAQ carries in a single byte.
    EXPECT_EQ(refusal(measured_on("raw", 1, XcpDataType::Bytes, 256, XcpEventRate::ms10()), 300), "raw has an unsupported size.");
    EXPECT_EQ(refusal(measured_on("gone", 1, XcpDataType::U8, 1, XcpEventRate::ecu_channel(9))),
              "gone uses ECU event 9 which is not available. Reconnect to refresh event information.");

    // Each event channel takes a DAQ list of its own, so seven channels need seven lists.
    XcpDaqPlan seven;
    for (std::uint16_t c = 0; c < 7; ++c) {
        ASSERT_TRUE(build_daq_plan(available, 8, seven, measured_on("v", c, XcpDataType::U8, 1, XcpEventRate::from_number(c))));
    }
    EXPECT_EQ(refusal_text(pack_daq_lists(seven, 8)), "DAQ list capacity exceeded (7 > 6).");
    // Two 4-byte values do not fit in 7 data bytes, so each of the 33 variables fills an ODT by
    // itself.
    XcpDaqPlan wide;
    for (std::uint32_t i = 0; i < 33; ++i) {
        ASSERT_TRUE(build_daq_plan(available, 8, wide, measured_on("w", i * 4, XcpDataType::U32, 4, XcpEventRate::ms10())));
    }
    EXPECT_EQ(refusal_text(pack_daq_lists(wide, 8)), "ODT capacity exceeded (33 > 32).");
    // A packet of 64 holds 63 one-byte entries, so 101 variables need only two ODTs and the entry
    // limit is reached well before the ODT limit.
    XcpDaqPlan many;
    for (std::uint32_t i = 0; i < 101; ++i) {
        ASSERT_TRUE(build_daq_plan(available, 64, many, measured_on("m", i, XcpDataType::U8, 1, XcpEventRate::ms10())));
    }
    EXPECT_EQ(refusal_text(pack_daq_lists(many, 64)), "ODT entry capacity exceeded (101 > 100).");
}

// The ECU offers channels 3 and 1, in that order. Enabled selections on a rate it lacks move to 3,
// the first one listed and not the lowest. The element at 10 ms stays, since that rate is channel
// 1, and the disabled variable keeps its rate although the ECU has no channel for it.
TEST(XcpDaqLists, VariablesMoveOffChannelsTheEcuLacks) {
    XcpSession session;
    session.daq_events = {XcpDaqEventInfo{"a", 3, 0x04, 1, 0, 0, 0}, XcpDaqEventInfo{"b", 1, 0x04, 1, 0, 0, 0}};
    XcpVariable on = measured_on("on", 1, XcpDataType::U8, 4, XcpEventRate::ms5());
    on.array_elements = {XcpArrayElement{0, XcpVariableRole::Measurement, XcpEventRate::ms10(), {}, {}, {}, {}},
                         XcpArrayElement{1, XcpVariableRole::Measurement, XcpEventRate::ms100(), {}, {}, {}, {}}};
    XcpVariable off = measured_on("off", 2, XcpDataType::U8, 1, XcpEventRate::ms5());
    off.enabled = false;
    session.variables = {on, off};
    check_event_channels(session);
    ASSERT_EQ(session.variables.size(), 2u);
    ASSERT_EQ(session.variables[0].array_elements.size(), 2u);
    EXPECT_EQ(session.variables[0].event, XcpEventRate::ecu_channel(3));
    EXPECT_EQ(session.variables[0].array_elements[0].event, XcpEventRate::ms10());
    EXPECT_EQ(session.variables[0].array_elements[1].event, XcpEventRate::ecu_channel(3));
    EXPECT_EQ(session.variables[1].event, XcpEventRate::ms5());
}

}  // namespace
}  // namespace narvo
