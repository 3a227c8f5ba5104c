#pragma once

// The one list of tab kinds: a tab's registration beside its names (its
// stored name, its title's icon and name and the name messages use, in
// views/tab.cpp). Each kind has its place in the View menu. Each of the
// eight tabs the project file stores has its project part: the record of
// its keys (a json::Record whose fields are named as the keys,
// views/<tab>/project_record.hpp) and what a load, a save and the
// unsaved-changes test do with it. A tab whose first drawing fills in state
// of its own has the hook that does the same before an unsaved-changes
// baseline is taken. The project code walks this list and knows no tab by
// name; the View menu walks it in menu order; the window's tab viewer draws
// each kind's body.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/console_sink.hpp"
#include "json/record.hpp"
#include "project/config.hpp"
#include "views/tab.hpp"

namespace narvo {

// The window's states of the tabs (views/tab_states.hpp).
struct TabStates;

// A tab's project part, on the project record (every hook is set).
struct TabProjectPart {
    // Reads a key of the tab as the tab reads it, on the route `ctx` names,
    // and gives back its stored form (empty for a null the tab leaves out of
    // the file); nullopt for a key of another tab. The project keeps a key
    // only when a part reads it.
    std::optional<json::Result<json::Kept>> (*read_key)(std::string_view key, const json::Value& stored,
                                                        const json::ReadContext& ctx);
    // Reads the tab's keys as the parsed file holds them, repeated keys and
    // all; the error refuses the file (command line and window alike).
    std::optional<json::Error> (*check_written)(const json::Value& document);
    // Whether the window can take the record; the error refuses the load
    // before anything changes.
    std::optional<json::Error> (*check)(const ProjectConfig& project);
    // A load's rules on the record (older keys, stored paths resolved against
    // `project_path`), before the window takes it; what they correct is said in `warnings`.
    void (*load_rules)(ProjectConfig& project, const std::filesystem::path& project_path, std::vector<std::string>& warnings);
    // A save's rules (paths written relative to `project_path`, older keys).
    void (*save_rules)(ProjectConfig& project, const std::filesystem::path& project_path, std::vector<std::string>& warnings);
    // Leaves out what the unsaved-changes test does not count.
    void (*fingerprint_rules)(ProjectConfig& project);
    // Stores the tab's state in its keys (a null the tab leaves out of the file is not stored).
    void (*collect)(const TabStates& states, ProjectConfig& project);
    // Replaces the tab's state with the record's (after the load rules).
    void (*apply)(const ProjectConfig& project, TabStates& states, const ConsoleSink& console);
    // Stores the default record: what a project written without the window holds of the tab.
    void (*store_default)(ProjectConfig& project);
    // The keys the tab owns, each once: its record's fields.
    std::span<const std::string_view> keys;
    // Where the keys the array form had stand in a project written as an array of values.
    std::span<const ArrayPosition> array_positions;
};

// A kind's View button: its place from the left (0 first) and whether a
// separator before it starts a group.
struct ViewMenuPlace {
    std::uint8_t position = 0;
    bool separator_before = false;
};

// What a tab's first drawing fills in on its own, done ahead of it: given
// the tabs' states and the instances of the kind that the workspaces hold.
using TabFirstDrawHook = void (*)(TabStates& states, std::span<const std::uint64_t> open_instances);

struct TabKindInfo {
    TabKind kind;
    ViewMenuPlace menu;
    const TabProjectPart* project;  // null for a kind the project does not store
    TabFirstDrawHook first_draw;    // null for a kind whose first drawing adds nothing
};

// Every kind, in the order of their stored codes.
std::span<const TabKindInfo> tab_kinds();
const TabKindInfo& tab_kind_info(TabKind kind);

}  // namespace narvo
