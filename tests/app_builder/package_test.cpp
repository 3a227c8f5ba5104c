// The App package record: what the readers give for missing keys, what they
// refuse, and that each writer's text reads back to the same package.

#include "app_builder/document_json.hpp"
#include "app_builder/package.hpp"
#include "app_builder/package_path.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "support/log_test_support.hpp"
#include "support/program_run.hpp"

namespace narvo {
namespace {

TEST(GuiAppPackage, EmptyObjectIsACompletePackage) {
    // The text reader and the parsed-value reader must fill in the same defaults.
    for (const auto& read : {GuiAppPackage::from_json_text("{}"), GuiAppPackage::from_json_value(*json::parse("{}"))}) {
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(read->schema_version, 2u);
        EXPECT_EQ(read->title, "Engine Measurement Monitor");
        // A missing "app" gives the default document with its blocks, not an empty one.
        EXPECT_EQ(read->app.blocks.size(), 17u);
        EXPECT_EQ(read->app.selected_widget, 1u);  // the default document, as a new one is built
        EXPECT_TRUE(read->channel_aliases.empty());
        EXPECT_TRUE(read->hardware_channels.empty());
        EXPECT_FALSE(read->script_workspace.has_value());
    }
    // A null script workspace reads the same as a missing one. The package reader also keeps a
    // schema version other than 2 as it stands; turning it away is left to the paste import.
    const auto null_scripts = GuiAppPackage::from_json_text(R"({"script_workspace": null, "schema_version": 7})");
    ASSERT_TRUE(null_scripts.has_value());
    EXPECT_EQ(null_scripts->schema_version, 7u);
    EXPECT_FALSE(null_scripts->script_workspace.has_value());
    // The absent workspace is left out when written, not written as null.
    EXPECT_EQ(null_scripts->to_json_text().find("script_workspace"), std::string::npos);
}

TEST(GuiAppPackage, WrongEntriesFailTheWholeRead) {
    // An empty message means that only the refusal is checked. The column is where the offending
    // part ends: in the first row the number starts at column 20 and its last character is at 21.
    // For the repeated title it is the end of the second key, column 22.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"schema_version": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 21"},
        {R"({"schema_version": 2.0})", "invalid type: floating point `2.0`, expected u32 at line 1 column 22"},
        {R"({"schema_version": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 29"},
        {R"({"title": "a", "title": "b"})", "duplicate field `title` at line 1 column 22"},
        {R"({"channel_aliases": {"x1": "A"}})", ""},
        {R"({"channel_aliases": {"1": 5}})", ""},
        {R"({"channel_aliases": {"4294967296": "A"}})", ""},
        {"\xEF\xBB\xBF{}", ""},
        {"{} x", ""},
    };
    for (const auto& [text, message] : cases) {
        const auto read = GuiAppPackage::from_json_text(text);
        ASSERT_FALSE(read.has_value()) << text;
        if (*message != '\0') {
            EXPECT_EQ(read.error(), message);
        }
    }
    // An unknown key is passed over with its whole nested value, and the known key after it is
    // still read.
    const auto skipped = GuiAppPackage::from_json_text(R"({"extra": {"deep": [1, [2, {"x": null}]]}, "title": "T"})");
    ASSERT_TRUE(skipped.has_value());
    EXPECT_EQ(skipped->title, "T");
}

TEST(GuiAppPackage, WrittenFileReadsBackEqualAndIsPlainIndentedJson) {
    testing::TempDir dir;
    // The optional parts are filled so that the round trip has something to lose, and one alias
    // sits under a negative channel number.
    GuiAppPackage package;
    package.title = "Bench";
    package.app = GuiAppWorkspaceState::make_default();
    package.channel_aliases = {{1, "Body"}, {-1, "Spare"}};
    package.hardware_channels.push_back(HardwareChannelConfig{});
    package.script_workspace = ScriptWorkspaceState{};
    const auto path = dir / "a.nrvapp";
    ASSERT_TRUE(write_app_package_file(path, package).has_value());
    const auto read = read_app_package_file(path);
    ASSERT_TRUE(read.has_value()) << read.error();
    // A field the writer left out would be missing from both texts, so this comparison alone could
    // not show it. The aliases are therefore compared as values as well.
    EXPECT_EQ(read->to_json_text(), package.to_json_text());
    EXPECT_EQ(read->channel_aliases, package.channel_aliases);
    EXPECT_EQ(serialize_gui_app_text(read->app), serialize_gui_app_text(package.app));

    // An independent reader sees the keys in the written order and two-space indentation.
    const auto checked = testing::run_program(
        {"/usr/bin/python3", "-c",
         "import json,sys\ntext=open(sys.argv[1]).read()\nd=json.loads(text)\nprint(list(d))\n"
         "print(text==json.dumps(d,indent=2,ensure_ascii=False))",
         path.string()});
    // If Python cannot parse the file, this stops the test with its error text before the output
    // is compared.
    ASSERT_EQ(checked.code, 0) << checked.err;
    // The first line is the key order. "True" means the file equals Python's own two-space output
    // character for character, so there is no newline at its end.
    EXPECT_EQ(checked.out,
              "['schema_version', 'title', 'app', 'channel_aliases', 'hardware_channels', 'log_storage_settings', "
              "'script_workspace']\nTrue\n");
}

// A saved package never starts scripts by itself: the bytes written hold every
// script disarmed and none selected, whatever the window had armed.
TEST(GuiAppPackage, TheWrittenFileHoldsEveryScriptDisarmed) {
    testing::TempDir dir;
    // Each script is armed in all three flags and one is selected, so the defaults cannot make the
    // test pass.
    GuiAppEnvironment environment;
    environment.script_workspace = ScriptWorkspaceState::make_default();
    environment.script_workspace->selected_script = 1;
    for (ScriptItem& script : environment.script_workspace->scripts) {
        script.enabled = true;
        script.running = true;
        script.active = true;
    }
    // The count is taken now because the environment is moved into the package below.
    const std::size_t scripts = environment.script_workspace->scripts.size();
    const auto path = dir / "armed.nrvapp";
    ASSERT_TRUE(write_app_package_file(path, make_app_package(GuiAppWorkspaceState::make_default(), std::move(environment), {}))
                    .has_value());
    // The raw bytes are searched instead of reading the package back, since a reader that disarmed
    // scripts itself would hide armed ones in the file.
    const std::string bytes = testing::read_file_text(path);
    const auto count = [&](std::string_view part) {
        std::size_t n = 0;
        for (auto at = bytes.find(part); at != std::string::npos; at = bytes.find(part, at + 1)) ++n;
        return n;
    };
    // One "false" for each script and no "true" together show that no script was skipped. The
    // searched texts rely on the writer's single space after the colon.
    EXPECT_EQ(count("\"running\": false"), scripts) << bytes;
    EXPECT_EQ(count("\"running\": true"), 0u);
    EXPECT_EQ(count("\"selected_script\": 1"), 0u);
}

// A package opens with its app's own title; an app without one takes the package's.
TEST(GuiAppPackage, AnOpenedPackageKeepsItsAppsTitle) {
    // A title of blanks only counts as none, so the package's title is shown.
    const std::pair<const char*, const char*> cases[] = {{"Dashboard", "Dashboard"}, {" \t", "Bench"}, {"", "Bench"}};
    for (const auto& [app_title, shown] : cases) {
        GuiAppPackage package;
        package.title = "Bench";
        package.app = GuiAppWorkspaceState::make_default();
        package.app.title = app_title;
        EXPECT_EQ(apply_app_package(std::move(package)).title, shown) << "app title '" << app_title << "'";
    }
}

TEST(GuiAppPackage, UnreadableFilesAreRefusedByName) {
    testing::TempDir dir;
    // Nothing ever writes to this pipe, so an ordinary blocking open would wait forever. The
    // reader has to refuse it by its file type.
    const auto fifo = dir / "pipe.nrvapp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto from_fifo = read_app_package_file(fifo);
    ASSERT_FALSE(from_fifo.has_value());
    EXPECT_NE(from_fifo.error().find("it is not a regular file"), std::string::npos) << from_fifo.error();
    const auto from_folder = read_app_package_file(dir.path());
    ASSERT_FALSE(from_folder.has_value());
    EXPECT_NE(from_folder.error().find(dir.path().string()), std::string::npos);

    // The writer does not create a missing parent folder; it reports an error.
    EXPECT_FALSE(write_app_package_file(dir / "missing" / "x.nrvapp", GuiAppPackage{}).has_value());
    // Only the last extension counts, in any letter case. A name that is just ".nrvapp" has no
    // extension, because its leading dot belongs to the name.
    EXPECT_TRUE(is_app_package_path("demo.NarvoApp"));
    EXPECT_TRUE(is_app_package_path("x.NRVAPP"));
    EXPECT_FALSE(is_app_package_path("x.nrvapp.json"));
    EXPECT_FALSE(is_app_package_path(".nrvapp"));
}

// A chosen save name without a package extension gets ".nrvapp"; the case of what was chosen stays.
TEST(GuiAppPackage, SaveNamesEndInAPackageExtension) {
    // A foreign extension is kept and the package one is added after it, so "panel.json" becomes
    // "panel.json.nrvapp" and does not take the name of an existing JSON file.
    for (const auto& [chosen, saved] : {std::pair{"/tmp/Panel", "/tmp/Panel.nrvapp"}, std::pair{"Panel.NRVAPP", "Panel.NRVAPP"},
                                        std::pair{"panel.narvoapp", "panel.narvoapp"}, std::pair{"panel.json", "panel.json.nrvapp"},
                                        std::pair{"Panel.NarvoApp", "Panel.NarvoApp"}}) {
        EXPECT_EQ(gui_package_save_path(chosen), saved) << chosen;
    }
}

}  // namespace
}  // namespace narvo
