/*
 * Checks graph bookmarks from the click to the stored JSON. A clicked time snaps to the nearest
 * frame, may be refused, and is kept in a list that the JSON writer and reader then round-trip.
 * The same snapping feeds the jump command. Frame stamps are whole microseconds while bookmarks
 * hold seconds, so expected values move between the two units.
 */
#include "views/signal_graph/bookmarks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/record.hpp"

namespace narvo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds frames that differ only in their timestamps, given in microseconds. Callers pass the
// stamps in ascending order.
FrameList frames_at(std::initializer_list<std::uint64_t> stamps) {
    std::vector<CanFrame> batch;
    for (std::uint64_t t : stamps) {
        CanFrame f = new_can_frame(0x100, std::vector<std::uint8_t>{1}, 1);
        f.timestamp_us = t;
        batch.push_back(f);
    }
    FrameList list;
    list.append(batch);
    return list;
}

TEST(GraphBookmarks, AddedAtTheNearestFrameOnceOnly) {
    const FrameList frames = frames_at({1'000'000, 1'001'000, 2'000'000});
    struct Case {
        double clicked;
        bool added;
        double at;
    };
    const Case cases[] = {
        {1.0004, true, 1.0},     // nearer to 1.000
        {1.0005, false, 0.0},    // exactly between picks the earlier frame: already bookmarked
        {1.0006, true, 1.001},
        {5.0, true, 2.0},        // after the last frame
        {-0.1, false, 0.0},      // left of time 0
        {kNaN, false, 0.0},      // not a number: refused, never stored
        {kInf, false, 0.0},
    };
    // Lives outside the loop on purpose: a fresh list per row would let the second click succeed.
    std::vector<DetailedBookmark> list;
    for (const Case& c : cases) {
        const std::size_t before = list.size();
        EXPECT_EQ(add_graph_bookmark(list, frames, c.clicked), c.added) << c.clicked;
        if (c.added) {
            // The stored time is the frame's own, not the clicked one: 5.0 comes back as 2.0.
            EXPECT_EQ(list.back().time_s, c.at);
        } else {
            // A refused click must leave the list as it was, not just return false.
            EXPECT_EQ(list.size(), before);
        }
    }
    std::vector<DetailedBookmark> none;
    EXPECT_FALSE(add_graph_bookmark(none, FrameList{}, 1.0));  // no frames, no bookmark
}

TEST(GraphBookmarks, AtMost99) {
    std::vector<CanFrame> batch;
    for (std::uint64_t i = 0; i < 120; ++i) {
        CanFrame f = new_can_frame(0x100, std::vector<std::uint8_t>{1}, 1);
        f.timestamp_us = i * 1000;
        batch.push_back(f);
    }
    FrameList frames;
    frames.append(batch);
    std::vector<DetailedBookmark> list;
    // Each click has its own frame, 1 ms apart, so none is refused as a duplicate and only the
    // limit can stop the list growing. Rounding in i * 0.001 does no harm because the click snaps
    // to the nearest frame.
    for (int i = 0; i < 120; ++i) add_graph_bookmark(list, frames, i * 0.001);
    ASSERT_EQ(list.size(), 99u);
    // Clicks 0 to 98 fill the 99 places, so the last one kept is 98 ms; later clicks are dropped
    // rather than pushing out old ones.
    EXPECT_DOUBLE_EQ(list.back().time_s, 0.098);
}

TEST(GraphBookmarks, JumpCommandAtTheNearestFrameAndNeverForNaN) {
    const FrameList frames = frames_at({12'499'990, 12'500'020});
    // 12.5 s is 12,500,000 us: 10 us from the first frame and 20 us from the second, so the first
    // wins. Six decimals keep the full microsecond.
    EXPECT_EQ(bookmark_jump_command(frames, 12.5).value(), "@log.go=12.499990");
    // With no frames to snap to, the requested time itself goes into the command.
    EXPECT_EQ(bookmark_jump_command(FrameList{}, 3.25).value(), "@log.go=3.250000");
    EXPECT_EQ(bookmark_jump_command(frames, -1.0).value(), "@log.go=-1.000000");  // negative: its own time
    EXPECT_FALSE(bookmark_jump_command(frames, kNaN).has_value());
    EXPECT_FALSE(bookmark_jump_command(FrameList{}, kInf).has_value());
}

