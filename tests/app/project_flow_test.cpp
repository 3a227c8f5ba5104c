#include "app/project_flow.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/analyzer_app.hpp"
#include "app/top_panel.hpp"
#include "app/startup.hpp"
#include "app/window_port.hpp"
#include "app/window_steps.hpp"
#include "platform/read_file.hpp"
#include "project/settings.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

class ClosingWindow : public WindowPort {
public:
    ViewportInfo info;
    int closes = 0;
    ViewportInfo viewport() const override { return info; }
    void cancel_close() override {}
    void close() override { ++closes; }
    void set_title(std::string_view) override {}
    void set_inner_size(float, float) override {}
    void set_outer_position(float, float) override {}
    void set_maximized(bool) override {}
    void set_fullscreen(bool) override {}
    void request_repaint() override {}
    void request_repaint_after(std::chrono::milliseconds) override {}
};

// The layouts without the rectangles the dock computes while drawing (a
// never-drawn rectangle is stored with 0.0 coordinates).
std::vector<Workspace> without_rects(std::vector<Workspace> workspaces) {
    for (auto& workspace : workspaces) {
        for (auto& surface : workspace.dock_state.surfaces) {
            for (auto& node : surface.tree.nodes) node.rect = node.viewport = dock::Rect::nothing();
        }
    }
    return workspaces;
}

class ProjectFlow : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("narvo_project_flow_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const char* old = std::getenv("XDG_CONFIG_HOME");
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    }
    void TearDown() override {
        if (saved_) ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(dir_);
    }
    bool console_has(const AnalyzerApp& app, std::string_view text) const {
        for (const auto& line : app.console_lines) {
            if (line.text == text) return true;
        }
        return false;
    }
    // Asks the window to close and lets the gate answer.
    static void close(AnalyzerApp& app, ClosingWindow& window) {
        window.info.close_requested = true;
        handle_close_request(app, window);
        window.info.close_requested = false;
    }
    fs::path dir_;
    std::optional<std::string> saved_;
};

TEST_F(ProjectFlow, SaveQuitAndLoadRestoresTheWorkspaces) {
    AnalyzerApp app;
    app.workspaces[1].name = "Bench";
    app.workspaces.pop_back();
    app.active_workspace_index = 2;
    app.window_size = {1000.0f, 700.0f};
    app.window_position = std::pair{40.0f, 50.0f};
    app.hardware_channels[0].baudrate = 250000;
    app.log_storage_settings.chunk_minutes = 7;
    app.project.stored.gui_app = json::parse_value_tree(R"({"title": "Panel", "widgets": [{"x": null}]})").value();
    const fs::path path = dir_ / "bench.nrvfg";
    ASSERT_TRUE(save_project(app, path));
    EXPECT_TRUE(console_has(app, "Project saved to " + path.string()));
    EXPECT_EQ(load_app_settings().last_project_path, path.string());

    AnalyzerApp again;
    load_project_into_app(again, path);
    EXPECT_TRUE(console_has(again, "Project loaded: " + path.string()));
    ASSERT_EQ(again.workspaces.size(), 3u);
    EXPECT_EQ(without_rects(again.workspaces), without_rects(app.workspaces));
    EXPECT_EQ(again.active_workspace_index, 2u);
    EXPECT_EQ(again.window_size, app.window_size);
    EXPECT_EQ(again.pending_inner_size, app.window_size);
    EXPECT_EQ(again.pending_outer_position, app.window_position);
    EXPECT_EQ(again.hardware_channels, app.hardware_channels);
    EXPECT_EQ(again.log_storage_settings, app.log_storage_settings);
    EXPECT_EQ(again.project.stored.gui_app, app.project.stored.gui_app);
    EXPECT_EQ(again.project_path, path);
    EXPECT_FALSE(project_has_unsaved_changes(again));
    EXPECT_EQ(again.project.recent_projects, std::vector<std::string>{path.string()});
    // Once loaded, a project saved and loaded again is written byte for byte the same.
    const fs::path second = dir_ / "second.nrvfg";
    ASSERT_TRUE(save_project(again, second));
    AnalyzerApp third;
    load_project_into_app(third, second);
    ASSERT_TRUE(save_project(third, dir_ / "third.nrvfg"));
    EXPECT_EQ(platform::read_file_bytes(dir_ / "third.nrvfg").value(), platform::read_file_bytes(second).value());
}

