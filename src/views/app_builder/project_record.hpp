#pragma once

// The App Builder's project part: "gui_app", the one document every App
// Builder tab shows, and "gui_app_inspector_width", the inspector's width.

#include <optional>
#include <string>
#include <vector>

#include "app_builder/document_json.hpp"
#include "json/record.hpp"

namespace narvo {

struct AppBuilderProjectRecord {
    std::optional<GuiAppWorkspaceState> gui_app;
    std::optional<float> gui_app_inspector_width;
};

// Project save: a number that is not finite is replaced; one warning line each.
void apply_save_rules(AppBuilderProjectRecord& record, std::vector<std::string>& warnings);

// The window's document; its inspector width when that is a finite number
// (else the stored width stays).
void collect_app_builder_record(const GuiAppWorkspaceState& document, AppBuilderProjectRecord& record);
// The record's document (or the demo app) becomes the window's.
void apply_app_builder_record(AppBuilderProjectRecord record, GuiAppWorkspaceState& document);

}  // namespace narvo

namespace narvo::json {

template <>
struct Record<AppBuilderProjectRecord> {
    using R = AppBuilderProjectRecord;
    static constexpr std::string_view name = "AppBuilderProjectRecord";
    static constexpr auto fields = std::make_tuple(field("gui_app", &R::gui_app, kOptional),
                                                   field("gui_app_inspector_width", &R::gui_app_inspector_width, kOptional));
};

}  // namespace narvo::json
