// Objects of an A2L file that the master does not apply as the file gives
// them, against our slave's memory: a bit field, another memory space,
// another byte order, an access that forbids tuning. None is written; a
// measured bit field shows its own bits.
#include <gtest/gtest.h>

#include <fstream>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/log_test_support.hpp"
#include "support/xcp_rig.hpp"
#include "xcp/a2l/parser.hpp"
#include "xcp/commands.hpp"

namespace narvo {
namespace {

using testing::XcpRig;

// Base address of the calibration memory in the three tests. Each object's address is an offset
// from it, and the same offset indexes the byte vectors that the memory checks compare.
constexpr std::uint32_t kCalibration = 0x3000;

// The body lands after the upper limit, where an object's optional keywords and sub-blocks stand;
// an empty body is fine. The type fills the slot in which the format names a record layout, and
// these files define no layout of that name. The limits are 0 to 65535 whatever the type, so they
// do not narrow a UBYTE.
std::string calibration_block(std::string_view name, std::uint32_t address, std::string_view type, std::string_view body) {
    return fmt::format("/begin CHARACTERISTIC {} \"\" VALUE 0x{:X} {} 0 NO_COMPU_METHOD 0 65535 {} /end CHARACTERISTIC\n", name,
                       address, type, body);
}

// One object of each kind, and two the master writes (a mask of all the
// type's bits, an access that allows calibration).
std::string ecu_a2l() {
    // The offsets leave room for each type: the two UWORD objects take bytes 2-3 and 4-5, the
    // UBYTE ones a single byte, so no object overlaps another and a changed byte points to one
    // object. The mask 0x1FF of k_wide needs nine bits where a UBYTE has eight. The measurement
    // m_field is declared READ_WRITE, so that its mask, not a missing access keyword, is what
    // makes it read-only.
    return "/begin PROJECT p \"\"\n/begin MODULE m \"\"\n/begin MOD_COMMON \"\" BYTE_ORDER MSB_LAST /end MOD_COMMON\n" +
           calibration_block("k_whole", kCalibration, "UBYTE", "BIT_MASK 0xFF") +
           calibration_block("k_bits", kCalibration + 1, "UBYTE", "BIT_MASK 0x0F") +
           calibration_block("k_space", kCalibration + 2, "UWORD", "ECU_ADDRESS_EXTENSION 1") +
           calibration_block("k_order", kCalibration + 4, "UWORD", "BYTE_ORDER MSB_FIRST") +
           calibration_block("k_locked", kCalibration + 6, "UBYTE", "CALIBRATION_ACCESS NO_CALIBRATION") +
           calibration_block("k_offline", kCalibration + 7, "UBYTE", "CALIBRATION_ACCESS OFFLINE_CALIBRATION") +
           calibration_block("k_cal", kCalibration + 8, "UBYTE", "CALIBRATION_ACCESS CALIBRATION") +
           calibration_block("k_wide", kCalibration + 9, "UBYTE", "BIT_MASK 0x1FF") +
           "/begin MEASUREMENT m_field \"\" UWORD NO_COMPU_METHOD 0 0 0 65535 ECU_ADDRESS 0x1000 BIT_MASK 0x0FF0 "
           "READ_WRITE \"NARVO_VARIABLE:\" /end MEASUREMENT\n"
           "/end MODULE\n/end PROJECT\n";
}

// True for each of the three ways a tune can end. The tests count these events against the writes
// they sent, so a refusal has to be reported as well: a write dropped without a word would leave
// the wait below its count.
bool object_tune_reported(const XcpEvent& e) {
    return std::holds_alternative<XcpEvent::TuneWritten>(e.body) || std::holds_alternative<XcpEvent::TuneWriteFailed>(e.body) ||
           std::holds_alternative<XcpEvent::TuneReadBackFailed>(e.body);
}

TEST(XcpA2lObjects, NoWriteReachesAnObjectTheMasterDoesNotApplyAndABitFieldShowsItsBits) {
    testing::TempDir dir;
    // The stream is a temporary, destroyed at the end of this statement; that flushes and closes
    // the file before parse_a2l opens it. A named stream would have to be closed first.
    std::ofstream(dir / "ecu.a2l") << ecu_a2l();
    const auto definition = parse_a2l(dir / "ecu.a2l");
    ASSERT_TRUE(definition.has_value()) << definition.error();
    // The whole vector is compared, so the order of the notes counts and an extra note fails. Six
    // of the nine objects are named. k_order is not among them although it is not tuned: its byte
    // order can only be judged against the ECU's, after Connect.
    EXPECT_EQ(definition->notes,
              (std::vector<std::string>{
                  "1 variable(s) lie in another memory space (ECU_ADDRESS_EXTENSION) and are neither measured nor tuned: "
                  "k_space (extension 1).",
                  "1 variable(s) have a BIT_MASK their data type cannot hold and are neither measured nor tuned: k_wide (mask 0x1FF).",
                  "2 variable(s) own only the bits of their BIT_MASK and are offered read-only, their values masked: "
                  "k_bits (mask 0x0F), m_field (mask 0x0FF0).",
                  "2 variable(s) do not allow online calibration (CALIBRATION_ACCESS) and are offered read-only: "
                  "k_locked (NO_CALIBRATION), k_offline (OFFLINE_CALIBRATION)."}));

    XcpSession session;
    session.id = "xcp_1";
    session.name = "ECU1";
    session.transport = XcpTransportConfig{1, 0x7E0, 0x7E8, XcpTransportMode::Classic, 8, 8, 2'000};  // the slave answers: seconds
    session.variables = definition->variables;
    testing::XcpSlaveConfig slave;
    slave.events = {{"5ms", 5, 6}, {"10ms", 10, 6}};
    // The filler differs from the 5 written below, so a write shows. The objects use the first ten
    // of the sixteen bytes; the rest would show a write that runs past them.
    const std::vector<std::uint8_t> memory(16, 0xAA);
    slave.regions = {{0x1000, {0x34, 0x12}, true}, {kCalibration, memory, true}};
    XcpRig rig(slave, session);
    rig.send(XcpRequest{XcpRequest::Connect{}});
    ASSERT_TRUE(rig.wait_for([](const XcpEvent& e) { return std::holds_alternative<XcpEvent::DaqEventsDiscovered>(e.body); }));

    // A write of 5 to every object of the file, offered or not.
    const std::vector<std::pair<std::uint32_t, std::string>> objects = {
        {kCalibration, "k_whole"},      {kCalibration + 1, "k_bits"},    {kCalibration + 2, "k_space"},
        {kCalibration + 4, "k_order"},  {kCalibration + 6, "k_locked"},  {kCalibration + 7, "k_offline"},
        {kCalibration + 8, "k_cal"},    {kCalibration + 9, "k_wide"},    {0x1000, "m_field"}};
    for (const auto& [address, name] : objects) {
        // The id joins the address in hex and the name, as in 3001:k_bits, so both must match the
        // file. The value 5 fits every type here and lies within the limits, so its size gives no
        // ground for a refusal.
        rig.send(XcpRequest{XcpRequest::WriteValue{calibration_symbol_id(address, name), "5", false}});
    }
    // The predicate ignores the event it is handed and recounts all events so far, so outcomes
    // that came early are included. Memory is read only after all nine writes have ended; read
    // sooner, it could miss a late write. The count is signed and size() unsigned, hence
    // cmp_equal.
    ASSERT_TRUE(rig.wait_for([&](const XcpEvent&) {
        return std::cmp_equal(std::ranges::count_if(rig.events(), object_tune_reported), objects.size());
    }));
    std::vector<std::uint8_t> expected = memory;
    expected[0] = expected[8] = 5;  // k_whole and k_cal alone
    EXPECT_EQ(rig.slave().read_memory(kCalibration, memory.size()), expected);
    EXPECT_EQ(rig.slave().read_memory(0x1000, 2), (std::vector<std::uint8_t>{0x34, 0x12}));
    // Two of the nine outcomes are successes, so the other seven are failures. The memory check
    // alone would not notice a write reported as done that never took place.
    EXPECT_EQ(std::ranges::count_if(rig.events(), [](const XcpEvent& e) { return std::holds_alternative<XcpEvent::TuneWritten>(e.body); }), 2);

    // 0x1234 under 0x0FF0 is 0x23.
    rig.send(XcpRequest{XcpRequest::StartDaq{}});
    ASSERT_TRUE(rig.wait_for_state(XcpConnectionState::DaqRunning));
    // Channel 1 is the second entry of slave.events, the 10ms one. Were nothing sent here, the
    // wait for a sample of m_field below would have nothing to find.
    ASSERT_GT(rig.backend().pump(1, 1), 0u);
    const std::string field = calibration_symbol_id(0x1000, "m_field");
    ASSERT_TRUE(rig.wait_for([&](const XcpEvent& e) {
        const auto* samples = std::get_if<XcpEvent::Samples>(&e.body);
        return samples && std::ranges::any_of(samples->samples, [&](const XcpSample& s) { return s.variable_id() == field; });
    }));
    // Every sample of the field is checked, not just the first; the wait above guarantees at least
    // one, without which this loop would pass empty. The bytes 34 12 read as 0x1234, the mask
    // leaves 0x0230, and dropping the mask's four low zero bits gives 0x23.
    for (const auto& e : rig.events()) {
        if (const auto* samples = std::get_if<XcpEvent::Samples>(&e.body)) {
            for (const auto& s : samples->samples) {
                if (s.variable_id() == field) {
                    EXPECT_EQ(s.value, SampleValue(std::uint64_t{0x23}));
                }
            }
        }
    }
}

// The four keywords that say how the master may apply an object count only
// as the object's own: inside a sub-block of it (IF_DATA here, ahead of the
// object's own keyword or alone) they say nothing of it.
TEST(XcpA2lObjects, OnlyAnObjectsOwnMaskSpaceOrderAndAccessCountNotASubBlocks) {
    // The notes are the complete list expected, so an empty one means that the parser has nothing
    // to say of the object.
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> notes;
        bool writable;
    };
    // Puts keywords one level below the object: if_data("BIT_MASK 0xFF") + " BIT_MASK 0x0F" gives
    // a block holding the whole mask, followed by the object's own partial one.
    const auto if_data = [](std::string_view inside) { return fmt::format("/begin IF_DATA XCP {} /end IF_DATA", inside); };
    // Two mistakes are told apart. Where the sub-block comes first, taking the first keyword found
    // would give the wrong answer; where it stands alone, taking a keyword from any depth would
    // restrict a free object. The last case nests two blocks, so the parser must be back at the
    // object's own level after both ends to see NO_CALIBRATION.
    const std::vector<Case> cases = {
        {"a whole mask in IF_DATA ahead of the object's partial one", if_data("BIT_MASK 0xFF") + " BIT_MASK 0x0F",
         {"1 variable(s) own only the bits of their BIT_MASK and are offered read-only, their values masked: k (mask 0x0F)."}, false},
        {"a partial mask in IF_DATA only", if_data("BIT_MASK 0x0F"), {}, true},
        {"another memory space in IF_DATA only", if_data("ECU_ADDRESS_EXTENSION 1"), {}, true},
        {"another byte order in IF_DATA only", if_data("BYTE_ORDER MSB_FIRST"), {}, true},
        {"no calibration in IF_DATA ahead of the object's own access", if_data("CALIBRATION_ACCESS NO_CALIBRATION") + " CALIBRATION_ACCESS CALIBRATION",
         {}, true},
        {"the object's own access after a nested block",
         "/begin ANNOTATION /begin ANNOTATION_TEXT \"x\" /end ANNOTATION_TEXT /end ANNOTATION CALIBRATION_ACCESS NO_CALIBRATION",
         {"1 variable(s) do not allow online calibration (CALIBRATION_ACCESS) and are offered read-only: k (NO_CALIBRATION)."}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        // Addition binds tighter than the stream operator, so the text is joined first and written
        // in one go. Only the body differs between the cases.
        std::ofstream(dir / "ecu.a2l") << "/begin PROJECT p \"\"\n/begin MODULE m \"\"\n/begin MOD_COMMON \"\" BYTE_ORDER MSB_LAST /end MOD_COMMON\n" +
                                              calibration_block("k", kCalibration, "UBYTE", c.body) + "/end MODULE\n/end PROJECT\n";
        const auto definition = parse_a2l(dir / "ecu.a2l");
        ASSERT_TRUE(definition.has_value()) << definition.error();
        EXPECT_EQ(definition->notes, c.notes);
        // An assertion rather than an expectation, since the next line indexes the first element.
        ASSERT_EQ(definition->variables.size(), 1u);
        EXPECT_EQ(definition->variables[0].symbol.writable, c.writable);
    }
}

// An object's byte order (its own, else the module's) is compared with the
// one the ECU reports at Connect, as orders, not as words: an object coded
// otherwise is neither measured nor tuned, with one note, and its memory
// never changes; an object in the ECU's order is written in it. A file that
// names no byte order, or that the program wrote itself, refuses nothing.
// A session connected again compares its objects afresh, those set aside too.
TEST(XcpA2lObjects, AnObjectCodedInAnotherByteOrderThanTheEcusIsNeitherMeasuredNorTuned) {
    struct Object {
        const char* name;
        std::string body;
        bool tuned;
    };
    // Without a note, the case demands that no byte order note appears at all, not merely that its
    // text is left unchecked.
    struct Case {
        const char* name;
        std::string mod_common;
        bool ecu_big_endian;
        std::vector<Object> objects;
        std::optional<std::string> note;
        bool connected_again = false;  // disconnected and connected again before the tunes
    };
    const std::string little = "/begin MOD_COMMON \"\" BYTE_ORDER MSB_LAST /end MOD_COMMON\n";
    // In the first case k_module inherits MSB_LAST from the module while k_own overrides it, so
    // one file holds both outcomes. The words BIG_ENDIAN and LITTLE_ENDIAN stand for MSB_FIRST and
    // MSB_LAST, and the note uses the latter pair. k_ours differs from the big-endian ECU just as
    // k_module does, yet is tuned because of the string it carries.
    const std::vector<Case> cases = {
        {"a little-endian module, a big-endian ECU", little, true,
         {{"k_module", "", false}, {"k_own", "BYTE_ORDER MSB_FIRST", true}},
         "The ECU codes its values MSB_FIRST, but the A2L file codes 1 variable(s) otherwise; they are neither measured nor "
         "tuned: k_module (MSB_LAST)."},
        {"orders named by other words", little, false,
         {{"k_little", "BYTE_ORDER LITTLE_ENDIAN", true}, {"k_big", "BYTE_ORDER BIG_ENDIAN", false}},
         "The ECU codes its values MSB_LAST, but the A2L file codes 1 variable(s) otherwise; they are neither measured nor "
         "tuned: k_big (MSB_FIRST)."},
        {"a little-endian module, a big-endian ECU, connected a second time", little, true,
         {{"k_module", "", false}, {"k_own", "BYTE_ORDER MSB_FIRST", true}},
         "The ECU codes its values MSB_FIRST, but the A2L file codes 1 variable(s) otherwise; they are neither measured nor "
         "tuned: k_module (MSB_LAST).",
         true},
        {"a file that names no byte order", "", true, {{"k_any", "", true}}, std::nullopt},
        {"a file the program wrote", little, true, {{"k_ours", "\"NARVO_VARIABLE:\"", true}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string a2l = "/begin PROJECT p \"\"\n/begin MODULE m \"\"\n" + c.mod_common;
        for (std::size_t i = 0; i < c.objects.size(); ++i) {
            // Object i is a UWORD at offset 2 * i. The same formula gives the address in the
            // write's id and the index into the expected bytes below; change the three together.
            a2l += calibration_block(c.objects[i].name, kCalibration + static_cast<std::uint32_t>(2 * i), "UWORD", c.objects[i].body);
        }
        a2l += "/end MODULE\n/end PROJECT\n";
        testing::TempDir dir;
        std::ofstream(dir / "ecu.a2l") << a2l;
        const auto definition = parse_a2l(dir / "ecu.a2l");
        ASSERT_TRUE(definition.has_value()) << definition.error();
        XcpSession session;
        session.id = "xcp_1";
        session.name = "ECU1";
        session.transport = XcpTransportConfig{1, 0x7E0, 0x7E8, XcpTransportMode::Classic, 8, 8, 2'000};
        session.variables = definition->variables;
        testing::XcpSlaveConfig slave;
        slave.events = {{"10ms", 10, 6}};
        slave.big_endian = c.ecu_big_endian;
        const std::vector<std::uint8_t> memory(8, 0xAA);
        slave.regions = {{kCalibration, memory, true}};
        XcpRig rig(slave, session);
        const std::size_t connects = c.connected_again ? 2 : 1;
        for (std::size_t i = 0; i < connects; ++i) {
            if (i > 0) rig.send(XcpRequest{XcpRequest::Disconnect{}});
            rig.send(XcpRequest{XcpRequest::Connect{}});
        }
        // One discovery is awaited for each Connect, so with connected_again the tunes follow the
        // second connection and meet its comparison, not the first one's.
        ASSERT_TRUE(rig.wait_for([&](const XcpEvent&) {
            return std::cmp_equal(std::ranges::count_if(rig.events(), [](const XcpEvent& e) {
                                      return std::holds_alternative<XcpEvent::DaqEventsDiscovered>(e.body);
                                  }),
                                  connects);
        }));
        for (std::size_t i = 0; i < c.objects.size(); ++i) {
            const auto address = kCalibration + static_cast<std::uint32_t>(2 * i);
            // 4660 is 0x1234: its two bytes differ, so memory shows the order in which they were
            // written.
            rig.send(XcpRequest{XcpRequest::WriteValue{calibration_symbol_id(address, c.objects[i].name), "4660", false}});
        }
        ASSERT_TRUE(rig.wait_for([&](const XcpEvent&) {
            return std::cmp_equal(std::ranges::count_if(rig.events(), object_tune_reported), c.objects.size());
        }));
        std::vector<std::uint8_t> expected = memory;
        for (std::size_t i = 0; i < c.objects.size(); ++i) {
            if (!c.objects[i].tuned) continue;
            // The ECU's order decides, whatever the file says. In the first case k_own is object
            // 1, so the memory becomes AA AA 12 34 followed by four AA; k_ours is also written as
            // 12 34, though its module says MSB_LAST.
            expected[2 * i] = c.ecu_big_endian ? 0x12 : 0x34;
            expected[2 * i + 1] = c.ecu_big_endian ? 0x34 : 0x12;
        }
        EXPECT_EQ(rig.slave().read_memory(kCalibration, memory.size()), expected);
        const auto written = std::ranges::count_if(rig.events(), [](const XcpEvent& e) { return std::holds_alternative<XcpEvent::TuneWritten>(e.body); });
        EXPECT_EQ(written, std::ranges::count_if(c.objects, [](const Object& o) { return o.tuned; }));
        const auto texts = testing::status_texts(rig.events());
        const auto notes = std::ranges::count_if(texts, [](const std::string& t) { return t.starts_with("The ECU codes its values"); });
        // The note comes once per Connect, hence twice for the case that connects again. Matching
        // by prefix also counts a note with an unexpected ending; the exact text is checked at the
        // end.
        EXPECT_EQ(notes, c.note ? static_cast<std::ptrdiff_t>(connects) : 0);
        // An object refused is refused for its order.
        const auto refused = std::ranges::count_if(rig.events(), [](const XcpEvent& e) {
            const auto* f = std::get_if<XcpEvent::TuneWriteFailed>(&e.body);
            // Matching the reason matters: a tune refused for another cause, such as an unknown
            // id, would leave memory just as unchanged.
            return f && f->error.ends_with(" is coded in another byte order than the ECU's and is not tuned.");
        });
        EXPECT_EQ(refused, std::ranges::count_if(c.objects, [](const Object& o) { return !o.tuned; }));
        if (c.note) {
            EXPECT_NE(std::ranges::find(texts, *c.note), texts.end()) << fmt::format("{}", fmt::join(texts, "\n"));
        }
    }
}

}  // namespace
}  // namespace narvo
