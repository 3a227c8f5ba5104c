/*
 * Carries out the file commands of the DBC editor once a path is known. Each function looks the
 * bus up in the catalogue, hands the real work to the metadata or workbook code and turns the
 * outcome into a console line. The draft's status line is written only on success, so after a
 * failure the earlier status stays. Saving creates a missing metadata document first, while an
 * export returns silently unless both database and document exist.
 */
#include "ui/dbc_editor/files.hpp"

#include <fmt/format.h>

#include "base/quoted_name.hpp"
#include "dbc/workbook.hpp"
#include "ui/dbc_editor/actions.hpp"

namespace narvo {

std::pair<std::filesystem::path, std::string> dbc_place(const BusCatalogue& buses, BusNumber bus) {
    const DbcDatabase* database = buses.database(bus);
    if (!database || database->path.empty()) return {};
    // A DBC at /cars/body.dbc gives "/cars" and "body".
    return {database->path.parent_path(), database->path.stem().string()};
}

bool metadata_ready(const DbcEditorContext& context, BusNumber bus, std::string_view warning) {
    if (create_nrvdbc_document(bus, context.buses)) return true;
    context.console.push(ConsoleLevel::Warning, warning);
    return false;
}

void save_metadata_to(const DbcEditorContext& context, BusNumber bus, const std::filesystem::path& path) {
    if (!create_nrvdbc_document(bus, context.buses)) return;
    // The document can be dereferenced here because create_nrvdbc_document has just answered true.
    const auto saved = save_metadata_file(*context.buses.document(bus), path);
    if (!saved) {
        context.console.push(ConsoleLevel::Error, fmt::format("Failed to save NRVDBC: {}", saved.error()));
        return;
    }
    context.console.push(ConsoleLevel::Normal, fmt::format("NRVDBC saved to {}", quoted_name(saved->string())));
    context.editor.draft.status = fmt::format("Saved {}", quoted_name(saved->string()));
}

void export_workbook_to(const DbcEditorContext& context, BusNumber bus, std::filesystem::path path) {
    const DbcDatabase* database = context.buses.database(bus);
    const NrvDbcDocument* document = context.buses.document(bus);
    if (!database || !document) return;
    // The suffix is appended, not swapped: "body.v2" becomes "body.v2.xlsx".
    if (!path.string().ends_with(".xlsx")) path += ".xlsx";
    if (auto exported = export_dbc_xlsx(path, *database, *document); !exported) {
        context.console.push(ConsoleLevel::Error, fmt::format("DBC Excel export failed: {}", exported.error()));
        return;
    }
    context.console.push(ConsoleLevel::Normal, fmt::format("DBC Excel exported to {}", quoted_name(path.string())));
    context.editor.draft.status = fmt::format("Exported {}", quoted_name(path.string()));
}

void load_metadata_from(const DbcEditorContext& context, BusNumber bus, const std::string& path) {
    // The loader reports through this callback, so only the status line is left to set here.
    const auto console = [&context](ConsoleLevel level, const std::string& text) { context.console.push(level, text); };
    if (load_nrvdbc_sidecar(path, bus, context.buses, console)) context.editor.draft.status = fmt::format("Loaded {}", quoted_name(path));
}

}  // namespace narvo
