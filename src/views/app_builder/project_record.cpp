/*
 * Copies the window's document into a project record, replaces non-finite numbers in a record, and
 * hands a record's contents back to the window.
 */
#include "views/app_builder/project_record.hpp"

#include <cmath>

#include "app_builder/finite_fields.hpp"
#include "app_builder/window_link.hpp"

namespace narvo {

void apply_save_rules(AppBuilderProjectRecord& record, std::vector<std::string>& warnings) {
    if (!record.gui_app) return;
    // Works on the record's own copy, so the window's document keeps the numbers it had.
    for (std::string& line : replace_non_finite_gui_fields(*record.gui_app)) warnings.push_back(std::move(line));
}

void collect_app_builder_record(const GuiAppWorkspaceState& document, AppBuilderProjectRecord& record) {
    record.gui_app = document;
    if (std::isfinite(document.inspector_width)) record.gui_app_inspector_width = document.inspector_width;
}

void apply_app_builder_record(AppBuilderProjectRecord record, GuiAppWorkspaceState& document) {
    install_project_gui_app(document, std::move(record.gui_app), record.gui_app_inspector_width);
}

}  // namespace narvo