TEST(GraphBookmarks, StoredFormRoundTripsAndNeverHoldsNull) {
    // Finite and non-finite times alternate, so the test also shows that dropping an entry leaves
    // its neighbours and their order intact. One memo is non-ASCII to check that its text survives
    // the trip.
    const std::vector<DetailedBookmark> list = {{12.5, "start"}, {kNaN, "lost"}, {13.25, "\xEC\x97\x94\xEC\xA7\x84"}, {kInf, ""}};
    const json::Value stored = write_detailed_bookmarks(list);
    ASSERT_EQ(stored.as_array().size(), 2U);  // the non-finite ones are not written
    const std::string text = json::write_pretty(stored);
    // JSON has no number for NaN or infinity. None of the memos contains this word, so a hit could
    // only come from a badly written value.
    EXPECT_EQ(text.find("null"), std::string::npos);
    const auto parsed = json::parse(text);
    ASSERT_TRUE(parsed) << parsed.error().display();
    const auto back = read_detailed_bookmarks(*parsed);
    EXPECT_EQ(back, (std::vector<DetailedBookmark>{list[0], list[2]}));
}

TEST(GraphBookmarks, StoredShapes) {
    struct Case {
        const char* text;
        std::optional<DetailedBookmark> expected;
        const char* error;
    };
    // A bookmark may be stored as an object, as an array of one or two elements, or as a bare
    // number. The memo defaults to empty and unknown keys are ignored. The error text is compared
    // only in rows without an expected bookmark.
    const Case cases[] = {
        {R"({"time_s": 12.5})", DetailedBookmark{12.5, ""}, ""},
        {R"([3])", DetailedBookmark{3.0, ""}, ""},
        {R"([3, "memo"])", DetailedBookmark{3.0, "memo"}, ""},
        {R"(7)", DetailedBookmark{7.0, ""}, ""},
        {R"({"time_s": 7, "memo": "m", "other": 1})", DetailedBookmark{7.0, "m"}, ""},
        {R"([])", std::nullopt, "invalid length 0, expected struct DetailedBookmark with 2 elements"},
        {R"([1, "a", 2])", std::nullopt, "invalid length 3, expected struct DetailedBookmark with 2 elements"},
        {R"({"memo": "m"})", std::nullopt, "missing field `time_s`"},
        {R"("text")", std::nullopt, "data did not match any variant of untagged enum BookmarkRepr"},
        {R"(null)", std::nullopt, "data did not match any variant of untagged enum BookmarkRepr"},
    };
    for (const Case& c : cases) {
        const auto value = json::parse(c.text);
        ASSERT_TRUE(value) << c.text;
        const auto read = read_bookmark_repr(*value);
        if (c.expected) {
            ASSERT_TRUE(read) << c.text << ": " << read.error();
            EXPECT_EQ(*read, *c.expected);
        } else {
            // Must stop the test here, since error() may only be read when there is no value.
            ASSERT_FALSE(read) << c.text;
            EXPECT_EQ(read.error(), c.error);
        }
    }
}

TEST(GraphBookmarks, ReadListSkipsUnreadableEntriesAndCutsMemos) {
    // Of four entries two survive: the object without a time and the negative time are skipped
    // without failing the whole list. The raw string is split so that a 50-letter memo can be
    // spliced in.
    const auto value = json::parse(R"([1.5, {"memo": "x"}, -2, {"time_s": 3, "memo": ")" + std::string(50, 'a') + R"("}])");
    ASSERT_TRUE(value);
    const auto list = read_detailed_bookmarks(*value);
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0].time_s, 1.5);
    EXPECT_EQ(list[1].memo, std::string(40, 'a'));
    // Each Korean character counts double: 2 letters + 2 x 2 = 6 of 40, though the text is 8 bytes
    // long.
    EXPECT_EQ(memo_counter_text("ab\xEC\x97\x94\xEC\x97\x94"), "6/40 (English 1, Korean 2)");
}

}  // namespace
}  // namespace narvo
