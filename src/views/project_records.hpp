#pragma once

// The project records of the tabs this build draws (Log Monitor, Signal Tree,
// Signal Graph, Transmit), taken together: the reader of their kept keys that
// the project's readers need, and the load and save rules of every tab.

#include "json/record.hpp"
#include "project/config.hpp"

namespace narvo {

// Reads a kept key as the tab that owns it reads it (its messages as that
// route gives them) and gives back the key's stored form. Pass it to
// ProjectConfig::from_json_text or from_json_value.
const json::KeptReader& tab_key_reader();

// Every tab's load rules, on the records the project holds.
void apply_tab_load_rules(ProjectConfig& project);
// Every tab's save rules, on the records the project holds.
void apply_tab_save_rules(ProjectConfig& project);
// Stores every tab's default record: what a project written without the
// window holds of the tabs.
void store_default_tab_records(ProjectConfig& project);

}  // namespace narvo
