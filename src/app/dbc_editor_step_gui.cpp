#include "app/dbc_editor_step.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>

#include "app/analyzer_app.hpp"
#include "app/console.hpp"
#include "dbc/workbook.hpp"
#include "ui/dbc_editor/actions.hpp"

namespace narvo {
namespace {

// The folder and stem of the bus's DBC file, when it has one.
std::pair<std::filesystem::path, std::string> dbc_place(const AnalyzerApp& app, BusNumber bus) {
    const DbcDatabase* database = app.buses.database(bus);
    if (!database || database->path.empty()) return {};
    return {database->path.parent_path(), database->path.stem().string()};
}

// A save dialog starting in `folder` with `file_name` proposed.
FileDialogRequest save_request(std::string title, std::filesystem::path folder, std::string file_name, FileFilter filter) {
    FileDialogRequest request;
    request.mode = FileDialogMode::SaveFile;
    request.title = std::move(title);
    request.start_folder = std::move(folder);
    request.file_name = std::move(file_name);
    request.filters = {std::move(filter)};
    return request;
}

void save_metadata(AnalyzerApp& app, BusNumber bus) {
    if (!create_nrvdbc_document(bus, app.buses)) {
        push_console_line(app, ConsoleLevel::Warning, "Select a DBC before saving NRVDBC.");
        return;
    }
    const auto [folder, stem] = dbc_place(app, bus);
    FileDialogRequest request = save_request("Save NRVDBC", folder, stem.empty() ? "metadata.nrvdbc" : stem + ".nrvdbc",
                                             FileFilter{"Narvo DBC Metadata", {"nrvdbc"}});
    app.dialogs.file_dialog(std::move(request), [bus](AnalyzerApp& target, std::vector<std::filesystem::path> paths) {
        if (paths.empty() || !create_nrvdbc_document(bus, target.buses)) return;
        const auto saved = save_metadata_file(*target.buses.document(bus), paths.front());
        if (!saved) {
            push_console_line(target, ConsoleLevel::Error, fmt::format("Failed to save NRVDBC: {}", saved.error()));
            return;
        }
        push_console_line(target, ConsoleLevel::Normal, fmt::format("NRVDBC saved to {}", saved->string()));
        target.dbc_editor.draft.status = fmt::format("Saved {}", saved->string());
    });
}

void export_workbook(AnalyzerApp& app, BusNumber bus) {
    if (!create_nrvdbc_document(bus, app.buses)) {
        push_console_line(app, ConsoleLevel::Warning, "Select a DBC before exporting NRVDBC Excel.");
        return;
    }
    const auto [folder, stem] = dbc_place(app, bus);
    FileDialogRequest request = save_request("Export Excel", folder, stem.empty() ? "dbc_export.xlsx" : stem + "_dbc_export.xlsx",
                                             FileFilter{"Excel Workbook", {"xlsx"}});
    app.dialogs.file_dialog(std::move(request), [bus](AnalyzerApp& target, std::vector<std::filesystem::path> paths) {
        const DbcDatabase* database = target.buses.database(bus);
        const NrvDbcDocument* document = target.buses.document(bus);
        if (paths.empty() || !database || !document) return;
        std::filesystem::path path = paths.front();
        if (!path.string().ends_with(".xlsx")) path += ".xlsx";
        if (auto exported = export_dbc_xlsx(path, *database, *document); !exported) {
            push_console_line(target, ConsoleLevel::Error, fmt::format("DBC Excel export failed: {}", exported.error()));
            return;
        }
        push_console_line(target, ConsoleLevel::Normal, fmt::format("DBC Excel exported to {}", path.string()));
        target.dbc_editor.draft.status = fmt::format("Exported {}", path.string());
    });
}

void carry_out(AnalyzerApp& app, const DbcEditorRequests& requests) {
    DbcEditorDraft& draft = app.dbc_editor.draft;
    if (requests.save_as && draft.selected_bus) {
        FileDialogRequest request;
        request.mode = FileDialogMode::SaveFile;
        request.title = "Save As";
        request.filters = {FileFilter{"CAN Database", {"dbc"}}};
        app.dialogs.file_dialog(std::move(request), [](AnalyzerApp& target, std::vector<std::filesystem::path> paths) {
            if (!paths.empty()) (void)save_draft_as(target.dbc_editor.draft, target.buses, paths.front());
        });
    }
    if (!requests.metadata || !draft.selected_bus) return;
    const BusNumber bus = *draft.selected_bus;
    switch (*requests.metadata) {
        case DbcMetadataRequest::Create:
            if (create_nrvdbc_document(bus, app.buses)) {
                draft.status = fmt::format("NRVDBC created for Bus {}", bus);
            }
            break;
        case DbcMetadataRequest::Load: {
            FileDialogRequest request;
            request.mode = FileDialogMode::OpenFile;
            request.title = "Load NRVDBC";
            request.filters = {FileFilter{"Narvo DBC Metadata", {"nrvdbc"}}};
            app.dialogs.file_dialog(std::move(request), [bus](AnalyzerApp& target, std::vector<std::filesystem::path> paths) {
                if (paths.empty()) return;
                const std::string path = paths.front().string();
                const auto console = [&target](ConsoleLevel level, const std::string& text) { push_console_line(target, level, text); };
                if (load_nrvdbc_sidecar(path, bus, target.buses, console)) {
                    target.dbc_editor.draft.status = fmt::format("Loaded {}", path);
                }
            });
            break;
        }
        case DbcMetadataRequest::Save: save_metadata(app, bus); break;
        case DbcMetadataRequest::Export: export_workbook(app, bus); break;
    }
}

}  // namespace

void dbc_editor_step(AnalyzerApp& app) {
    if (!app.dbc_editor.open) return;
    const ImVec2 screen = ImGui::GetMainViewport()->Size;
    const ImVec2 largest(0.8f * screen.x, 0.8f * screen.y);
    ImGui::SetNextWindowSize(ImVec2(std::min(980.0f, largest.x), std::min(780.0f, largest.y)), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints(ImVec2(std::min(760.0f, largest.x), std::min(560.0f, largest.y)), largest);
    bool open = true;
    DbcEditorRequests requests;
    if (ImGui::Begin("DBC Editor", &open, ImGuiWindowFlags_NoCollapse)) {
        show_dbc_editor_window({app.dbc_editor.draft, app.buses},
                               std::max(0.0f, largest.y - 52), requests);
    }
    ImGui::End();
    app.dbc_editor.open = open;
    carry_out(app, requests);
}

}  // namespace narvo
