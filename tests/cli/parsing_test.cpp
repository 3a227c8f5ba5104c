// The command line's own parsers: identifiers, data bytes, shell words, the
// REPL grammar, completion, the stats filter, hardware options and frame lines.

#include <gtest/gtest.h>

#include "cli/frame_line.hpp"
#include "cli/hardware_settings.hpp"
#include "cli/line_input.hpp"
#include "cli/repl_grammar.hpp"
#include "cli/shell_words.hpp"
#include "cli/stats_report.hpp"
#include "cli/transmit.hpp"
#include "support/log_test_support.hpp"

#include <fstream>

namespace narvo {
namespace {

// An identifier made only of decimal digits is decimal here; a 0x prefix or a hexadecimal letter
// makes it hexadecimal. So 100 is 100 and 7FF is 0x7FF, unlike the stats filter tested below,
// which reads 100 as 0x100.
TEST(CliCanId, ParsesAndRefusesAsTheCommandLineWritesThem) {
    struct Case {
        const char* text;
        // An empty optional marks a row that must be refused; only then is the error text
        // compared.
        std::optional<std::uint32_t> id;
        const char* error;
    };
    // The two errors mark different limits: 4294967296 is 2^32 and fits no 32-bit value, so it is
    // invalid, while 0x20000000 fits but exceeds the 29 bits of an extended identifier.
    // Surrounding blanks are ignored in reading, yet the error repeats the text as typed, blanks
    // included.
    const Case cases[] = {
        {"100", 100, ""},
        {"0x100", 0x100, ""},
        {"7FF", 0x7FF, ""},
        {"20000000", 20000000, ""},
        {"  0x10  ", 0x10, ""},
        {"0X1fffffff", 0x1FFFFFFF, ""},
        {"+12", 12, ""},
        {"0x20000000", std::nullopt, "CAN ID out of range: 0x20000000"},
        {"", std::nullopt, "Invalid CAN ID: "},
        {"0x", std::nullopt, "Invalid CAN ID: 0x"},
        {" -1 ", std::nullopt, "Invalid CAN ID:  -1 "},
        {"4294967296", std::nullopt, "Invalid CAN ID: 4294967296"},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_cli_can_id(c.text);
        if (c.id) {
            ASSERT_TRUE(parsed.has_value()) << c.text;
            EXPECT_EQ(*parsed, *c.id) << c.text;
        } else {
            ASSERT_FALSE(parsed.has_value()) << c.text;
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
}

TEST(CliData, TokensPairsAndLimits) {
    using Bytes = std::vector<std::uint8_t>;
    // Each spelling must give the same three bytes. An empty place between commas is skipped and
    // does not become a zero byte, and a single digit is enough where commas separate the bytes.
    for (const char* text : {"01 02 03", "010203", "01-02-03", "01_02_03", "0x01,0x02,,3", "1, 2, 0x3"}) {
        const auto data = parse_cli_data(text);
        ASSERT_TRUE(data.has_value()) << text;
        EXPECT_EQ(*data, (Bytes{1, 2, 3})) << text;
    }
    EXPECT_EQ(parse_cli_data("1, 2, 0xA").value(), (Bytes{1, 2, 10}));
    // With commas the value of a token counts, not its number of digits: 0x0FF is 255 and fits,
    // while 100 further down is hexadecimal 256 and does not.
    EXPECT_EQ(parse_cli_data("001,0x0FF").value(), (Bytes{1, 255}));
    // No data is a valid payload of zero bytes, so callers must not treat an empty result as a
    // failure.
    EXPECT_TRUE(parse_cli_data("").value().empty());
    EXPECT_TRUE(parse_cli_data(",,").value().empty());
    // Without commas the digits are taken two at a time, so an odd count cannot be divided into
    // bytes.
    EXPECT_EQ(parse_cli_data("123").error(), "Data hex string must contain an even number of digits.");
    // The text has no comma, so it is cut into pairs, and the first pair is the prefix itself,
    // which is no byte.
    EXPECT_EQ(parse_cli_data("0x0102").error(), "Invalid data byte: 0x");
    EXPECT_EQ(parse_cli_data("100,1").error(), "Invalid data byte: 100");
    // 128 digits make 64 bytes, the largest CAN FD payload; two digits more make 65.
    EXPECT_EQ(parse_cli_data(std::string(128, 'A')).value().size(), 64u);
    EXPECT_EQ(parse_cli_data(std::string(130, 'A')).error(), "CAN data cannot exceed 64 bytes.");
    // This builds 65 tokens with a bad one in front. The expected error is the one about length,
    // so the count has to be checked before any token is read.
    std::string many = "zz";
    for (int i = 0; i < 64; ++i) many += ",1";
    EXPECT_EQ(parse_cli_data(many).error(), "CAN data cannot exceed 64 bytes.");
}

TEST(CliSend, DryRunNeedsNoMeasurementAndRealSendDoes) {
    CliSession session;
    EXPECT_TRUE(cli_send_frame(session, 1, "0x100", "0102", true).has_value());
    // A dry run leaves no frame in the session, so later commands that read the frames see nothing
    // of it.
    EXPECT_TRUE(session.frames.empty());
    EXPECT_EQ(cli_send_frame(session, 1, "0x100", "0102", false).error(),
              "Start measurement before transmitting, or use --dry-run.");
    // A dry run skips the need for a measurement but not the checks on its input.
    EXPECT_EQ(cli_send_frame(session, 1, "zz", "0102", true).error(), "Invalid CAN ID: zz");
}

TEST(ShellWords, PosixQuotingCommentsAndUnmatchedQuotes) {
    using Words = std::vector<std::string>;
    EXPECT_EQ(split_shell_words("log-load  'a b.blf'").value(), (Words{"log-load", "a b.blf"}));
    // Between double quotes a backslash stays when an ordinary character follows, so a quoted
    // Windows path survives. The next line shows the unquoted path losing its backslashes.
    EXPECT_EQ(split_shell_words(R"(x "C:\logs\a.blf")").value(), (Words{"x", R"(C:\logs\a.blf)"}));
    EXPECT_EQ(split_shell_words(R"(x C:\logs\a.blf)").value(), (Words{"x", "C:logsa.blf"}));
    // A quote or a dollar sign is escaped by a backslash even between double quotes, and there the
    // backslash is dropped.
    EXPECT_EQ(split_shell_words(R"(x "a\"b\$c")").value(), (Words{"x", "a\"b$c"}));
    // The comment is discarded before quotes are matched, so its open quote is no error. A #
    // starts a comment only at the beginning of a word, as a#b shows.
    EXPECT_EQ(split_shell_words("a\tb # comment 'open").value(), (Words{"a", "b"}));
    EXPECT_EQ(split_shell_words("a#b").value(), (Words{"a#b"}));
    EXPECT_EQ(split_shell_words("# note").value(), Words{});
    // Empty quotes yield an empty word, which is how an option such as --data can be given an
    // empty value.
    EXPECT_EQ(split_shell_words("x ''").value(), (Words{"x", ""}));
    EXPECT_FALSE(split_shell_words("x 'open").has_value());
    EXPECT_FALSE(split_shell_words("x \"open").has_value());
    EXPECT_FALSE(split_shell_words("x \\").has_value());
}

// Parses the words and returns the command as T, which must be default constructible. ADD_FAILURE
// and a returned T{} stand in for ASSERT, which needs a function returning void; the check before
// std::get keeps a wrong command from throwing. The words must not be empty, because the failure
// message reads the first.
template <typename T>
T parsed_as(const std::vector<std::string>& words) {
    const ReplParseOutcome outcome = parse_repl_words(words);
    EXPECT_TRUE(outcome.command.has_value()) << outcome.message;
    if (!outcome.command || !std::holds_alternative<T>(*outcome.command)) {
        ADD_FAILURE() << "wrong command for " << words.front();
        return T{};
    }
    return std::get<T>(*outcome.command);
}

TEST(ReplGrammar, AliasesDefaultsAndErrors) {
    // The results of these calls are dropped on purpose: the helper itself fails the test when an
    // alias leads to another command type.
    parsed_as<repl::Exit>({"quit"});
    parsed_as<repl::Status>({"ls"});
    parsed_as<repl::HwStatus>({"hw"});
    parsed_as<repl::HwStatus>({"hardware"});
    parsed_as<repl::LogStats>({"stats"});
    parsed_as<repl::DbcInfo>({"dbc"});
    parsed_as<repl::AppStop>({"stop"});
    parsed_as<repl::TxSend>({"send", "--id", "1", "--data", ""});
    EXPECT_EQ(parsed_as<repl::DbcLoad>({"dbc-load", "a.dbc"}).bus, 1);
    EXPECT_EQ(parsed_as<repl::DbcLoad>({"dbc-l", "a.dbc", "2"}).bus, 2);
    const auto frames = parsed_as<repl::LogFrames>({"frames"});
    EXPECT_EQ(frames.limit, 20u);
    // Filters that were not given stay unset, which differs from a given value such as 0 or -1.
    EXPECT_FALSE(frames.tail || frames.bus || frames.id || frames.dir);
    EXPECT_EQ(parsed_as<repl::LogFrames>({"log-frames", "--limit", "0", "--bus", "-1"}).bus, -1);
    const auto start = parsed_as<repl::AppStart>({"start"});
    EXPECT_EQ(start.duration_ms, 1000u);
    EXPECT_EQ(start.limit, 20u);
    // A watch without --limit has no limit at all, while start falls back to 20 frames.
    EXPECT_FALSE(parsed_as<repl::LogWatch>({"watch"}).limit.has_value());
    EXPECT_FALSE(parsed_as<repl::PjtSave>({"pjt-save"}).path.has_value());
    const auto tx = parsed_as<repl::TxSend>({"tx-send", "--id", "0x100", "--data", "01"});
    EXPECT_EQ(tx.bus, 1);
    EXPECT_FALSE(tx.dry_run);
    EXPECT_EQ(parsed_as<repl::HwSet>({"hw-set", "--type", "usb", "--channel", "0"}).hardware.channel, 0u);

    // The rows cover missing arguments, a word in place of a number, values outside their range,
    // an unknown command and no words at all. Each must bring a message, since the caller has
    // nothing else to show.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"pjt-load"}, {"dbc-load", "a.dbc", "two"}, {"tx-send", "--id", "1"}, {"start", "--duration-ms", "-5"},
             {"frames", "--bus", "2147483648"}, {"nosuch"}, {}}) {
        const ReplParseOutcome outcome = parse_repl_words(bad);
        EXPECT_FALSE(outcome.command.has_value());
        EXPECT_FALSE(outcome.message.empty());
    }
    // Help is delivered as an outcome without a command, its text in message, the same shape as an
    // error.
    const ReplParseOutcome help = parse_repl_words({"help"});
    ASSERT_FALSE(help.command.has_value());
    // The newline and two spaces tie each word to the start of a listing line, so a mention inside
    // a description does not count.
    for (const char* word : {"\n  pjt-load ", "\n  log-watch ", "\n  tx-send ", "\n  exit "}) {
        EXPECT_NE(help.message.find(word), std::string::npos) << word;
    }
    // Aliases are accepted by the parser but must stay out of the listing; "hw," would betray a
    // line that lists them beside the full name.
    for (const char* alias : {"\n  pjt-l ", "\n  quit", "\n  hardware", "hw,", "\n  stats", "\n  ls "}) {
        EXPECT_EQ(help.message.find(alias), std::string::npos) << alias;
    }
    EXPECT_NE(parse_repl_words({"help", "tx-send"}).message.find("--dry-run"), std::string::npos);
    EXPECT_NE(parse_repl_words({"tx-send", "--help"}).message.find("--dry-run"), std::string::npos);
}

