/*
 * Queues message boxes and file dialogs and keeps giving an answer apart from acting on it.
 * Posting a request appends it, the two answer methods only record a result in the front entry,
 * and deliver later takes answered entries off the queue and runs their handlers. The free
 * functions hold the rules of the file browser: what a typed path means, when a save must ask
 * first, and what a folder listing contains. They change the dialog's state or read the file
 * system and draw nothing.
 */
#include "app/dialogs/modal.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/quoted_name.hpp"

namespace narvo {

// The list also decides what Escape means in draw_message: Cancel if it is present, Ok if the list
// has one entry, otherwise No. A new set of several buttons without Cancel therefore has to
// contain No.
std::vector<DialogAnswer> dialog_buttons(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::Ok: return {DialogAnswer::Ok};
        case MessageButtons::OkCancel: return {DialogAnswer::Ok, DialogAnswer::Cancel};
        case MessageButtons::YesNo: return {DialogAnswer::Yes, DialogAnswer::No};
        case MessageButtons::YesNoCancel: return {DialogAnswer::Yes, DialogAnswer::No, DialogAnswer::Cancel};
        case MessageButtons::SaveSaveAsExitCancel:
            return {DialogAnswer::Save, DialogAnswer::SaveAs, DialogAnswer::Exit, DialogAnswer::Cancel};
        case MessageButtons::CreateNewProjectCancel: return {DialogAnswer::CreateNewProject, DialogAnswer::Cancel};
        case MessageButtons::AllowCancel: return {DialogAnswer::Allow, DialogAnswer::Cancel};
    }
    // Reached only by a value outside the enumerators, so that a box still has a button to close
    // it.
    return {DialogAnswer::Ok};
}

const char* dialog_answer_label(DialogAnswer answer) {
    switch (answer) {
        case DialogAnswer::Ok: return "OK";
        case DialogAnswer::Cancel: return "Cancel";
        case DialogAnswer::Yes: return "Yes";
        case DialogAnswer::No: return "No";
        case DialogAnswer::Save: return "Save";
        case DialogAnswer::SaveAs: return "Save As";
        case DialogAnswer::Exit: return "Exit";
        case DialogAnswer::CreateNewProject: return "Create New Project";
        case DialogAnswer::Allow: return "Allow";
    }
    return "OK";
}

void ModalDialogs::message_box(MessageBoxRequest request, AnswerHandler on_answer) {
    queue_.push_back(MessageDialog{std::move(request), std::move(on_answer), std::nullopt});
}

void ModalDialogs::file_dialog(FileDialogRequest request, PathsHandler on_answer) {
    FileDialog dialog{std::move(request), std::move(on_answer), std::nullopt, {}, {}, {}, {}, {}, 0, std::nullopt};
    std::error_code ec;
    // The title is the key, so two requests with the same title share one remembered folder.
    if (const auto last = last_folders_.find(dialog.request.title); last != last_folders_.end()) {
        dialog.folder = last->second;
    } else {
        // With the error code, a current folder that cannot be read gives an empty path instead of
        // an exception.
        dialog.folder = dialog.request.start_folder.empty() ? std::filesystem::current_path(ec) : dialog.request.start_folder;
    }
    dialog.path_field = dialog.folder.string();
    dialog.name_field = dialog.request.file_name;
    queue_.push_back(std::move(dialog));
}

bool ModalDialogs::answer_message(DialogAnswer answer) {
    auto* dialog = queue_.empty() ? nullptr : std::get_if<MessageDialog>(&queue_.front());
    // The first answer stands until deliver removes the dialog; a second one is refused with
    // false.
    if (!dialog || dialog->answer) return false;
    dialog->answer = answer;
    return true;
}

bool ModalDialogs::answer_files(std::vector<std::filesystem::path> paths) {
    auto* dialog = queue_.empty() ? nullptr : std::get_if<FileDialog>(&queue_.front());
    if (!dialog || dialog->answer) return false;
    dialog->answer = std::move(paths);
    return true;
}

void ModalDialogs::deliver(AnalyzerApp& app) {
    const auto answered = [](const Dialog& d) {
        return std::visit([](const auto& dialog) { return dialog.answer.has_value(); }, d);
    };
    // A handler may post further dialogs; they queue behind the others.
    while (!queue_.empty() && answered(queue_.front())) {
        // The dialog is moved out and popped before its handler runs, so a handler that posts
        // another dialog cannot disturb the one in hand, and size() no longer counts it.
        Dialog dialog = std::move(queue_.front());
        queue_.pop_front();
        if (auto* m = std::get_if<MessageDialog>(&dialog)) {
            if (m->on_answer) m->on_answer(app, *m->answer);
        } else {
            auto& f = std::get<FileDialog>(dialog);
            // An empty answer is a cancel and leaves the remembered folder as it was. Both
            // emptiness checks come before the paths are moved into the handler.
            if (!f.answer->empty()) last_folders_[f.request.title] = f.folder;
            if (!f.answer->empty() && before_files_delivered) before_files_delivered();
            if (f.on_answer) f.on_answer(app, std::move(*f.answer));
        }
    }
}

