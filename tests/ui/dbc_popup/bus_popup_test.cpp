/*
 * Drives the popup's bus logic without drawing anything. The second test is one running sequence
 * over a shared catalogue, input list and set of added buses, so its steps depend on the state
 * left by those before them.
 */
#include <gtest/gtest.h>

#include "ui/dbc_popup/bus_popup.hpp"

namespace narvo {
namespace {

TEST(DbcBusPopup, ListsEachBusOnceAndBus1WhenEmpty) {
    EXPECT_EQ(dbc_popup_buses({}, {}, {}, {}), (std::vector<BusNumber>{1}));
    const DbcDatabaseMap with_dbc{{3, std::make_shared<const DbcDatabase>()}};
    EXPECT_EQ(dbc_popup_buses({3}, {1}, with_dbc, {}), (std::vector<BusNumber>{1, 3}));
    // A bus that only a configured input names is listed before any frame arrives on it.
    std::vector<HardwareChannelConfig> inputs(2);
    inputs[0].logical_bus = 1;
    inputs[1].logical_bus = 4;
    EXPECT_EQ(dbc_popup_buses({1}, {}, with_dbc, inputs), (std::vector<BusNumber>{1, 3, 4}));
}

TEST(DbcBusPopup, AliasesRenameInputsAndClearKeepsUsedBuses) {
    BusCatalogue buses;
    std::vector<HardwareChannelConfig> inputs(2);
    inputs[0].logical_bus = 2;
    inputs[1].logical_bus = 3;
    set_bus_alias(buses, inputs, 2, "  Engine ");
    EXPECT_EQ(buses.aliases().at(2), "Engine");
    EXPECT_EQ(inputs[0].name, "Engine");
    set_bus_alias(buses, inputs, 2, " ");
    EXPECT_FALSE(buses.aliases().contains(2));
    EXPECT_EQ(inputs[0].name, "");

    std::set<BusNumber> added = {2, 5};
    buses.set_aliases({{2, "x"}, {5, "y"}});
    // Bus 2 survives because inputs[0] still uses it; bus 5 has no input and loses both its alias
    // and its place in the added set.
    forget_bus_unless_used(5, buses, added, inputs);
    forget_bus_unless_used(2, buses, added, inputs);
    EXPECT_EQ(added, (std::set<BusNumber>{2}));
    EXPECT_EQ(buses.aliases(), (BusAliasMap{{2, "x"}}));

    BusNumber field = 5;
    add_manual_bus(added, field);
    EXPECT_TRUE(added.contains(5));
    EXPECT_EQ(field, 6u);
    // The field steps on after an add, 5 to 6, but at 32 it stays put instead of offering 33.
    field = 32;
    add_manual_bus(added, field);
    EXPECT_TRUE(added.contains(32));
    EXPECT_EQ(field, 32u);
}

}  // namespace
}  // namespace narvo