TEST(ReplGrammar, CompletionWordsAreTheThirtyFour) {
    const std::vector<std::string> expected = {
        "app-start", "app-stop", "clear",     "dbc",       "dbc-info",  "dbc-l",      "dbc-load", "exit",  "export",
        "frames",    "hardware", "help",      "hw",        "hw-set",    "hw-status",  "log-export", "log-frames",
        "log-l",     "log-load", "log-stats", "log-watch", "ls",        "pjt-l",      "pjt-load", "pjt-s", "pjt-save",
        "quit",      "send",     "start",     "stats",     "status",    "stop",       "tx-send",  "watch"};
    // The comparison covers order as well as content, so a new command or alias must be added here
    // in its alphabetical place.
    EXPECT_EQ(repl_completion_words(), expected);
}

TEST(ReplCompletion, CommandWordsFirstThenFileNames) {
    const auto words = repl_completion_words();
    EXPECT_EQ(complete_repl_line("", words).candidates.size(), 34u);
    EXPECT_EQ(complete_repl_line("pjt-", words).candidates, (std::vector<std::string>{"pjt-l", "pjt-load", "pjt-s", "pjt-save"}));
    // log-l is both an alias and the start of log-load, so the common prefix adds nothing to what
    // was typed.
    EXPECT_EQ(common_prefix(complete_repl_line("log-l", words).candidates), "log-l");
    EXPECT_EQ(complete_repl_line("  hw-", words).candidates, (std::vector<std::string>{"hw-set", "hw-status"}));

    testing::TempDir dir;
    std::ofstream(dir / "trace one.blf") << "x";
    std::ofstream(dir / "trace.asc") << "x";
    std::filesystem::create_directory(dir / "tracks");
    const std::string folder = dir.path().string() + "/";
    const ReplCompletion files = complete_repl_line("log-load " + folder + "tr", words);
    // "log-load " is nine characters long, so the replacement starts at the path. Each candidate
    // therefore has to carry the folder as well as the name.
    EXPECT_EQ(files.replace_from, 9u);
    // The space is escaped so that split_shell_words reads the completed path back as one word,
    // and a folder ends in a slash so that completion can go on inside it.
    EXPECT_EQ(files.candidates, (std::vector<std::string>{folder + "trace\\ one.blf", folder + "trace.asc", folder + "tracks/"}));
    // A first word that is no command word completes file names too.
    EXPECT_EQ(complete_repl_line(folder + "trace.", words).candidates, (std::vector<std::string>{folder + "trace.asc"}));
}

