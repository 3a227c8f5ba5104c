#pragma once

// Message boxes and file dialogs, shared by every part of the window. Callers
// post a request with a handler; the window draws the oldest request as an
// in-app modal and, once answered, hands the answer to the handler on the
// window thread. Tests answer requests directly, without a window.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace narvo {

class AnalyzerApp;

enum class MessageIcon { Info, Warning, Error, Question };
enum class MessageButtons {
    Ok,
    OkCancel,
    YesNo,
    YesNoCancel,
    SaveSaveAsExitCancel,     // "Save Project Before Exit"
    CreateNewProjectCancel,   // "Create New Project"
    AllowCancel,
};
enum class DialogAnswer { Ok, Cancel, Yes, No, Save, SaveAs, Exit, CreateNewProject, Allow };

struct MessageBoxRequest {
    std::string title;
    std::string text;
    MessageIcon icon = MessageIcon::Info;
    MessageButtons buttons = MessageButtons::Ok;
};

struct FileFilter {
    std::string name;                     // e.g. "Narvo project"
    std::vector<std::string> extensions;  // lower case, without the dot, e.g. {"nrvfg"}
};

enum class FileDialogMode { OpenFile, OpenFiles, SaveFile, PickFolder };

struct FileDialogRequest {
    FileDialogMode mode = FileDialogMode::OpenFile;
    std::string title;
    std::filesystem::path start_folder;  // empty: the current folder
    std::string file_name;               // SaveFile: proposed name
    std::vector<FileFilter> filters;     // empty: every file
};

// The answer buttons of a message box, in display order.
std::vector<DialogAnswer> dialog_buttons(MessageButtons buttons);
// "OK", "Cancel", "Yes", "No", "Save", "Save As", "Exit", "Create New Project", "Allow".
const char* dialog_answer_label(DialogAnswer answer);

class ModalDialogs {
public:
    using AnswerHandler = std::function<void(AnalyzerApp&, DialogAnswer)>;
    // Chosen paths; empty when the dialog was cancelled.
    using PathsHandler = std::function<void(AnalyzerApp&, std::vector<std::filesystem::path>)>;

    struct MessageDialog {
        MessageBoxRequest request;
        AnswerHandler on_answer;
        std::optional<DialogAnswer> answer;
    };
    struct FileDialog {
        FileDialogRequest request;
        PathsHandler on_answer;
        std::optional<std::vector<std::filesystem::path>> answer;
        // Browser state, kept between frames.
        std::filesystem::path folder;
        std::string path_field;  // the path typed above the list
        std::string path_note;   // why a typed path was not taken
        std::string name_field;
        std::vector<std::string> selected;  // names in `folder`
        std::size_t filter_index = 0;
        // A save dialog's chosen file that exists already: the dialog asks
        // before replacing it.
        std::optional<std::filesystem::path> replace_pending;
    };
    using Dialog = std::variant<MessageDialog, FileDialog>;

    void message_box(MessageBoxRequest request, AnswerHandler on_answer = {});
    // The browser starts in the folder a dialog of the same title was last
    // answered from, else in the request's start folder, else the current one.
    void file_dialog(FileDialogRequest request, PathsHandler on_answer);

    bool empty() const { return queue_.empty(); }
    std::size_t size() const { return queue_.size(); }
    // The dialog shown now (the oldest unanswered one).
    Dialog* front() { return queue_.empty() ? nullptr : &queue_.front(); }

    // Answers the front dialog (a message box, resp. a file dialog); false
    // when the front dialog is of the other kind or there is none.
    bool answer_message(DialogAnswer answer);
    bool answer_files(std::vector<std::filesystem::path> paths);
    // Runs the handlers of answered dialogs at the front, oldest first, and
    // removes them. Called by the window after drawing.
    void deliver(AnalyzerApp& app);

    // Run before a file dialog's chosen paths are handed over (the window
    // waits there until the file types are registered).
    std::function<void()> before_files_delivered;

private:
    std::deque<Dialog> queue_;
    // The folder each dialog title was last answered from: where its next dialog starts.
    std::map<std::string, std::filesystem::path> last_folders_;
};

// Enter in the browser's path field: a folder is browsed; a file is chosen
// (an open dialog answers with it, a save dialog with the typed path when its
// folder exists, asking first when it exists); anything else stays in the
// dialog with a note saying why.
// Returns the chosen paths.
std::optional<std::vector<std::filesystem::path>> enter_typed_path(ModalDialogs::FileDialog& dialog);

// A save dialog's choice of `target`: chosen at once, unless a file or a link
// to one of that name exists; then the dialog keeps it in `replace_pending` to
// ask first, and nothing is chosen yet. A folder (a Narvo log) is never
// replaced, so nobody is asked: it is chosen, and the save refuses it.
std::optional<std::vector<std::filesystem::path>> choose_save_target(ModalDialogs::FileDialog& dialog,
                                                                     const std::filesystem::path& target);

// One row of the file browser.
struct FolderEntry {
    std::string name;
    bool is_folder = false;
    friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

// Whether an entry is chosen as a file is: a file, or in a file-opening
// dialog a folder whose extension the filter names (a ".nrvlog" session).
bool entry_chosen_as_file(const FolderEntry& entry, const FileFilter* filter, FileDialogMode mode);

// The folder's entries for the browser: folders first, then files that pass
// the filter (extension compared without case), each group sorted by name;
// hidden entries (leading ".") left out. Unreadable folders give an error text.
std::variant<std::vector<FolderEntry>, std::string> list_folder_for_dialog(const std::filesystem::path& folder,
                                                                           const FileFilter* filter, bool folders_only);

}  // namespace narvo
