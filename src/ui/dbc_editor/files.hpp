#pragma once

// The DBC editor's file work once the user has chosen a file: the metadata
// document saved or loaded, the workbook exported, each reported on the
// console and in the editor's status line.

#include <filesystem>
#include <string>
#include <utility>

#include "base/console_sink.hpp"
#include "dbc/bus_catalogue.hpp"
#include "ui/dbc_editor/window.hpp"

namespace narvo {

struct DbcEditorContext {
    DbcEditorState& editor;
    BusCatalogue& buses;
    ConsoleSink console;
};

// The folder and stem of the bus's DBC file, when it has one.
std::pair<std::filesystem::path, std::string> dbc_place(const BusCatalogue& buses, BusNumber bus);

// Makes sure the bus has a metadata document; without a DBC, the console
// warns with `warning` and the answer is false.
bool metadata_ready(const DbcEditorContext& context, BusNumber bus, std::string_view warning);

void save_metadata_to(const DbcEditorContext& context, BusNumber bus, const std::filesystem::path& path);
void export_workbook_to(const DbcEditorContext& context, BusNumber bus, std::filesystem::path path);
void load_metadata_from(const DbcEditorContext& context, BusNumber bus, const std::string& path);

}  // namespace narvo