TEST_F(ProjectFlow, BadFilesChangeNothing) {
    AnalyzerApp app;
    app.workspaces[0].name = "Mine";
    const auto before = app.workspaces;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"missing.nrvfg", ""},
        {"no_type.nrvfg", R"({"baudrate": 1})"},
        {"bad_layout.nrvfg", R"({"hardware_type": "UsbCom", "baudrate": 1, "workspaces": [{"name": "A", "dock_state": 5}]})"},
        {"utf8.nrvfg", "{\"hardware_type\": \"UsbCom\", \"baudrate\": 1, \"x\": \"\xff\"}"},
        {"deep.nrvfg", std::string(200, '[')},
    };
    for (const auto& [name, text] : files) {
        if (!text.empty()) std::ofstream(dir_ / name) << text;
        load_project_into_app(app, dir_ / name);
    }
    EXPECT_EQ(app.workspaces, before);
    EXPECT_FALSE(app.project_path);
    EXPECT_FALSE(fs::exists(dir_ / "config" / "Narvo" / "settings.json"));
    EXPECT_TRUE(console_has(app, "Project file not found: " + (dir_ / "missing.nrvfg").string()));
    EXPECT_TRUE(console_has(app, "Failed to parse project file: missing field `hardware_type`"));
    EXPECT_TRUE(console_has(app, "Failed to read project file: stream did not contain valid UTF-8"));
    EXPECT_TRUE(console_has(app, "Failed to parse project file: recursion limit exceeded at line 1 column 128"));
    EXPECT_EQ(app.console_lines.size(), files.size());
}

TEST_F(ProjectFlow, OlderSingleLayoutAndLimits) {
    std::ofstream(dir_ / "old.nrvfg") << R"({"hardware_type": "UsbCom", "baudrate": 1, "schema_version": 13,
        "dock_state": {"surfaces": ["Empty"], "focused_surface": null, "translations": {"tab_context_menu": {"close_button": "Close",
        "eject_button": "Eject"}, "window": {"close_button_tooltip": "This window contains non-closable tabs."}}},
        "active_workspace_index": 9, "window_size": [300, 800], "window_maximized": true})";
    AnalyzerApp app;
    load_project_into_app(app, dir_ / "old.nrvfg");
    ASSERT_EQ(app.workspaces.size(), 4u);
    EXPECT_EQ(app.workspaces[1].dock_state, default_workspace_dock_state(2));
    EXPECT_NE(app.workspaces[0].dock_state, default_workspace_dock_state(1));
    EXPECT_EQ(app.active_workspace_index, 3u);
    EXPECT_FALSE(app.pending_inner_size);
    EXPECT_EQ(app.pending_maximized, true);
    EXPECT_TRUE(console_has(app, "Project schema v13 is newer than this app supports (v12). Some settings may be ignored."));
}