TEST(StatsFilter, UnprefixedIsHexadecimalAndNonsenseIsRefused) {
    EXPECT_EQ(parse_stats_id_filter("100"), 0x100u);
    EXPECT_EQ(parse_stats_id_filter("0x100"), 0x100u);
    EXPECT_EQ(parse_stats_id_filter("0X1a"), 0x1Au);
    EXPECT_EQ(parse_stats_id_filter("+1F"), 0x1Fu);
    EXPECT_EQ(parse_stats_id_filter("1FFFFFFF"), 0x1FFFFFFFu);
    EXPECT_EQ(parse_stats_id_filter("xyz").error(), "Invalid CAN ID: xyz");
    EXPECT_EQ(parse_stats_id_filter("").error(), "Invalid CAN ID: ");
    EXPECT_EQ(parse_stats_id_filter("0x").error(), "Invalid CAN ID: 0x");
    EXPECT_EQ(parse_stats_id_filter("-1").error(), "Invalid CAN ID: -1");
    // Nine hexadecimal digits overflow 32 bits and are invalid; 20000000 on the next line fits 32
    // bits but is one past 0x1FFFFFFF, so it gets the range error.
    EXPECT_EQ(parse_stats_id_filter("FFFFFFFFF").error(), "Invalid CAN ID: FFFFFFFFF");
    EXPECT_EQ(parse_stats_id_filter("20000000").error(), "CAN ID out of range: 20000000");
}