namespace {

std::string lower_ascii(std::string s) {
    // Taking the character as unsigned keeps bytes above 127 from turning negative. Only A to Z
    // change, so 'P' (80) becomes 'p' (112) and UTF-8 sequences stay whole.
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return s;
}

bool passes(const std::filesystem::path& name, const FileFilter* filter) {
    if (!filter || filter->extensions.empty()) return true;
    std::string ext = name.extension().string();
    if (ext.empty()) return false;
    // Only the last extension counts, without its dot: "run.NRVFG" gives "nrvfg" and "a.tar.gz"
    // gives "gz". The filter's own entries are not lowered here, so they must already be lower
    // case.
    ext = lower_ascii(ext.substr(1));
    return std::ranges::find(filter->extensions, ext) != filter->extensions.end();
}

}  // namespace

bool entry_chosen_as_file(const FolderEntry& entry, const FileFilter* filter, FileDialogMode mode) {
    if (!entry.is_folder) return true;
    const bool opens_files = mode == FileDialogMode::OpenFile || mode == FileDialogMode::OpenFiles;
    // The filter is tested here as well because passes() accepts any name when the filter is null
    // or empty, which would turn every folder into a choosable file.
    return opens_files && filter != nullptr && !filter->extensions.empty() && passes(entry.name, filter);
}

std::optional<std::vector<std::filesystem::path>> enter_typed_path(ModalDialogs::FileDialog& dialog) {
    namespace fs = std::filesystem;
    const fs::path typed(dialog.path_field);
    std::error_code ec;
    dialog.path_note.clear();
    // Folders are handled first and in every mode, so typing one only browses to it, even in a
    // dialog that picks folders.
    if (fs::is_directory(typed, ec)) {
        dialog.folder = typed;
        dialog.selected.clear();
        return std::nullopt;
    }
    const FileDialogMode mode = dialog.request.mode;
    const bool is_file = fs::is_regular_file(typed, ec);
    // This comes before the plain file case so that a typed name in an existing folder, new or
    // not, goes through choose_save_target and its question about replacing.
    if (mode == FileDialogMode::SaveFile && typed.has_filename() && fs::is_directory(typed.parent_path(), ec)) {
        dialog.folder = typed.parent_path();
        dialog.name_field = typed.filename().string();
        return choose_save_target(dialog, typed);
    }
    if (is_file && mode != FileDialogMode::PickFolder) {
        dialog.folder = typed.parent_path();
        // The selection holds bare names, which the browser joins to the folder again, so folder
        // and selection are set together.
        dialog.selected = {typed.filename().string()};
        return std::vector<fs::path>{typed};
    }
    // A regular file gets this far only in a dialog that picks folders; the other modes have
    // returned by now.
    dialog.path_note = is_file ? fmt::format("{} is a file, not a folder", quoted_name(typed.string()))
                               : fmt::format("No such file or folder: {}", quoted_name(typed.string()));
    return std::nullopt;
}

std::optional<std::vector<std::filesystem::path>> choose_save_target(ModalDialogs::FileDialog& dialog,
                                                                     const std::filesystem::path& target) {
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // existing and is asked about. is_directory follows links, so a link to a folder is treated as
    // a folder.
    std::error_code ec;
    // A folder is never replaced: the save names it and is refused with its reason, unasked.
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec)) && !std::filesystem::is_directory(target, ec)) {
        dialog.replace_pending = target;
        return std::nullopt;
    }
    return std::vector<std::filesystem::path>{target};
}

std::variant<std::vector<FolderEntry>, std::string> list_folder_for_dialog(const std::filesystem::path& folder,
                                                                           const FileFilter* filter, bool folders_only) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied, ec);
    if (ec) return fmt::format("Cannot list {}: {}", quoted_name(folder.string()), ec.message());
    std::vector<FolderEntry> folders;
    std::vector<FolderEntry> files;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        // A separate error code per entry: one whose type cannot be read is treated as a file and
        // does not end the listing.
        std::error_code type_ec;
        if (entry.is_directory(type_ec)) {
            folders.push_back({name, true});
        } else if (!folders_only && passes(entry.path().filename(), filter)) {
            files.push_back({name, false});
        }
    }
    // Names compare byte by byte, so "Zeta" sorts before "alpha".
    std::ranges::sort(folders, {}, &FolderEntry::name);
    std::ranges::sort(files, {}, &FolderEntry::name);
    folders.insert(folders.end(), files.begin(), files.end());
    return folders;
}

}  // namespace narvo
