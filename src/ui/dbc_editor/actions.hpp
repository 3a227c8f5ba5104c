#pragma once

// What the DBC editor's buttons do to the draft and the bus catalogue's DBCs
// and metadata documents. Each returns true when it replaced the bus's
// database, so the window empties what it decoded with the old one.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "dbc/bus_loading.hpp"
#include "ui/dbc_editor/draft.hpp"

namespace narvo {

// Apply: writes the draft's text, parses it and puts the result in place of the
// bus's database. A refusal or parse error is "Apply failed: {}" in the status.
bool apply_draft(DbcEditorDraft& draft, BusCatalogue& buses);

// The file name Save As writes: the chosen one, with ".dbc" appended unless it
// already ends with that extension in any letter case (car.DBC stays car.DBC).
std::filesystem::path dbc_save_path(const std::filesystem::path& chosen);

// Save As: the text is written and parsed first; only a text that loads is
// written, through a ".tmp" sibling renamed over the target. Failures are
// "Save failed: {}" and leave the file, the database and the draft as they were.
bool save_draft_as(DbcEditorDraft& draft, BusCatalogue& buses, const std::filesystem::path& chosen);

// A click on a DBC row: loads that bus's DBC into the draft, or asks first
// when the draft holds unapplied edits.
void choose_dbc_row(DbcEditorDraft& draft, const DbcDatabaseMap& databases, BusNumber bus);

// Add of the New DBC form: creates an empty DBC on the form's bus, or asks
// first when that bus already has a DBC.
bool request_new_dbc(DbcEditorDraft& draft, BusCatalogue& buses);

// The answer to the open question: yes discards the edits (and loads the
// clicked DBC) or replaces the bus's DBC; no keeps everything.
bool answer_editor_question(DbcEditorDraft& draft, BusCatalogue& buses, bool yes);

// Metadata follows its message or signal when a committed edit renames it:
// the entries under the old key move to the new one unless it is taken.
void move_message_metadata(NrvDbcDocument& document, std::uint32_t old_id, std::uint32_t new_id);
void move_signal_metadata(NrvDbcDocument& document, std::uint32_t message_id, std::string_view old_name,
                          std::string_view new_name);

// A committed category: stored trimmed in the message's entry (created then)
// and listed in the document's categories when it is new.
void commit_message_category(NrvDbcDocument& document, const std::string& message_key, std::string_view typed);

// Save NRVDBC: a copy without its file path and with tidied categories, written
// through a ".tmp" sibling; the path gets ".nrvdbc" unless it ends with it.
std::expected<std::filesystem::path, std::string> save_metadata_file(NrvDbcDocument& document,
                                                                     const std::filesystem::path& chosen);

// A selected signal: (bus, message identifier, signal name).
using SignalSelection = std::tuple<BusNumber, std::uint32_t, std::string>;

// Drops the entries of the bus whose signal its new database no longer has.
void prune_signal_selection(std::vector<SignalSelection>& selection, BusNumber bus, const DbcDatabaseMap& databases);

}  // namespace narvo
