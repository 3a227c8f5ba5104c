// The one list of tab kinds: every kind once, in the order of its stored
// code, and the eight kinds the project stores each with its project part,
// which owns its own keys and no other part's.

#include "views/tab_kinds.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "views/project_records.hpp"

namespace narvo {
namespace {

// The keys a part names.
std::set<std::string> keys_of(const TabProjectPart& part) {
    std::set<std::string> keys;
    for (const std::string_view key : part.keys) keys.emplace(key);
    return keys;
}

TEST(TabKinds, EveryKindOnceAndEightWithTheirProjectPart) {
    std::vector<TabKind> with_part;
    std::set<std::string_view> names;
    for (std::size_t code = 0; code < tab_kinds().size(); ++code) {
        const TabKindInfo& info = tab_kinds()[code];
        EXPECT_EQ(static_cast<std::size_t>(info.kind), code);
        EXPECT_EQ(&tab_kind_info(info.kind), &info);
        EXPECT_TRUE(names.insert(tab_kind_name(info.kind)).second) << tab_kind_name(info.kind);
        if (info.project) with_part.push_back(info.kind);
    }
    EXPECT_EQ(tab_kinds().size(), 10u);
    EXPECT_EQ(with_part, (std::vector<TabKind>{TabKind::LogMonitor, TabKind::Transmit, TabKind::LogStream, TabKind::Script,
                                               TabKind::AppBuilder, TabKind::SignalTree, TabKind::SignalGraph,
                                               TabKind::Calibration}));
    // The stored names stay what layouts and projects hold.
    EXPECT_EQ(tab_kind_name(TabKind::LogMonitor), "LogView");
    EXPECT_EQ(tab_kind_name(TabKind::LogStream), "Playback");
    EXPECT_EQ(tab_kind_name(TabKind::SignalTree), "SignalView");
}

TEST(TabKinds, EveryKeptKeyBelongsToOnePart) {
    std::map<std::string, std::vector<TabKind>> owners;
    for (const TabKindInfo& info : tab_kinds()) {
        if (!info.project) continue;
        const std::set<std::string> keys = keys_of(*info.project);
        EXPECT_FALSE(keys.empty()) << tab_kind_name(info.kind);
        for (const std::string& key : keys) owners[key].push_back(info.kind);
    }
    // The part reads its key; no other part does.
    for (const auto& [key, kinds] : owners) {
        EXPECT_EQ(kinds.size(), 1u) << key;
        std::size_t readers = 0;
        for (const TabKindInfo& info : tab_kinds()) {
            if (info.project && info.project->read_key(key, json::Value(), json::ReadContext{true})) ++readers;
        }
        EXPECT_EQ(readers, 1u) << key;
    }
    // Every key a default project stores has its part.
    ProjectConfig project;
    store_default_tab_records(project);
    for (const auto& [key, kept] : kept_keys(project)) EXPECT_TRUE(owners.contains(std::string(key))) << key << " has no part";
    EXPECT_EQ(owners.size(), 34u);
}

}  // namespace
}  // namespace narvo
