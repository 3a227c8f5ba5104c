/*
 * Checks how a project config treats keys that are not its own typed fields. A reader callback is
 * asked about such a key and may decline it, hold a value, hold nothing or refuse the file; what
 * is held can be looked up by key and goes back out on writing. The cases run through both entry
 * points, the one that reads straight from text and the one that goes through a value tree,
 * because they differ in key order and in the position an error can give. The last test covers how
 * an error quotes text from the file.
 */
#include "project/config.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace narvo {
namespace {

// The project on its own names no tab key: a key that matches none of its
// own is kept as the key's owner gives it back and written back when present;
// a key no owner reads is skipped, and one the owner keeps empty (here a null
// tx_editor) is neither kept nor written.
TEST(ProjectConfigKeptKeys, HeldAsTheirOwnersGiveThemAndWrittenBackWhenPresent) {
    // The reader has three answers here: nullopt for a key it doesn't own, an empty Kept for one
    // it owns but holds nothing for, and a Kept with the stored value. The null in
    // graph_layout_modes takes the third way, so it is held as a null.
    const json::KeptReader owners = [](std::string_view key, const json::Value& stored,
                                       const json::ReadContext&) -> std::optional<json::Result<json::Kept>> {
        static const std::set<std::string_view> owned = {"log_columns", "graph_fit_mode", "tx_editor", "graph_layout_modes",
                                                         "signal_columns"};
        if (!owned.contains(key)) return std::nullopt;
        if (key == "tx_editor" && stored.is_null()) return json::Kept{};
        return json::Kept{stored};
    };
    const std::string text = R"({"hardware_type": "UsbCom", "baudrate": 1, "log_columns": ["Bogus", "Bogus"],
        "graph_fit_mode": "XOnly", "tx_editor": null, "graph_layout_modes": null, "future": [1]})";
    // Both entry points must pass the same checks, so their results share one loop body.
    for (auto read : {ProjectConfig::from_json_text(text, owners), ProjectConfig::from_json_value(text, owners)}) {
        ASSERT_TRUE(read.has_value()) << read.error();
        ASSERT_NE(read->kept("log_columns"), nullptr);
        // The repeated, unknown column name comes back untouched: this reader hands on the stored
        // value without checking it.
        EXPECT_EQ(json::write_compact(*read->kept("log_columns")->value), R"(["Bogus","Bogus"])");
        EXPECT_EQ(read->kept("signal_columns"), nullptr) << "a key the file lacks is not held";
        EXPECT_EQ(read->kept("future"), nullptr) << "a key no owner reads is not held";
        const json::Value written = project_config_to_value(*read);
        EXPECT_EQ(*written.find("graph_fit_mode"), json::Value("XOnly"));
        // A key stored as null is found and holds null; a key that is absent gives a null pointer,
        // as in the checks below.
        EXPECT_TRUE(written.find("graph_layout_modes")->is_null());
        EXPECT_EQ(written.find("signal_columns"), nullptr) << "an absent key is not written";
        EXPECT_EQ(written.find("tx_editor"), nullptr) << "a key kept empty is not written";
        EXPECT_EQ(written.find("future"), nullptr);
    }
    const ProjectConfig config;
    EXPECT_EQ(config.kept("graph_bookmarks"), nullptr) << "a project holds no tab key until one is read or stored";
    EXPECT_EQ(config.kept("baudrate"), nullptr) << "the project's own keys are typed";
}

TEST(ProjectConfigKeptKeys, TheirReaderSeesEachInReadingOrderAndMayRefuse) {
    std::vector<std::string> met;
    // Captures met by reference, so both reads below append to the same list and it must be
    // cleared between them.
    const json::KeptReader reader = [&](std::string_view key, const json::Value& stored,
                                        const json::ReadContext& ctx) -> std::optional<json::Result<json::Kept>> {
        met.emplace_back(key);
        if (stored.is_string()) return std::unexpected(json::invalid_type(ctx, stored, "not a string"));
        return json::Kept{stored};
    };
    const std::string text = R"({"log_filters": {}, "baudrate": 1, "hardware_type": "UsbCom", "graph_bookmarks": "x"})";
    auto by_text = ProjectConfig::from_json_text(text, reader);
    ASSERT_FALSE(by_text.has_value());
    // Column 84 is the closing quote of "x", the end of the refused value. The tree read below has
    // no position to report, so its message stops before "at line".
    EXPECT_EQ(by_text.error(), "invalid type: string \"x\", expected not a string at line 1 column 84");
    // baudrate and hardware_type stand between these two in the text but never reach the reader,
    // being the project's own keys.
    EXPECT_EQ(met, (std::vector<std::string>{"log_filters", "graph_bookmarks"}));
    met.clear();
    auto by_value = ProjectConfig::from_json_value(text, reader);
    ASSERT_FALSE(by_value.has_value());
    EXPECT_EQ(by_value.error(), "invalid type: string \"x\", expected not a string");
    // In byte order graph_bookmarks comes before log_filters, and its refusal ends the read before
    // log_filters is met.
    EXPECT_EQ(met, (std::vector<std::string>{"graph_bookmarks"})) << "the tree meets keys in byte order";
}

// A refusal that quotes a text of the project writes its control bytes out.
TEST(ProjectConfigRead, ARefusalQuotesTheFileWithItsControlBytesWrittenOut) {
    const json::KeptReader keep = [](std::string_view, const json::Value& stored,
                                     const json::ReadContext&) -> std::optional<json::Result<json::Kept>> {
        return json::Kept{stored};
    };
    const std::string text = R"({"hardware_type": "\u001b]0;owned\u0007\u001b[2J"})";
    for (const auto& read : {ProjectConfig::from_json_text(text, keep), ProjectConfig::from_json_value(text, keep)}) {
        ASSERT_FALSE(read.has_value());
        // Only the start is compared, which leaves the rest of the list of variants free to
        // change.
        EXPECT_TRUE(read.error().starts_with("unknown variant `\\x1B]0;owned\\x07\\x1B[2J`, expected one of `Simulator`"))
            << read.error();
    }
}

}  // namespace
}  // namespace narvo
