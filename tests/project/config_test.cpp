#include "project/config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace narvo {
namespace {

// The project on its own: the tabs' keys are kept as the file holds them and
// handed, by name, to whoever reads them.
TEST(ProjectConfigKeptKeys, HeldAsStoredAndWrittenBackWhenPresent) {
    const std::string text = R"({"hardware_type": "UsbCom", "baudrate": 1, "log_columns": ["Bogus", "Bogus"],
        "graph_fit_mode": "XOnly", "tx_editor": null, "graph_layout_modes": null})";
    for (auto read : {ProjectConfig::from_json_text(text, {}), ProjectConfig::from_json_value(text, {})}) {
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(json::write_compact(*read->log_columns.value), R"(["Bogus","Bogus"])");
        EXPECT_FALSE(read->signal_columns.value) << "a key the file lacks is empty";
        const json::Value written = project_config_to_value(*read);
        EXPECT_EQ(*written.find("graph_fit_mode"), json::Value("XOnly"));
        EXPECT_TRUE(written.find("graph_layout_modes")->is_null());
        EXPECT_EQ(written.find("signal_columns"), nullptr) << "an empty kept key is not written";
        EXPECT_EQ(written.find("tx_editor"), nullptr) << "a null tx_editor is not written";
    }
    ProjectConfig config;
    EXPECT_NE(config.kept("graph_bookmarks"), nullptr);
    EXPECT_EQ(config.kept("baudrate"), nullptr) << "the project's own keys are typed";
    EXPECT_EQ(config.kept("Log_columns"), nullptr);
}

TEST(ProjectConfigKeptKeys, TheirReaderSeesEachInReadingOrderAndMayRefuse) {
    std::vector<std::string> met;
    const json::KeptReader reader = [&](std::string_view key, const json::Value& stored,
                                        const json::ReadContext& ctx) -> json::Result<json::Value> {
        met.emplace_back(key);
        if (stored.is_string()) return std::unexpected(json::invalid_type(ctx, stored, "not a string"));
        return stored;
    };
    const std::string text = R"({"log_filters": {}, "baudrate": 1, "hardware_type": "UsbCom", "graph_bookmarks": "x"})";
    auto by_text = ProjectConfig::from_json_text(text, reader);
    ASSERT_FALSE(by_text.has_value());
    EXPECT_EQ(by_text.error(), "invalid type: string \"x\", expected not a string at line 1 column 84");
    EXPECT_EQ(met, (std::vector<std::string>{"log_filters", "graph_bookmarks"}));
    met.clear();
    auto by_value = ProjectConfig::from_json_value(text, reader);
    ASSERT_FALSE(by_value.has_value());
    EXPECT_EQ(by_value.error(), "invalid type: string \"x\", expected not a string");
    EXPECT_EQ(met, (std::vector<std::string>{"graph_bookmarks"})) << "the tree meets keys in byte order";
}

}  // namespace
}  // namespace narvo
