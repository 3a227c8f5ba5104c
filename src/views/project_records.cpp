/*
 * Runs one operation across the project parts of all tab kinds, so that the rest of the program
 * can treat the tabs' records as one. The functions below share for_each_part or its loop, which
 * skips a kind without a project part and fixes the order in which tabs act. Checks keep the first
 * error, while the load and save rules let the parts add to one shared list of warnings.
 */
#include "views/project_records.hpp"

#include "project/fingerprint.hpp"

#include <vector>

namespace narvo {

namespace {

// Calls `each` with the project part of every kind that has one, in the list's order.
template <typename Each>
void for_each_part(Each&& each) {
    for (const TabKindInfo& kind : tab_kinds()) {
        if (kind.project) each(*kind.project);
    }
}

// The outer optional says whether a tab owns the key, the inner Result what that tab made of it. A
// Result holding an error therefore ends the search too, and nullopt means that no tab claimed the
// key.
std::optional<json::Result<json::Kept>> read_tab_key(std::string_view key, const json::Value& stored,
                                                     const json::ReadContext& ctx) {
    for (const TabKindInfo& kind : tab_kinds()) {
        if (!kind.project) continue;
        if (auto read = kind.project->read_key(key, stored, ctx)) return read;
    }
    return std::nullopt;
}

// The keys of a project written as an array of values, by position.
std::vector<std::string> project_array_order() {
    std::vector<ArrayPosition> tab_positions;
    for_each_part([&](const TabProjectPart& part) { tab_positions.insert(tab_positions.end(), part.array_positions.begin(), part.array_positions.end()); });
    return project_config_array_order(tab_positions);
}

}  // namespace

const json::KeptOwners& tab_key_reader() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and the array order is worked out once.
    static const json::KeptOwners owners{&read_tab_key, project_array_order()};
    return owners;
}

std::optional<json::Error> check_written_tab_keys(const json::Value& document) {
    std::optional<json::Error> error;
    for_each_part([&](const TabProjectPart& part) {
        // The walk cannot be cut short, so this guard skips the remaining parts once an error is
        // held; without it a later part would overwrite the first error.
        if (!error) error = part.check_written(document);
    });
    return error;
}

std::optional<json::Error> refused_tab_record(const ProjectConfig& project, const json::Value& document) {
    std::optional<json::Error> error;
    for_each_part([&](const TabProjectPart& part) {
        // Both checks of one tab run before the next tab's, so an earlier tab's written-key error
        // wins over a later tab's record error.
        if (!error) error = part.check(project);
        if (!error) error = part.check_written(document);
    });
    return error;
}

std::vector<std::string> apply_tab_load_rules(ProjectConfig& project, const std::filesystem::path& project_path) {
    std::vector<std::string> warnings;
    for_each_part([&](const TabProjectPart& part) { part.load_rules(project, project_path, warnings); });
    return warnings;
}

std::vector<std::string> apply_tab_save_rules(ProjectConfig& project, const std::filesystem::path& project_path) {
    std::vector<std::string> warnings;
    for_each_part([&](const TabProjectPart& part) { part.save_rules(project, project_path, warnings); });
    return warnings;
}

void collect_tab_records(const TabStates& states, ProjectConfig& project) {
    for_each_part([&](const TabProjectPart& part) { part.collect(states, project); });
}

void apply_tab_records(const ProjectConfig& project, TabStates& states, const ConsoleSink& console) {
    for_each_part([&](const TabProjectPart& part) { part.apply(project, states, console); });
}

void store_default_tab_records(ProjectConfig& project) {
    for_each_part([&](const TabProjectPart& part) { part.store_default(project); });
}

// Takes the project by value because the fingerprint rules change it; the caller's project keeps
// what they leave out.
std::uint64_t tab_project_fingerprint(ProjectConfig project) {
    for_each_part([&](const TabProjectPart& part) { part.fingerprint_rules(project); });
    return project_fingerprint(project);
}

}  // namespace narvo
