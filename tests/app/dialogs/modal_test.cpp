/*
 * Exercises the dialog queue and the file browser's path rules directly, with no window drawn. The
 * queue tests post dialogs to the app's record, answer the front one and then call deliver, which
 * runs that dialog's handler and makes way for the next. Answering and delivering are separate
 * steps, so a handler's effects show up after deliver and not before. The browser tests need no
 * handler: they build real folders and files in a temporary directory, then call the listing,
 * typed-path and save-target functions on them or on a bare FileDialog.
 */
#include "app/analyzer_app.hpp"
#include "app/dialogs/modal.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/log_test_support.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

TEST(ModalDialogs, AnswersReachTheirHandlersInOrder) {
    AnalyzerApp app;
    std::vector<std::string> seen;
    app.dialogs.message_box({"Save Project Before Exit", "Save?", MessageIcon::Question, MessageButtons::YesNoCancel},
                            [&](AnalyzerApp&, DialogAnswer a) { seen.push_back(std::string("msg:") + dialog_answer_label(a)); });
    app.dialogs.file_dialog({FileDialogMode::OpenFiles, "Open logs", "/tmp", "", {}},
                            [&](AnalyzerApp&, std::vector<fs::path> paths) { seen.push_back("files:" + std::to_string(paths.size())); });
    EXPECT_FALSE(app.dialogs.answer_files({"/a"})) << "the message box is in front";
    app.dialogs.deliver(app);
    // Delivering while the front dialog is unanswered must be harmless: no handler runs and both
    // dialogs stay queued.
    EXPECT_TRUE(seen.empty()) << "nothing answered yet";
    ASSERT_TRUE(app.dialogs.answer_message(DialogAnswer::No));
    EXPECT_FALSE(app.dialogs.answer_message(DialogAnswer::Yes)) << "answered once";
    app.dialogs.deliver(app);
    EXPECT_EQ(seen, std::vector<std::string>{"msg:No"});
    ASSERT_EQ(app.dialogs.size(), 1u);
    // An empty list is how a cancelled file dialog answers. It still counts as an answer, so the
    // handler runs with zero paths and records "files:0".
    ASSERT_TRUE(app.dialogs.answer_files({}));
    app.dialogs.deliver(app);
    EXPECT_EQ(seen, (std::vector<std::string>{"msg:No", "files:0"}));
    EXPECT_TRUE(app.dialogs.empty());
}

// The window waits for the file types' registration there: before the chosen
// paths reach their handler, and never for a cancelled dialog or a message box.
TEST(ModalDialogs, ChosenFilesWaitForTheHookBeforeTheirHandler) {
    AnalyzerApp app;
    std::vector<std::string> seen;
    app.dialogs.before_files_delivered = [&] { seen.push_back("hook"); };
    const auto record = [&](AnalyzerApp&, std::vector<fs::path> paths) { seen.push_back("files:" + std::to_string(paths.size())); };
    // All three dialogs are queued up front, so each answer and deliver pair below deals with one
    // of them, in posting order.
    app.dialogs.message_box({"A", "first", MessageIcon::Info, MessageButtons::Ok}, [&](AnalyzerApp&, DialogAnswer) { seen.push_back("msg"); });
    app.dialogs.file_dialog({FileDialogMode::OpenFile, "Open log", "/tmp", "", {}}, record);
    app.dialogs.file_dialog({FileDialogMode::OpenFiles, "Open logs", "/tmp", "", {}}, record);
    ASSERT_TRUE(app.dialogs.answer_message(DialogAnswer::Ok));
    app.dialogs.deliver(app);
    ASSERT_TRUE(app.dialogs.answer_files({}));
    app.dialogs.deliver(app);
    ASSERT_TRUE(app.dialogs.answer_files({"/a.blf", "/b.blf"}));
    app.dialogs.deliver(app);
    // The hook is called once per delivery, not once per path: the two chosen files give a single
    // "hook" ahead of "files:2", and the cancelled dialog gives "files:0" with no hook before it.
    EXPECT_EQ(seen, (std::vector<std::string>{"msg", "files:0", "hook", "files:2"}));
}

// The handler adds to the same queue that deliver is working on, so deliver has to cope with the
// queue growing during the call.
TEST(ModalDialogs, AHandlerMayPostTheNextDialog) {
    AnalyzerApp app;
    int asked = 0;
    app.dialogs.message_box({"A", "first", MessageIcon::Info, MessageButtons::Ok}, [&](AnalyzerApp& a, DialogAnswer) {
        ++asked;
        // This inner handler runs after the outer one has returned, so it may refer to the test's
        // own counter but not to locals of the outer handler.
        a.dialogs.message_box({"B", "second", MessageIcon::Info, MessageButtons::Ok}, [&](AnalyzerApp&, DialogAnswer) { ++asked; });
    });
    app.dialogs.answer_message(DialogAnswer::Ok);
    app.dialogs.deliver(app);
    // The count stays at 1 because the dialog just posted has no answer yet; it waits in the queue
    // for its own answer and deliver.
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(app.dialogs.size(), 1u);
    app.dialogs.answer_message(DialogAnswer::Ok);
    app.dialogs.deliver(app);
    EXPECT_EQ(asked, 2);
}

