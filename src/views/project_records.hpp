#pragma once

// Every tab's project part taken together, walking the list of tab kinds
// (views/tab_kinds.hpp): the reader of the tabs' kept keys that the
// project's readers need, the checks of a loaded project, the load and save
// rules, the window's states collected into a project and applied from one,
// the default records a project written without the window holds, and the
// change fingerprint with each tab's fingerprint rules.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/console_sink.hpp"
#include "json/record.hpp"
#include "project/config.hpp"
#include "views/tab_kinds.hpp"

namespace narvo {

// Reads a kept key as the tab that owns it reads it (its messages as that
// route gives them) and gives back the key's stored form; names the tabs' keys
// in the order a project written as an array holds them. Pass it to
// ProjectConfig::from_json_text or from_json_value.
const json::KeptOwners& tab_key_reader();

// Reads the tabs' keys that a tab reads as written, in the document
// json::parse gave; the first error refuses the file.
std::optional<json::Error> check_written_tab_keys(const json::Value& document);
// The first reason the window cannot take a tab's record of the project read
// from `document`, tab by tab in the list's order.
std::optional<json::Error> refused_tab_record(const ProjectConfig& project, const json::Value& document);

// Every tab's load rules, on the records the project holds; the lines say
// what they corrected.
std::vector<std::string> apply_tab_load_rules(ProjectConfig& project, const std::filesystem::path& project_path);
// Every tab's save rules.
std::vector<std::string> apply_tab_save_rules(ProjectConfig& project, const std::filesystem::path& project_path);

// Every tab's state stored in its keys.
void collect_tab_records(const TabStates& states, ProjectConfig& project);
// Every tab's state replaced with the record the project holds (after the load rules).
void apply_tab_records(const ProjectConfig& project, TabStates& states, const ConsoleSink& console);

// Stores every tab's default record: what a project written without the window holds of the tabs.
void store_default_tab_records(ProjectConfig& project);

// The change fingerprint of the project (project/fingerprint.hpp) once each
// tab's fingerprint rules have left out what the unsaved-changes test does not count.
std::uint64_t tab_project_fingerprint(ProjectConfig project);

}  // namespace narvo
