/*
 * Runs the DBC editor window and then carries out the requests it returned. Requests that need a
 * file open a dialog and finish later in its callback, where an empty choice does nothing. The
 * metadata callbacks keep the bus that was selected when the dialog opened, but read everything
 * else from the record they are handed.
 */
#include "app/dbc_editor_step.hpp"

#include <fmt/format.h>

#include "app/analyzer_app.hpp"
#include "ui/dbc_editor/actions.hpp"
#include "ui/dbc_editor/files.hpp"
#include "ui/dbc_editor/step.hpp"

namespace narvo {
namespace {

DbcEditorContext editor_context(AnalyzerApp& app) { return DbcEditorContext{app.dbc_editor, app.buses, app.console_sink()}; }

// A save dialog starting in the folder of the bus's DBC with `file_name` proposed.
FileDialogRequest save_request(const BusCatalogue& buses, BusNumber bus, std::string title, std::string_view suffix,
                               std::string_view fallback, FileFilter filter) {
    const auto [folder, stem] = dbc_place(buses, bus);
    FileDialogRequest request;
    request.mode = FileDialogMode::SaveFile;
    request.title = std::move(title);
    request.start_folder = folder;
    // A DBC with the stem "engine" and the suffix "_dbc_export.xlsx" proposes
    // "engine_dbc_export.xlsx". Without a stem the suffix would stand alone, so the fallback name
    // is used.
    request.file_name = stem.empty() ? std::string(fallback) : stem + std::string(suffix);
    request.filters = {std::move(filter)};
    return request;
}

void carry_out(AnalyzerApp& app, const DbcEditorRequests& requests) {
    DbcEditorDraft& draft = app.dbc_editor.draft;
    if (requests.save_as && draft.selected_bus) {
        FileDialogRequest request;
        request.mode = FileDialogMode::SaveFile;
        request.title = "Save As";
        request.filters = {FileFilter{"CAN Database", {"dbc"}}};
        // Nothing is captured here: what gets saved is the draft as it stands when the file is
        // chosen.
        app.dialogs.file_dialog(std::move(request), [](AnalyzerApp& target, std::vector<std::filesystem::path> paths) {
            if (!paths.empty()) (void)save_draft_as(target.dbc_editor.draft, target.buses, paths.front());
        });
    }
    if (!requests.metadata || !draft.selected_bus) return;
    // Copied out of the draft, because the selection may change while a dialog is open.
    const BusNumber bus = *draft.selected_bus;
    const DbcEditorContext context = editor_context(app);
    switch (*requests.metadata) {
        case DbcMetadataRequest::Create:
            if (create_nrvdbc_document(bus, app.buses)) draft.status = fmt::format("NRVDBC created for Bus {}", bus);
            break;
        case DbcMetadataRequest::Load: {
            FileDialogRequest request;
            request.mode = FileDialogMode::OpenFile;
            request.title = "Load NRVDBC";
            request.filters = {FileFilter{"Narvo DBC Metadata", {"nrvdbc"}}};
            // The callback builds its own context, since the local one above is gone by the time a
            // file is chosen.
            app.dialogs.file_dialog(std::move(request), [bus](AnalyzerApp& target, std::vector<std::filesystem::path> paths) {
                if (!paths.empty()) load_metadata_from(editor_context(target), bus, paths.front().string());
            });
            break;
        }
        case DbcMetadataRequest::Save:
            // Checked before the dialog opens, so the user is not asked for a file name when there
            // is nothing ready to save. The export below does the same with its own message.
            if (!metadata_ready(context, bus, "Select a DBC before saving NRVDBC.")) break;
            app.dialogs.file_dialog(save_request(app.buses, bus, "Save NRVDBC", ".nrvdbc", "metadata.nrvdbc",
                                                 FileFilter{"Narvo DBC Metadata", {"nrvdbc"}}),
                                    [bus](AnalyzerApp& target, std::vector<std::filesystem::path> paths) {
                                        if (!paths.empty()) save_metadata_to(editor_context(target), bus, paths.front());
                                    });
            break;
        case DbcMetadataRequest::Export:
            if (!metadata_ready(context, bus, "Select a DBC before exporting NRVDBC Excel.")) break;
            app.dialogs.file_dialog(save_request(app.buses, bus, "Export Excel", "_dbc_export.xlsx", "dbc_export.xlsx",
                                                 FileFilter{"Excel Workbook", {"xlsx"}}),
                                    [bus](AnalyzerApp& target, std::vector<std::filesystem::path> paths) {
                                        if (!paths.empty()) export_workbook_to(editor_context(target), bus, paths.front());
                                    });
            break;
    }
}

}  // namespace

void dbc_editor_step(AnalyzerApp& app) {
    carry_out(app, dbc_editor_window_step(app.dbc_editor, app.buses));
}

}  // namespace narvo