TEST(ModalDialogs, FolderListingForTheFileBrowser) {
    const testing::TempDir own;
    const fs::path& dir = own.path();
    fs::create_directories(dir / "b_folder");
    fs::create_directories(dir / "a_folder");
    fs::create_directories(dir / ".hidden");
    // The names cover an upper-case extension, a matching one, one outside the filter, a dot file
    // whose extension would match, and a name with no extension.
    for (const char* name : {"z.BLF", "trace.asc", "notes.txt", ".secret.blf", "noext"}) std::ofstream(dir / name) << "x";

    const FileFilter logs{"Logs", {"blf", "asc"}};
    const auto listed = list_folder_for_dialog(dir, &logs, false);
    ASSERT_TRUE(std::holds_alternative<std::vector<FolderEntry>>(listed));
    // Folders come first and are listed whatever the filter says, each group in name order.
    // Extensions match regardless of case, so z.BLF passes "blf", while notes.txt, noext and the
    // dot names drop out.
    EXPECT_EQ(std::get<std::vector<FolderEntry>>(listed),
              (std::vector<FolderEntry>{{"a_folder", true}, {"b_folder", true}, {"trace.asc", false}, {"z.BLF", false}}));
    const auto all = std::get<std::vector<FolderEntry>>(list_folder_for_dialog(dir, nullptr, false));
    // Without a filter the six are two folders and four files; .hidden and .secret.blf stay out
    // even then.
    EXPECT_EQ(all.size(), 6u);
    const auto folders = std::get<std::vector<FolderEntry>>(list_folder_for_dialog(dir, nullptr, true));
    EXPECT_EQ(folders.size(), 2u);
    // A folder that cannot be read comes back as the string alternative of the result, so callers
    // must check which one they hold before using the entries.
    EXPECT_TRUE(std::holds_alternative<std::string>(list_folder_for_dialog(dir / "missing", nullptr, false)));
}

// A path typed into the browser's field and entered: a folder is browsed, a
// file is chosen, a save dialog takes a new file in an existing folder, and
// anything else stays in the dialog with a note.
TEST(ModalDialogs, ATypedPathIsBrowsedOrChosen) {
    const testing::TempDir own;
    const fs::path& dir = own.path();
    fs::create_directories(dir / "logs");
    std::ofstream(dir / "logs" / "drive.blf") << "x";
    struct Case {
        FileDialogMode mode;
        fs::path typed;
        std::optional<fs::path> chosen;
        fs::path folder;
        std::string note;
    };
    // A path that is accepted moves the dialog to the folder it lies in, or to the folder itself:
    // typing logs/drive.blf chooses the file and leaves the browser in logs. A refused path keeps
    // the starting folder and fills the note.
    const Case cases[] = {
        {FileDialogMode::OpenFile, dir / "logs", std::nullopt, dir / "logs", ""},
        {FileDialogMode::OpenFile, dir / "logs" / "drive.blf", dir / "logs" / "drive.blf", dir / "logs", ""},
        {FileDialogMode::OpenFiles, dir / "logs" / "drive.blf", dir / "logs" / "drive.blf", dir / "logs", ""},
        {FileDialogMode::SaveFile, dir / "logs" / "new.asc", dir / "logs" / "new.asc", dir / "logs", ""},
        {FileDialogMode::OpenFile, dir / "nothing.blf", std::nullopt, dir, "No such file or folder: " + (dir / "nothing.blf").string()},
        {FileDialogMode::SaveFile, dir / "gone" / "new.asc", std::nullopt, dir,
         "No such file or folder: " + (dir / "gone" / "new.asc").string()},
        {FileDialogMode::PickFolder, dir / "logs" / "drive.blf", std::nullopt, dir,
         (dir / "logs" / "drive.blf").string() + " is a file, not a folder"},
    };
    for (const Case& c : cases) {
        ModalDialogs::FileDialog dialog;
        dialog.request.mode = c.mode;
        dialog.folder = dir;
        dialog.path_field = c.typed.string();
        const auto chosen = enter_typed_path(dialog);
        EXPECT_EQ(chosen.has_value(), c.chosen.has_value()) << c.typed;
        // Both sides are checked before dereferencing; a mismatch has already been reported by the
        // expectation above.
        if (chosen && c.chosen) {
            EXPECT_EQ(*chosen, std::vector<fs::path>{*c.chosen}) << c.typed;
        }
        EXPECT_EQ(dialog.folder, c.folder) << c.typed;
        EXPECT_EQ(dialog.path_note, c.note) << c.typed;
    }
}

