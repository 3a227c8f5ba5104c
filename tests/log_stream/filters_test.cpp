/*
 * Checks the rules that decide which logged frames are played back, using tables of cases whose
 * expectations print their input or description when they fail. The same kind of PlaybackState
 * settings is tried in two ways: compiled into filters that judge single frames, and applied to
 * the counted statistics of a whole log. The remaining tests cover the message candidates built
 * from such statistics: their labels, order, search and size limit. Frames for both ways come from
 * frame_on, which row_of also uses to fill a summary row.
 */
#include "log_stream/eligibility.hpp"
#include "log_stream/filters.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/dbc_fixtures.hpp"

namespace narvo {
namespace {

// A piece is read as hexadecimal first, so "30" gives 0x30. Decimal is used only when the
// hexadecimal value does not fit 32 bits: "123456789" would be 0x123456789, so it is taken as
// decimal, while "4294967296" fits neither way and yields nothing. One plus sign is accepted, also
// after 0x, but not two. Unreadable pieces are dropped and repeated identifiers collapse in the
// set.
TEST(LogStreamIdFilterText, PiecesReadAsHexadecimalThenDecimal) {
    struct Case {
        const char* text;
        std::set<std::uint32_t> ids;
    };
    const Case cases[] = {
        {"100", {0x100}},
        {"7ff", {0x7FF}},
        {"0x7FF", {0x7FF}},
        {"12,0x20; 30", {0x12, 0x20, 0x30}},
        {"123456789", {123456789}},
        {"4294967295", {4294967295u}},
        {"4294967296", {}},
        {"-5", {}},
        {"xyz", {}},
        {"0x", {}},
        {"+1F", {0x1F}},
        {"0x+1F", {0x1F}},
        {"0x++1F ++1", {}},
        {"  ,;\t\n", {}},
        {"1 1 0x1", {0x1}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_id_filter_text(c.text), c.ids) << c.text;
}

// Takes the bus before the identifier, the reverse of new_can_frame, which matches the order of
// the filter entries. By default the frame counts as received and free of errors.
CanFrame frame_on(BusNumber bus, std::uint32_t id, bool rx = true, bool error = false) {
    CanFrame frame = new_can_frame(id, std::vector<std::uint8_t>{1, 2}, bus);
    frame.is_rx = rx;
    frame.is_error = error;
    return frame;
}

TEST(LogStreamFrameFilter, EachRuleInItsOrder) {
    PlaybackState settings;
    // Bus 1 has two enabled pass pairs, so its other identifiers are dropped, 0x101 included
    // because its entry is disabled. Pair 0x200 is also in the stop list, which shows the
    // precedence between the two lists. Bus 3 has no pass entry and stays unrestricted.
    settings.pass_messages = {{1, 0x100, true}, {1, 0x101, false}, {1, 0x200, true}};
    settings.stop_messages = {{1, 0x200, true}, {3, 0x300, false}};
    settings.blocked_buses = {4};
    // The two paths differ only in case. Only the first filter may apply: were the second chosen
    // or merged in, 0x51 on bus 2 would pass.
    settings.source_filters = {{"/logs/A.blf", {{2, 0x50, true}}, {{5, 0x60, true}}},
                               {"/logs/a.blf", {{2, 0x51, true}}, {}}};
    struct Case {
        const char* what;
        CanFrame frame;
        bool passes;
    };
    const Case cases[] = {
        {"listed pass pair", frame_on(1, 0x100), true},
        {"bus 1 restricted by its pass list", frame_on(1, 0x102), false},
        {"disabled pass entry restricts nothing but is no pass", frame_on(1, 0x101), false},
        {"stop wins over pass", frame_on(1, 0x200), false},
        {"a disabled stop entry drops nothing", frame_on(3, 0x300), true},
        {"a bus no pass pair names", frame_on(3, 0x123), true},
        {"blocked bus", frame_on(4, 0x100), false},
        {"error frame", frame_on(3, 0x1, true, true), false},
        {"source pass list: first filter of equal paths applies", frame_on(2, 0x50), true},
        {"source pass list restricts its bus", frame_on(2, 0x51), false},
        {"source stop list", frame_on(5, 0x60), false},
        {"a negative bus matches no frame", frame_on(0xFFFFFFFF, 0x1), true},
    };
    const LogStreamFilters filters = compile_log_stream_filters(settings);
    // The lookup ignores case but returns the path as the settings spell it.
    const CompiledSourceFilter* source = find_source_filter(filters, "/LOGS/a.BLF");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->path, "/logs/A.blf");
    for (const auto& c : cases) EXPECT_EQ(log_stream_frame_passes(filters, source, c.frame), c.passes) << c.what;
    // Apart from case, paths are compared as written: a trailing slash or other separators make a
    // different path.
    EXPECT_EQ(find_source_filter(filters, "/logs/a.blf/"), nullptr);
    EXPECT_EQ(find_source_filter(filters, "\\logs\\a.blf"), nullptr);
}

TEST(LogStreamFrameFilter, IdentifierListsAndOnlyRx) {
    PlaybackState settings;
    settings.include_ids_text = "100 200";
    settings.exclude_ids_text = "0x200";
    settings.only_rx = true;
    // The null source passed below means that no per-source lists apply, so the results come from
    // the identifier texts and only_rx alone.
    const LogStreamFilters filters = compile_log_stream_filters(settings);
    EXPECT_TRUE(log_stream_frame_passes(filters, nullptr, frame_on(1, 0x100)));
    EXPECT_FALSE(log_stream_frame_passes(filters, nullptr, frame_on(1, 0x100, false)));  // transmitted
    EXPECT_FALSE(log_stream_frame_passes(filters, nullptr, frame_on(1, 0x200)));         // excluded wins
    EXPECT_FALSE(log_stream_frame_passes(filters, nullptr, frame_on(1, 0x300)));         // not included
}

// A row with the given frames counted, as the summary loader counts them.
SourceLogSummaryRow row_of(const std::string& path, const std::vector<std::tuple<BusNumber, std::uint32_t, std::uint64_t, bool>>& frames) {
    SourceLogSummaryRow row;
    row.path = path;
    for (const auto& [bus, id, time, rx] : frames) {
        CanFrame frame = frame_on(bus, id, rx);
        frame.timestamp_us = time;
        row.add(frame);
    }
    return row;
}

TEST(LogStreamEligibility, CountsFromTheStatisticsUnderEachFilter) {
    // Each frame has its own time, from 10 to 50, so the expected first and last times reveal
    // which frames were counted and not just how many.
    const auto row = row_of("/logs/trip.asc", {{1, 0x100, 10, true},
                                               {1, 0x100, 20, false},
                                               {1, 0x101, 30, true},
                                               {2, 0x100, 40, true},
                                               {2, 0x200, 50, false}});
    struct Case {
        const char* what;
        PlaybackState settings;
        std::uint64_t eligible;
        std::optional<std::uint64_t> first;
        std::optional<std::uint64_t> last;
        std::map<BusNumber, std::uint64_t> by_bus;
    };
    std::vector<Case> cases;
    cases.push_back({"no filters: all playable", {}, 5, 10, 50, {{1, 3}, {2, 2}}});
    PlaybackState rx;
    rx.only_rx = true;
    cases.push_back({"only received frames", rx, 3, 10, 40, {{1, 2}, {2, 1}}});
    PlaybackState pass;
    // Bus 1 keeps only 0x101 at time 30, while bus 2 has no pass entry and keeps its frames at 40
    // and 50, giving three frames from 30 to 50.
    pass.pass_messages = {{1, 0x101, true}, {1, 0x100, false}};
    cases.push_back({"a pass list restricts only its bus", pass, 3, 30, 50, {{1, 1}, {2, 2}}});
    PlaybackState both;
    // The stop entry removes 0x100 on bus 1, and the pass entry still shuts out 0x101 there. Bus 1
    // is then absent from by_bus instead of being listed with zero.
    both.pass_messages = {{1, 0x100, true}};
    both.stop_messages = {{1, 0x100, true}};
    cases.push_back({"pass and stop of one pair", both, 2, 40, 50, {{2, 2}}});
    PlaybackState disabled;
    disabled.pass_messages = {{1, 0x101, false}};
    cases.push_back({"disabled entries restrict nothing", disabled, 5, 10, 50, {{1, 3}, {2, 2}}});
    PlaybackState blocked;
    blocked.blocked_buses = {1};
    blocked.pass_messages = {{1, 0x100, true}};
    cases.push_back({"a blocked bus counts nothing", blocked, 2, 40, 50, {{2, 2}}});
    PlaybackState source;
    // Either filter would leave four frames with the same counts per bus. Only the last time tells
    // them apart: stopping 0x200 removes the frame at 50 and leaves 40, whereas stopping 0x100
    // would leave 50.
    source.source_filters = {{"/LOGS/TRIP.ASC", {}, {{2, 0x200, true}}}, {"/logs/trip.asc", {}, {{2, 0x100, true}}}};
    cases.push_back({"the first source filter matching without case", source, 4, 10, 40, {{1, 3}, {2, 1}}});
    PlaybackState ids;
    ids.include_ids_text = "100";
    ids.exclude_ids_text = "0x100 200";
    // With nothing eligible, both times are empty optionals rather than zero.
    cases.push_back({"exclude wins over include", ids, 0, std::nullopt, std::nullopt, {}});
    for (const auto& c : cases) {
        const auto result = compute_source_row_eligibility(c.settings, row);
        EXPECT_EQ(result.eligible_frames, c.eligible) << c.what;
        EXPECT_EQ(result.first_time_us, c.first) << c.what;
        EXPECT_EQ(result.last_time_us, c.last) << c.what;
        EXPECT_EQ(result.eligible_by_bus, c.by_bus) << c.what;
    }
}

TEST(LogStreamEligibility, SumsSaturate) {
    SourceLogSummaryRow row;
    // Adding 5 to the maximum minus 1 would wrap around to 3. The bus and message statistics hold
    // the same counts, so the expected sum is the same whichever of them is added up.
    row.bus_stats[1].frame_count = std::numeric_limits<std::uint64_t>::max() - 1;
    row.bus_stats[2].frame_count = 5;
    row.message_stats[{1, 1}].frame_count = std::numeric_limits<std::uint64_t>::max() - 1;
    row.message_stats[{2, 1}].frame_count = 5;
    EXPECT_EQ(compute_source_row_eligibility({}, row).eligible_frames, std::numeric_limits<std::uint64_t>::max());
    PlaybackState filtered;
    // Identifier 7 does not occur in the row, so this filter removes nothing but still makes the
    // settings differ from the default ones.
    filtered.exclude_ids_text = "7";
    EXPECT_EQ(compute_source_row_eligibility(filtered, row).eligible_frames, std::numeric_limits<std::uint64_t>::max());
}

TEST(LogStreamCandidates, LabelsSearchAndPicking) {
    std::map<MessageKey, SourceTrafficStats> stats;
    stats[{1, 0x1A0}].frame_count = 416;
    stats[{1, 0x7}].frame_count = 3;
    stats[{2, 0x1A0}].frame_count = 12;
    // An alias is shown with its spaces intact, but one made only of spaces falls back to the bus
    // number.
    const BusAliasMap aliases{{1, " Chassis "}, {2, "   "}};
    const auto candidates = collect_message_candidates(stats, {}, aliases);
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].label, " Chassis  / 0x7 (3)");
    EXPECT_EQ(candidates[1].label, " Chassis  / 0x1A0 (416)");
    EXPECT_EQ(candidates[2].label, "Bus 2 / 0x1A0 (12)");
    // The lower-cased label follows the hexadecimal form without a space, so changing that join
    // changes what a query can match.
    EXPECT_EQ(candidates[2].search_text, "bus 2 2 1a0 0x1a0bus 2 / 0x1a0 (12)");
    struct Case {
        const char* query;
        std::vector<std::string> labels;
    };
    // The query is trimmed and compared without regard to case; an empty one keeps every
    // candidate.
    const Case cases[] = {
        {"", {" Chassis  / 0x7 (3)", " Chassis  / 0x1A0 (416)", "Bus 2 / 0x1A0 (12)"}},
        {"0x1a0", {" Chassis  / 0x1A0 (416)", "Bus 2 / 0x1A0 (12)"}},
        {"  1A0 ", {" Chassis  / 0x1A0 (416)", "Bus 2 / 0x1A0 (12)"}},
        {"416", {" Chassis  / 0x1A0 (416)"}},  // only through the frame count
        {"bus 2", {"Bus 2 / 0x1A0 (12)"}},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> labels;
        for (const auto& candidate : filter_message_candidates(candidates, c.query)) labels.push_back(candidate.label);
        EXPECT_EQ(labels, c.labels) << c.query;
    }
    EXPECT_EQ(message_candidates_on_bus(candidates, 2).size(), 1u);
    EXPECT_EQ(bus_display_name(-1, aliases), "Bus -1");
    EXPECT_EQ(bus_display_name(2, aliases), "Bus 2");
    // The hover text follows the order of the entries, skips the disabled one and repeats the
    // duplicate. Pair 0x7 on bus 2 has no candidate, so its line carries no frame count.
    const std::vector<PlaybackMessageFilterEntry> entries{{1, 0x1A0, true}, {2, 0x1A0, false}, {2, 0x7, true}, {1, 0x1A0, true}};
    EXPECT_EQ(message_filter_hover_text(entries, candidates, std::nullopt),
              " Chassis  / 0x1A0 (416)\nBus 2 / 0x7\n Chassis  / 0x1A0 (416)");
    EXPECT_EQ(message_filter_hover_text(entries, candidates, StoredBusNumber{3}), "No filters");
}