TEST_F(ProjectFlow, AFailedSaveSaysWhyAndNeverCountsAsSaved) {
    AnalyzerApp app;
    ClosingWindow window;
    // No baseline yet: a failed save used to count as saved.
    EXPECT_FALSE(save_project(app, dir_ / "no_such_folder" / "p.nrvfg"));
    EXPECT_FALSE(app.project_path);
    ASSERT_FALSE(app.console_lines.empty());
    EXPECT_EQ(app.console_lines.back().level, ConsoleLevel::Error);
    EXPECT_EQ(app.console_lines.back().text.rfind("Error saving project: ", 0), 0u);
    EXPECT_EQ(app.dialogs.size(), 1u);
    app.dialogs.answer_message(DialogAnswer::Ok);
    app.dialogs.deliver(app);

    // Save As into a folder that is not there: the dialog reports false.
    std::optional<bool> saved;
    save_project_as(app, [&](AnalyzerApp&, bool ok) { saved = ok; });
    ASSERT_TRUE(app.dialogs.answer_files({dir_ / "no_such_folder" / "p"}));
    app.dialogs.deliver(app);
    EXPECT_EQ(saved, false);
    EXPECT_FALSE(fs::exists(dir_ / "no_such_folder"));
    (void)window;
}

TEST_F(ProjectFlow, ExitQuestionAfterChangesAndItsAnswers) {
    AnalyzerApp app;
    ClosingWindow window;
    take_project_fingerprint(app);
    // Only resizing or moving the window is no change.
    app.window_size = {900.0f, 600.0f};
    close(app, window);
    EXPECT_EQ(window.closes, 1);

    AnalyzerApp changed;
    take_project_fingerprint(changed);
    changed.workspaces[0].name = "Renamed";
    close(changed, window);
    EXPECT_EQ(window.closes, 1);
    EXPECT_TRUE(changed.exit_confirmation_open);
    // Save without a project path goes to Save As; the chosen name gets ".nrvfg".
    ASSERT_TRUE(changed.dialogs.answer_message(DialogAnswer::Save));
    changed.dialogs.deliver(changed);
    ASSERT_TRUE(changed.dialogs.answer_files({dir_ / "chosen"}));
    changed.dialogs.deliver(changed);
    EXPECT_TRUE(fs::exists(dir_ / "chosen.nrvfg"));
    handle_close_request(changed, window);
    EXPECT_EQ(window.closes, 2);
    EXPECT_TRUE(changed.exit_confirmed);

    // Cancel keeps the window; Exit closes without writing.
    AnalyzerApp third;
    take_project_fingerprint(third);
    third.workspaces.pop_back();
    close(third, window);
    ASSERT_TRUE(third.dialogs.answer_message(DialogAnswer::Cancel));
    third.dialogs.deliver(third);
    handle_close_request(third, window);
    EXPECT_EQ(window.closes, 2);
    EXPECT_FALSE(third.exit_confirmation_open);
    close(third, window);
    ASSERT_TRUE(third.dialogs.answer_message(DialogAnswer::Exit));
    third.dialogs.deliver(third);
    handle_close_request(third, window);
    EXPECT_EQ(window.closes, 3);
}

TEST_F(ProjectFlow, ADemoProjectAsksLikeAnyOtherAndIsNeverOverwritten) {
    const fs::path cwd = fs::current_path();
    fs::create_directories(dir_ / "samples");
    const fs::path demo = dir_ / "samples" / "demo_drive.nrvfg";
    std::ofstream(demo) << R"({"hardware_type": "Simulator", "baudrate": 500000})";
    fs::current_path(dir_);
    AnalyzerApp app;
    ClosingWindow window;
    load_project_into_app(app, "samples/demo_drive.nrvfg");
    const std::string demo_text = platform::read_file_bytes(demo).value();
    app.workspaces[0].name = "Changed";
    EXPECT_FALSE(save_project(app, demo));
    EXPECT_TRUE(console_has(app, "The bundled Demo project cannot be overwritten. Use Save As to create a copy."));
    close(app, window);
    EXPECT_EQ(window.closes, 0);
    EXPECT_TRUE(app.exit_confirmation_open);
    ASSERT_TRUE(app.dialogs.answer_message(DialogAnswer::Save));  // offered as Save As
    app.dialogs.deliver(app);
    ASSERT_TRUE(app.dialogs.answer_files({dir_ / "copy.nrvfg"}));
    app.dialogs.deliver(app);
    EXPECT_EQ(platform::read_file_bytes(demo).value(), demo_text);
    EXPECT_TRUE(fs::exists(dir_ / "copy.nrvfg"));
    fs::current_path(cwd);
}