// A typed path naming a file that exists is not saved over at once: the
// dialog keeps it to ask first.
TEST(ModalDialogs, ATypedSaveOntoAnExistingFileWaitsForTheQuestion) {
    const testing::TempDir own;
    const fs::path& dir = own.path();
    fs::create_directories(dir);
    std::ofstream(dir / "drive.asc") << "x";
    // The link's target does not exist, so a check that follows links would call the name free.
    // The link itself is still there to be overwritten, so it must raise the question too.
    fs::create_symlink(dir / "nowhere", dir / "dangling.asc");
    for (const char* name : {"drive.asc", "dangling.asc"}) {
        ModalDialogs::FileDialog dialog;
        dialog.request.mode = FileDialogMode::SaveFile;
        dialog.folder = dir;
        dialog.path_field = (dir / name).string();
        EXPECT_FALSE(enter_typed_path(dialog).has_value()) << name;
        EXPECT_EQ(dialog.replace_pending, std::optional<fs::path>(dir / name)) << name;
    }
}

// A folder of that name (a Narvo log, a link to a folder) cannot be replaced:
// nobody is asked whether to replace it, and the save names it to be refused.
TEST(ModalDialogs, ASaveOntoAnExistingFolderAsksNothing) {
    const testing::TempDir own;
    const fs::path& dir = own.path();
    fs::create_directories(dir / "drive.nrvlog");
    fs::create_directory_symlink(dir / "drive.nrvlog", dir / "linked.nrvlog");
    for (const char* name : {"drive.nrvlog", "linked.nrvlog"}) {
        ModalDialogs::FileDialog dialog;
        dialog.request.mode = FileDialogMode::SaveFile;
        dialog.folder = dir;
        // The target comes back at once as the answer, for a real folder and for a link to one
        // alike, unlike an existing file, which is held in replace_pending.
        EXPECT_EQ(choose_save_target(dialog, dir / name), std::optional(std::vector<fs::path>{dir / name})) << name;
        EXPECT_FALSE(dialog.replace_pending.has_value()) << name;
    }
}

// Each dialog title starts where its last answer was chosen from; a cancelled
// dialog changes nothing and other titles keep their own folders.
TEST(ModalDialogs, EachDialogStartsInTheFolderLastUsedForItsTitle) {
    AnalyzerApp app;
    // Returns the folder the new dialog starts in by reading the front of the queue, so the
    // previous dialog must be answered and delivered before the next call.
    const auto ask = [&](const std::string& title, const fs::path& start) {
        app.dialogs.file_dialog({FileDialogMode::OpenFile, title, start, "", {}}, [](AnalyzerApp&, std::vector<fs::path>) {});
        return std::get<ModalDialogs::FileDialog>(*app.dialogs.front()).folder;
    };
    EXPECT_EQ(ask("Load DBC", "/start"), fs::path("/start"));
    // Stands in for the user browsing to another folder. It agrees with the parent of the path
    // answered next, so both point to /dbcs.
    std::get<ModalDialogs::FileDialog>(*app.dialogs.front()).folder = "/dbcs";
    ASSERT_TRUE(app.dialogs.answer_files({"/dbcs/car.dbc"}));
    app.dialogs.deliver(app);

    EXPECT_EQ(ask("Add Log Files", "/start"), fs::path("/start"));
    std::get<ModalDialogs::FileDialog>(*app.dialogs.front()).folder = "/elsewhere";
    ASSERT_TRUE(app.dialogs.answer_files({}));
    app.dialogs.deliver(app);

    // The remembered /dbcs wins over the start folder passed in, which serves as the fallback for
    // a title with no remembered folder.
    EXPECT_EQ(ask("Load DBC", "/start"), fs::path("/dbcs"));
    ASSERT_TRUE(app.dialogs.answer_files({}));
    app.dialogs.deliver(app);
    // The dialog had been moved to /elsewhere before it was cancelled, and that move must not be
    // remembered.
    EXPECT_EQ(ask("Add Log Files", "/start"), fs::path("/start"));
}

}  // namespace
}  // namespace narvo

namespace narvo {
namespace {

// A folder counts as a file when its extension is in the filter and the mode opens files. Thus
// drive.NRVLOG matches "nrvlog" despite its case, but is an ordinary folder when picking folders
// or when there is no filter to name it.
TEST(ModalDialogs, FoldersNamedByTheFilterAreChosenAsFilesWhenOpeningFiles) {
    const FileFilter logs{"CAN log", {"asc", "blf", "trc", "nrvlog"}};
    const FolderEntry session{"drive.NRVLOG", true};
    const FolderEntry folder{"logs", true};
    const FolderEntry file{"a.blf", false};
    EXPECT_TRUE(entry_chosen_as_file(session, &logs, FileDialogMode::OpenFiles));
    EXPECT_TRUE(entry_chosen_as_file(session, &logs, FileDialogMode::OpenFile));
    EXPECT_FALSE(entry_chosen_as_file(session, &logs, FileDialogMode::PickFolder));
    EXPECT_FALSE(entry_chosen_as_file(session, nullptr, FileDialogMode::OpenFiles));
    EXPECT_FALSE(entry_chosen_as_file(folder, &logs, FileDialogMode::OpenFiles));
    EXPECT_TRUE(entry_chosen_as_file(file, &logs, FileDialogMode::OpenFiles));
}

}  // namespace
}  // namespace narvo