// A message the bus's DBC names is labelled with its name and counted by all its frames, received or sent.
TEST(LogStreamCandidates, ANamedMessagesLabelCountsEveryFrame) {
    std::map<MessageKey, SourceTrafficStats> stats;
    stats[{1, 0x100}].frame_count = 5;
    // Differs from frame_count so that the label shows which is used: 5, not 2.
    stats[{1, 0x100}].rx_count = 2;
    const DbcDatabaseMap databases{{1, test::dbc_from_text(test::kEngineSpeedDbc, "engine.dbc")}};
    const auto candidates = collect_message_candidates(stats, databases, {});
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].label, "Bus 1 / 0x100 Engine (5)");
}

TEST(LogStreamCandidates, AtMostThreeHundredMatchesInOrder) {
    std::map<MessageKey, SourceTrafficStats> stats;
    for (std::uint32_t id = 0; id < 1000; ++id) stats[{1, id}].frame_count = 1;
    const auto candidates = collect_message_candidates(stats, {}, {});
    const auto all = filter_message_candidates(candidates, "   ");
    ASSERT_EQ(all.size(), 300u);
    // Identifiers start at 0, so the 300th candidate is 299.
    EXPECT_EQ(all.back().id, 299u);
    // Matches the count in all 1000 labels, so the limit also cuts a real search, keeping the
    // earliest matches.
    const auto matches = filter_message_candidates(candidates, "(1)");
    ASSERT_EQ(matches.size(), 300u);
    EXPECT_EQ(matches.front().id, 0u);
}

// A trailing slash is ignored, and a path without a usable last part is returned whole.
TEST(LogStreamNames, FileNameOfASourceLog) {
    EXPECT_EQ(source_log_file_name("/logs/trip.blf"), "trip.blf");
    EXPECT_EQ(source_log_file_name("/logs/run.nrvlog/"), "run.nrvlog");
    EXPECT_EQ(source_log_file_name("/logs/.."), "/logs/..");
    EXPECT_EQ(source_log_file_name("/"), "/");
}

}  // namespace
}  // namespace narvo