// Every value of the stats table stands under its column's title: each
// title ends where its column's values end.
TEST(StatsTable, ValuesStandUnderTheirTitles) {
    // The rows mix very short and very long values, from bus 1 and a one-letter name to an
    // eight-digit bus and 24 letters, so columns of fixed width would drift apart.
    const SignalStatsMap stats = {
        {{1, 0x7, "A"}, {0.0, 1.0, 0.5}},
        {{2, 0x1F0, "EngineSpeed"}, {-12.5, 6000.0, 812.25}},
        {{12345678, 0x9FFFFFFF, std::string(24, 'n')}, {-99999.999, 99999.999, 0.0}},
    };
    const std::string table = format_signal_stats_table(stats);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < table.size();) {
        const std::size_t end = table.find('\n', at);
        lines.push_back(table.substr(at, end - at));
        at = end + 1;
    }
    // Two heading lines come before the three signals, so five are expected. The assertion must
    // come before the lines are indexed below.
    ASSERT_EQ(lines.size(), 2 + stats.size()) << table;
    const std::string& header = lines[0];
    for (std::size_t row = 2; row < lines.size(); ++row) {
        const std::string& line = lines[row];
        EXPECT_EQ(line.size(), header.size()) << line;
        for (const char* title : {"ID", "Signal"}) {  // left-aligned: the value starts where its title does
            const std::size_t start = header.find(title);
            // A blank before the title's column and a character in it prove that the value begins
            // exactly there, not earlier or later.
            EXPECT_TRUE(line[start - 1] == ' ' && line[start] != ' ') << title << ": " << line;
        }
        for (const char* title : {"Min", "Max", "Last"}) {  // right-aligned: the value ends where its title does
            const std::size_t end = header.find(title) + std::string_view(title).size();
            // The value's last character must stand under the title's last letter, followed by a
            // blank or the end of the line.
            EXPECT_TRUE(line[end - 1] != ' ' && (end == line.size() || line[end] == ' ')) << title << ": " << line;
        }
    }
    // Row 3 is the second signal, after two heading lines and the first signal.
    EXPECT_EQ(lines[3].substr(header.find("ID"), 5), "0x1F0");
}

