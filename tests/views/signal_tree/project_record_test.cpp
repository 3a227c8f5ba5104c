// The Signal Tree's column layout travels with the project file: a loaded
// layout is completed and shown, a saved project holds the layout, and
// showing the tab alone is no unsaved change.

#include "views/signal_tree/project_record.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/project_flow.hpp"
#include "project/file.hpp"
#include "project/tab_record.hpp"
#include "support/headless_window.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_folder.hpp"
#include "views/project_records.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
// Runs the headless app with its configuration home inside a scratch folder, so that a test
// neither reads nor changes the user's own settings there.
class SignalTreeProject : public HeadlessWindowBase {
protected:
    void SetUp() override {
        // The variable has to be set before the base class sets up, or that setup would still see
        // the real folder. TearDown goes the opposite way and restores it last.
        config_home_.emplace("XDG_CONFIG_HOME", (dir_ / "config").string());
        HeadlessWindowBase::SetUp();
    }
    void TearDown() override {
        HeadlessWindowBase::TearDown();
        config_home_.reset();
    }
    // The declaration order matters: dir_ is initialised from scratch_, and members are destroyed
    // in reverse, so the folder object outlives the others.
    test::ScratchFolder scratch_;
    const fs::path dir_ = scratch_.path();
    std::optional<test::ScopedEnv> config_home_;
};

TEST_F(SignalTreeProject, TheLayoutIsLoadedCompletedAndSavedAgain) {
    SignalTreeProjectRecord tree;
    tree.signal_columns = {SignalColumn::ID, SignalColumn::Name};
    // The stored order lacks three columns and every column is hidden, so loading has to repair
    // both.
    tree.signal_hidden_columns = {SignalColumn::Name, SignalColumn::CH, SignalColumn::ID, SignalColumn::Min, SignalColumn::Max};
    tree.signal_column_widths = {{SignalColumn::Name, 150.0f}};
    ProjectConfig stored;
    store_tab_record(tree, stored);
    const fs::path path = dir_ / "columns.nrvfg";
    ASSERT_TRUE(write_project_file(path, stored).has_value());

    load_project_into_app(app, path);
    const SignalColumnLayout& layout = app.signal_tree.tree.columns;
    EXPECT_EQ(layout.order, (std::vector{SignalColumn::ID, SignalColumn::Name, SignalColumn::CH, SignalColumn::Min, SignalColumn::Max}));
    EXPECT_TRUE(layout.hidden.empty());
    EXPECT_EQ(layout.widths, (SignalColumnWidths{{SignalColumn::Name, 150.0f}}));

    // The pointer stays outside the window and no button is pressed, so drawing alone could alter
    // the layout here.
    for (int i = 0; i < 4; ++i) frame({-100, -100}, false);
    EXPECT_FALSE(project_has_unsaved_changes(app)) << "showing the Signal Tree changed the project";

    // Hiding one column is a valid layout that must survive saving, unlike the fully hidden one
    // above, which was reset.
    app.signal_tree.tree.columns.hidden = {SignalColumn::Max};
    EXPECT_TRUE(project_has_unsaved_changes(app));
    const fs::path copy = dir_ / "copy.nrvfg";
    ASSERT_TRUE(save_project(app, copy));
    // The copy is read back from disk, so the expectations below test the written file and not the
    // app's state.
    const auto text = read_project_text(copy);
    ASSERT_TRUE(text.has_value());
    const auto read = ProjectConfig::from_json_text(*text, tab_key_reader());
    ASSERT_TRUE(read.has_value()) << read.error();
    const auto saved = read_tab_record<SignalTreeProjectRecord>(*read);
    EXPECT_EQ(saved.signal_columns, (std::vector{SignalColumn::ID, SignalColumn::Name, SignalColumn::CH, SignalColumn::Min, SignalColumn::Max}));
    EXPECT_EQ(saved.signal_hidden_columns, (std::set{SignalColumn::Max}));
    EXPECT_EQ(saved.signal_column_widths, (SignalColumnWidths{{SignalColumn::Name, 150.0f}}));
}

}  // namespace
}  // namespace narvo
