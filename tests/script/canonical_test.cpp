/*
 * Follows a send_message or set_signal call from script text to CAN frame. The first tests
 * normalise a call, replacing its expressions with computed values, and read the byte array back.
 * The later ones pass such text to build_script_action_frame through frame_of and check the
 * identifier, format, bus, payload or refusal. A small DBC text placed on buses 1 and 3 supplies
 * the named messages, and leaves bus 2 free for lookups that must fail. ScriptSharedCells carries
 * payloads from one frame to the next within a test, so the order of calls matters where signals
 * are merged.
 */
#include <gtest/gtest.h>

#include "dbc/database.hpp"
#include "script/actions.hpp"
#include "script/canonical.hpp"
#include "script/payload.hpp"
#include "script_test_support.hpp"

namespace narvo {
namespace {

// Normalises one call in a fresh workspace, so no state passes between checks. The prefix alone
// picks the normaliser: a malformed send_message still reaches its own error text, and anything
// else is treated as set_signal. The locals are a private copy that the execution context works
// on.
std::expected<std::string, std::string> canonical(std::string_view statement, ScriptLocals locals = {}) {
    auto workspace = test::workspace_with();
    const ScriptContextVariables context;
    const ScriptFunctionTable functions;
    ScriptRun run{workspace, 0, "t", context, functions, call_script_function_value};
    ScriptExecContext ctx{run, locals};
    return statement.starts_with("send_message") ? normalize_send_message(statement, ctx) : normalize_set_signal(statement, ctx);
}

TEST(ScriptCanonicalCalls, SendMessageAndSetSignal) {
    EXPECT_EQ(*canonical("send_message(0x123, [1, 2, 0xFF])"), "send_message(0x123, [0x01, 0x02, 0xFF])");
    // With x = 9 the elements become 9 and 10, written as 0x09 and 0x0A. The bus and the quoted
    // name are passed through as written; only the data is computed.
    EXPECT_EQ(*canonical("send_message(2, \"Engine\", [x, x + 1])", {{"x", 9}}), "send_message(2, \"Engine\", [0x09, 0x0A])");
    // A missing data argument and an empty array stay different after normalising, so the
    // distinction survives into the stored text.
    EXPECT_EQ(*canonical("send_message(0x123)"), "send_message(0x123)");
    EXPECT_EQ(*canonical("send_message(0x123, [])"), "send_message(0x123, [])");
    for (const char* bad : {"[256]", "[1.5]", "[-1]"}) {
        // Strips the brackets to get the element that the error quotes: [256] becomes 256.
        const std::string value = std::string(bad).substr(1, std::string(bad).size() - 2);
        EXPECT_EQ(canonical(fmt::format("send_message(0x123, {})", bad)).error(),
                  "data byte must be an integer from 0 to 255, got " + value);
    }
    // Three arguments are read as bus, message and data, so the complaint is about the final 2 and
    // not the 1.
    EXPECT_EQ(canonical("send_message(0x123, 1, 2)").error(), "Data must be an array like [0x01, 0x02]: 2");
    EXPECT_EQ(canonical("send_message()").error(), "send_message expects message, optional data or bus, message, data");
    EXPECT_EQ(canonical("send_message(1, 2, [3], 4)").error(), "send_message expects message, optional data or bus, message, data");
    EXPECT_EQ(canonical("send_message(0x123, [1]) extra").error(), "Invalid send_message syntax: send_message(0x123, [1]) extra");
    EXPECT_EQ(*canonical("set_signal(\"Msg\", \"Sig\", 41 + 1)"), "set_signal(\"Msg\", \"Sig\", 42)");
    EXPECT_EQ(*canonical("set_signal(\"Msg\", \"Sig\", 0.5)"), "set_signal(\"Msg\", \"Sig\", 0.5)");
    // Only the value is evaluated. The unquoted Msg and Sig are kept as text and are not looked up
    // as variables.
    EXPECT_EQ(*canonical("set_signal(2, Msg, Sig, v)", {{"v", 3}}), "set_signal(2, Msg, Sig, 3)");
    EXPECT_EQ(canonical("set_signal(\"Msg\", \"Sig\")").error(),
              "set_signal expects message, signal, value or bus, message, signal, value");
}

TEST(ScriptCanonicalCalls, PayloadReader) {
    EXPECT_EQ(*parse_script_payload("[0x01, 0x0A]"), (std::vector<std::uint8_t>{1, 10}));
    // Bare digits are hexadecimal here when that fits a byte, so 10 gives 16, but 255 would be
    // 0x255 and is read as decimal instead. The normaliser evaluates 10 as decimal and writes
    // 0x0A, so its output has one reading only.
    EXPECT_EQ(*parse_script_payload("[10]"), std::vector<std::uint8_t>{16});
    EXPECT_EQ(*parse_script_payload("[255]"), std::vector<std::uint8_t>{255});
    EXPECT_EQ(parse_script_payload("[0x100]").error(), "Invalid data byte: 0x100");
    EXPECT_EQ(parse_script_payload("[300]").error(), "Invalid data byte: 300");
    EXPECT_EQ(parse_script_payload("5").error(), "Data must be an array like [0x01, 0x02]: 5");
}

// DBC files mark an extended identifier by setting bit 31: 2147483938 is 0x80000000 + 0x122, so
// SmallExt has the small identifier 0x122 in extended format. The signals are little-endian and
// unscaled, which lets the tests read raw values straight from the payload bytes.
constexpr const char* kCanonicalDbc = R"(VERSION ""

BU_: ECU

BO_ 256 EngineStatus: 8 ECU
 SG_ RPM : 0|16@1+ (1,0) [0|65535] "rpm" ECU
 SG_ Counter : 16|8@1+ (1,0) [0|255] "" ECU

BO_ 2147483938 SmallExt: 4 ECU
 SG_ Flag : 0|8@1+ (1,0) [0|255] "" ECU

BO_ 512 Twice: 8 ECU
 SG_ A : 0|8@1+ (1,0) [0|255] "" ECU

BO_ 48879 BEEF: 2 ECU
 SG_ B : 0|8@1+ (1,0) [0|255] "" ECU
)";

DbcDatabaseMap two_buses() {
    auto parsed = parse_dbc_text(kCanonicalDbc);
    EXPECT_TRUE(parsed) << parsed.error();
    // Both buses share one immutable database, so each message name exists twice and a call
    // without a bus is ambiguous.
    auto database = std::make_shared<const DbcDatabase>(*parsed, "engine.dbc", kCanonicalDbc);
    return DbcDatabaseMap{{1, database}, {3, database}};
}

// Builds the frame of one recorded action. The caller owns the cells, and passing the same ones
// again lets a later call see earlier payloads. Without a bus in the call, the frames below come
// out on bus 1, the number passed here.
std::expected<CanFrame, std::string> frame_of(const std::string& action, const std::string& detail,
                                              const DbcDatabaseMap& dbcs, ScriptSharedCells& cells,
                                              ScriptActionSide side = ScriptActionSide::Window) {
    return build_script_action_frame(ScriptActionEntry{"", "t", action, detail, 0}, side, dbcs, 1, cells);
}

TEST(ScriptActions, FramesOfActions) {
    const auto dbcs = two_buses();
    ScriptSharedCells cells;
    auto plain = frame_of("send_message", "send_message(0x123)", {}, cells);
    ASSERT_TRUE(plain);
    // With neither data nor a DBC length to go by, the payload is eight zero bytes. Given data
    // sets its own length, as the one-byte frame further down shows.
    EXPECT_EQ(script_frame_text(*plain), "0x123 Ch 1 [00 00 00 00 00 00 00 00]");
    EXPECT_FALSE(plain->is_extended);
    EXPECT_FALSE(plain->is_rx);
    EXPECT_EQ(script_frame_text(*frame_of("send_message", "send_message(0x800, [0x01])", {}, cells)), "0x00000800 Ch 1 [01]");
    // Without a DBC message an identifier above 0x7FF goes out in the extended format.
    for (const auto& [text, extended] : std::vector<std::pair<std::string, bool>>{
             {"send_message(0x7FF)", false}, {"send_message(0x800)", true}, {"send_message(0x1FFFFFFF)", true}}) {
        const auto frame = frame_of("send_message", text, {}, cells);
        ASSERT_TRUE(frame) << frame.error();
        EXPECT_EQ(frame->is_extended, extended) << text;
    }
    EXPECT_EQ(frame_of("send_message", "send_message(2, 0x123, [0x01])", {}, cells)->bus, 2u);
    // The name is found on buses 1 and 3, so it is refused rather than picked by order; naming bus
    // 3 settles it below.
    EXPECT_EQ(frame_of("send_message", "send_message(\"Twice\")", dbcs, cells).error(),
              "Message 'Twice' exists on multiple buses. Specify the bus argument.");
    EXPECT_EQ(frame_of("send_message", "send_message(3, \"Twice\", [])", dbcs, cells)->bus, 3u);
    std::string long_data = "send_message(0x123, [";
    // Builds 65 elements, one more than the 64 bytes a CAN FD frame can hold. The first has no
    // leading comma, so the array itself is well formed.
    for (int i = 0; i < 65; ++i) long_data += i ? ", 0x00" : "0x00";
    EXPECT_EQ(frame_of("send_message", long_data + "])", {}, cells).error(),
              "send_message payload exceeds CAN FD maximum: 65 bytes");
    EXPECT_EQ(frame_of("send_message", "send_message(0, 0x1, [])", {}, cells).error(), "Bus must be 1 or greater: 0");
    EXPECT_EQ(frame_of("send_message", "send_message(x, 0x1, [])", {}, cells).error(), "Invalid bus argument: x");
    // Bus 2 has no database. A lookup by name reports a missing message, while one by number
    // reports the missing DBC, and the window and the worker word that second error differently.
    EXPECT_EQ(frame_of("set_signal", "set_signal(2, \"EngineStatus\", \"RPM\", 3)", dbcs, cells).error(),
              "Message not found on Bus 2: EngineStatus");
    EXPECT_EQ(frame_of("set_signal", "set_signal(2, 0x100, \"RPM\", 3)", dbcs, cells).error(), "DBC not found for Ch 2");
    EXPECT_EQ(frame_of("set_signal", "set_signal(2, 0x100, \"RPM\", 3)", dbcs, cells, ScriptActionSide::Worker).error(),
              "DBC not found for Bus 2");
    EXPECT_EQ(frame_of("set_signal", "set_signal(1, 0x100, \"Nope\", 3)", dbcs, cells).error(), "Signal not found: 0x100.Nope");
}

// Records that cannot become a frame, on the window side and on the timer
// worker, which words a missing argument as a wrong count.
TEST(ScriptActions, RecordsRefusedWithTheirReason) {
    const auto dbcs = two_buses();
    ScriptSharedCells cells;
    // A null worker text means that both sides must give the same message; only rows with two
    // texts differ.
    const struct {
        const char* action;
        const char* detail;
        const char* window;
        const char* worker;
    } cases[] = {
        {"send_message", "send_message 0x1", "Invalid send_message syntax: send_message 0x1", nullptr},
        {"send_message", "send_message()", "send_message requires a message id/name.",
         "send_message expects message, optional data or bus, message, data."},
        {"send_message", "send_message(1, 0x1, [], 4)", "send_message expects message, optional data or bus, message, data.", nullptr},
        {"set_signal", "set_signal(0x100", "Invalid set_signal syntax: set_signal(0x100", nullptr},
        {"set_signal", "set_signal(0x100, \"RPM\")", "set_signal requires message, signal and value.",
         "set_signal expects message, signal, value or bus, message, signal, value."},
        {"set_signal", "set_signal(1, 0x100, \"RPM\", 3, 4)",
         "set_signal expects message, signal, value or bus, message, signal, value.", nullptr},
        {"set_signal", "set_signal(1, 0x100, \"RPM\", fast)", "Invalid set_signal value: fast", nullptr},
        {"set_signal", "set_signal(\"Nowhere\", \"RPM\", 3)", "Message not found: Nowhere", nullptr},
        {"set_signal", "set_signal(1, 0x7FF, \"RPM\", 3)", "Message not found: 0x7FF", nullptr},
    };
    for (const auto& c : cases) {
        const auto window = frame_of(c.action, c.detail, dbcs, cells);
        // Calling error() on a result that holds a frame is undefined, so success has to end the
        // test before the text is compared.
        ASSERT_FALSE(window.has_value()) << c.detail;
        EXPECT_EQ(window.error(), c.window) << c.detail;
        const auto worker = frame_of(c.action, c.detail, dbcs, cells, ScriptActionSide::Worker);
        ASSERT_FALSE(worker.has_value()) << c.detail;
        EXPECT_EQ(worker.error(), c.worker ? c.worker : c.window) << c.detail;
    }
}

TEST(ScriptActions, DbcMessagesKeepTheirFormatAndLength) {
    const auto dbcs = two_buses();
    ScriptSharedCells cells;
    // A small identifier the DBC marks extended goes out extended, with the DBC's length.
    const DbcDatabaseMap bus1{{1, dbcs.at(1)}};
    // SmallExt is also on bus 3, so the map is cut down to bus 1 to let a call without a bus find
    // a single match.
    auto small = frame_of("send_message", "send_message(\"SmallExt\")", bus1, cells);
    ASSERT_TRUE(small) << small.error();
    EXPECT_TRUE(small->is_extended);
    EXPECT_EQ(small->id, 0x122u);
    EXPECT_EQ(small->data().size(), 4u);
    // The number alone is enough to find the DBC entry: 0x122 would fit the standard format, yet
    // the frame takes the extended flag and the four-byte length from the database.
    auto by_number = frame_of("set_signal", "set_signal(1, 0x122, \"Flag\", 7)", dbcs, cells);
    ASSERT_TRUE(by_number) << by_number.error();
    EXPECT_TRUE(by_number->is_extended);
    EXPECT_EQ(script_frame_text(*by_number), "0x00000122 Ch 1 [07 00 00 00]");
    // A quoted argument is a message name, even when it reads as hexadecimal.
    auto beef = frame_of("set_signal", "set_signal(1, \"BEEF\", \"B\", 1)", dbcs, cells);
    ASSERT_TRUE(beef) << beef.error();
    EXPECT_EQ(beef->id, 48879u);
    EXPECT_EQ(beef->data().size(), 2u);
    // With no database the unquoted word can only be an identifier, and its letters are all hex
    // digits.
    EXPECT_EQ(frame_of("send_message", "send_message(BEEF)", {}, cells)->id, 0xBEEFu);
    // A quoted text that names no message is still read as an identifier.
    EXPECT_EQ(frame_of("send_message", "send_message(\"0x7A\")", {}, cells)->id, 0x7Au);
}

TEST(ScriptActions, SetSignalKeepsTheOtherSignals) {
    const auto dbcs = two_buses();
    ScriptSharedCells cells;
    // Counter starts at bit 16, so 9 lands in byte 2. The next call writes 258, which is 0x0102
    // and goes out as 02 01, and must find that 9 still stored in the cells.
    auto first = frame_of("set_signal", "set_signal(1, \"EngineStatus\", \"Counter\", 9)", dbcs, cells);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->data_hex(), "00 00 09 00 00 00 00 00");
    auto second = frame_of("set_signal", "set_signal(1, \"EngineStatus\", \"RPM\", 258)", dbcs, cells);
    EXPECT_EQ(second->data_hex(), "02 01 09 00 00 00 00 00");
    // A frame sent by send_message becomes the starting payload too.
    ASSERT_TRUE(frame_of("send_message", "send_message(1, 0x100, [0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88])", dbcs, cells));
    // Only byte 2 changes, from 33 to 01. The payload was sent by number and is found again by
    // name, so both forms lead to the same stored bytes.
    EXPECT_EQ(frame_of("set_signal", "set_signal(1, \"EngineStatus\", \"Counter\", 1)", dbcs, cells)->data_hex(),
              "11 22 01 44 55 66 77 88");
}

}  // namespace
}  // namespace narvo
