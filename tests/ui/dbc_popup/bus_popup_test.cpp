#include <gtest/gtest.h>

#include "ui/dbc_popup/bus_popup.hpp"

namespace narvo {
namespace {

TEST(DbcBusPopup, ListsEachBusOnceAndBus1WhenEmpty) {
    EXPECT_EQ(dbc_popup_buses({}, {}, {}), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(dbc_popup_buses({3}, {1}, {3}), (std::vector<std::int32_t>{1, 3}));
}

TEST(DbcBusPopup, AliasesRenameInputsAndClearKeepsUsedBuses) {
    std::map<std::int32_t, std::string> aliases;
    std::vector<HardwareChannelConfig> inputs(2);
    inputs[0].logical_bus = 2;
    inputs[1].logical_bus = 3;
    set_bus_alias(aliases, inputs, 2, "  Engine ");
    EXPECT_EQ(aliases.at(2), "Engine");
    EXPECT_EQ(inputs[0].name, "Engine");
    set_bus_alias(aliases, inputs, 2, " ");
    EXPECT_FALSE(aliases.contains(2));
    EXPECT_EQ(inputs[0].name, "");

    std::set<std::int32_t> added = {2, 5};
    aliases = {{2, "x"}, {5, "y"}};
    forget_bus_unless_used(5, aliases, added, inputs);
    forget_bus_unless_used(2, aliases, added, inputs);
    EXPECT_EQ(added, (std::set<std::int32_t>{2}));
    EXPECT_EQ(aliases, (std::map<std::int32_t, std::string>{{2, "x"}}));

    std::int32_t field = 5;
    add_manual_bus(added, field);
    EXPECT_TRUE(added.contains(5));
    EXPECT_EQ(field, 6);
    field = 32;
    add_manual_bus(added, field);
    EXPECT_TRUE(added.contains(32));
    EXPECT_EQ(field, 32);
}

}  // namespace
}  // namespace narvo