TEST_F(ProjectFlow, NewProjectKeepsGeometryAndCountsAsUnchanged) {
    AnalyzerApp app;
    app.window_size = {1000.0f, 700.0f};
    app.project.recent_projects = {"/a.nrvfg"};
    app.workspaces[0].name = "Gone";
    request_new_project(app);
    ASSERT_TRUE(app.dialogs.answer_message(DialogAnswer::CreateNewProject));
    app.dialogs.deliver(app);
    ASSERT_EQ(app.workspaces.size(), 4u);
    EXPECT_EQ(app.workspaces[0].name, "Workspace 1");
    EXPECT_EQ(app.workspaces[0].dock_state, dock::DockState::empty());
    EXPECT_EQ(app.window_size, (std::pair{1000.0f, 700.0f}));
    EXPECT_EQ(app.project.recent_projects, std::vector<std::string>{"/a.nrvfg"});
    ASSERT_EQ(app.console_lines.size(), 1u);
    EXPECT_EQ(app.console_lines[0].text, "New project created with four empty workspaces.");
    EXPECT_FALSE(project_has_unsaved_changes(app));
    app.measurement_running = true;
    new_project(app);
    EXPECT_EQ(app.console_lines.back().text, "Cannot create a new project while measurement is running.");
}

TEST_F(ProjectFlow, StartUpOpensTheLastProjectOrWarns) {
    AnalyzerApp first;
    first.workspaces[0].name = "Last";
    ASSERT_TRUE(save_project(first, dir_ / "last.nrvfg"));
    AnalyzerApp app;
    open_initial_project(app, std::nullopt);
    EXPECT_EQ(app.workspaces[0].name, "Last");
    EXPECT_TRUE(app.project.saved_fingerprint_valid);
    fs::remove(dir_ / "last.nrvfg");
    AnalyzerApp fresh;
    open_initial_project(fresh, std::nullopt);
    EXPECT_TRUE(console_has(fresh, "Last project file was not found. Starting with default state."));
    EXPECT_EQ(load_app_settings().last_project_path, (dir_ / "last.nrvfg").string());
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

// A DBC loaded for a bus is part of the project: saved with it, loaded again
// when the project opens, and swapping it counts as an unsaved change.
TEST_F(ProjectFlow, DbcsPerBusTravelWithTheProject) {
    const fs::path corpus = fs::path(NARVO_SOURCE_DIR).parent_path() / "shared" / "corpus" / "dbc";
    const fs::path first_dbc = dir_ / "motohawk.dbc";
    const fs::path second_dbc = dir_ / "abs.dbc";
    if (!fs::exists(corpus / "motohawk.dbc") || !fs::exists(corpus / "abs.dbc")) GTEST_SKIP() << "corpus DBC files missing";
    fs::copy_file(corpus / "motohawk.dbc", first_dbc);
    fs::copy_file(corpus / "abs.dbc", second_dbc);

    AnalyzerApp app;
    load_dbc_into_bus(app, first_dbc.string(), 2);
    ASSERT_TRUE(app.top.dbc_databases.contains(2));
    const fs::path path = dir_ / "with_dbc.nrvfg";
    ASSERT_TRUE(save_project(app, path));

    AnalyzerApp again;
    load_project_into_app(again, path);
    ASSERT_TRUE(again.top.dbc_databases.contains(2));
    EXPECT_EQ(again.top.dbc_databases.at(2)->path, first_dbc);
    EXPECT_FALSE(project_has_unsaved_changes(again));
    load_dbc_into_bus(again, second_dbc.string(), 2);
    EXPECT_TRUE(project_has_unsaved_changes(again));
}

}  // namespace
}  // namespace narvo