TEST(CliHardwareSettings, WordsStatusAndPartialApplication) {
    CliSession session;
    EXPECT_EQ(cli_hardware_status_text(session),
              "Hardware: Simulator protocol=Can20 channel=1 bitrate=500000 data_bitrate=2000000 active=false elapsed=-\n"
              "USB-COM: port=- serial_baudrate=921600 timeout_ms=100\n"
              "SocketCAN: iface=can0\n");
    HardwareOptions options;
    // Capitals and hyphens in these words do not matter, and sim_ulator below shows the same for
    // underscores. A blank does matter: "usb com" is refused.
    options.hardware_type = "Vector";
    options.protocol = "CAN-FD";
    ASSERT_TRUE(apply_hardware_options(session, options).has_value());
    EXPECT_EQ(session.hardware_type, HardwareType::Vector);
    EXPECT_EQ(session.protocol, CanProtocol::CanFd);
    for (const char* word : {"PEAK", "sim_ulator", "USB-COM", "slcan", "SocketCAN", "socket"}) {
        EXPECT_TRUE(hardware_type_from_word(word).has_value()) << word;
    }
    EXPECT_EQ(hardware_type_from_word("socket"), HardwareType::SocketCan);  // native on Linux
    EXPECT_FALSE(hardware_type_from_word("usb com").has_value());

    options = {};
    options.hardware_type = "foo";
    // The channel is a valid passenger: it must stay unapplied because the unknown type is refused
    // first.
    options.channel = 9;
    EXPECT_EQ(apply_hardware_options(session, options).error(),
              "Unknown hardware type: foo (use simulator, usb-com, socketcan, peak, kvaser, vector)");
    EXPECT_EQ(session.channel, 1u);
    options.hardware_type = "kvaser";
    options.protocol = "fdx";
    EXPECT_EQ(apply_hardware_options(session, options).error(), "Unknown protocol: fdx (use can20 or canfd)");
    // Options are applied in order with no rollback: the type is already Kvaser when the protocol
    // is refused, and the channel, which comes later, keeps its old value of 1.
    EXPECT_EQ(session.hardware_type, HardwareType::Kvaser);
    EXPECT_EQ(session.protocol, CanProtocol::CanFd);
    EXPECT_EQ(session.channel, 1u);

    options = {};
    // An empty string counts as a given value, unlike an unset option. The status shows an empty
    // port as "-" but an empty interface as nothing.
    options.port = "";
    options.socketcan_interface = "";
    options.bitrate = 0;
    ASSERT_TRUE(apply_hardware_options(session, options).has_value());
    EXPECT_NE(cli_hardware_status_text(session).find("port=- "), std::string::npos);
    EXPECT_NE(cli_hardware_status_text(session).find("SocketCAN: iface=\n"), std::string::npos);
    session.running = true;
    // A running measurement refuses the call even when no option is set, so the state is checked
    // before the options.
    EXPECT_EQ(apply_hardware_options(session, {}).error(), "Stop measurement before changing hardware settings.");
}

TEST(FrameLine, TimeBusDirectionIdPayloadAndErrorMark) {
    CanFrame frame = new_can_frame(0x1A2, std::vector<std::uint8_t>{1, 2, 0xFF}, 1);
    // Timestamps are in microseconds: 1500000 prints as 1.500000s, with all six decimals kept.
    frame.timestamp_us = 1'500'000;
    EXPECT_EQ(format_frame_line(frame), "1.500000s Ch 1 RX 0x1A2 [01 02 FF]");
    // Channel 1, identifier 0 and the empty payload in the expected line come from the defaults of
    // CanFrame.
    CanFrame error;
    error.is_rx = false;
    error.is_error = true;
    EXPECT_EQ(format_frame_line(error), "0.000000s Ch 1 TX 0x0 [] ERR");
    // The largest extended identifier prints in full, and an empty payload still prints its
    // brackets.
    const CanFrame extended = new_can_frame(0x1FFFFFFF, std::vector<std::uint8_t>{}, 2);
    EXPECT_EQ(format_frame_line(extended), "0.000000s Ch 2 RX 0x1FFFFFFF []");
}

}  // namespace
}  // namespace narvo
