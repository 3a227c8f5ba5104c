#include <gtest/gtest.h>

#include "ui/dbc_popup/step.hpp"

namespace narvo {
namespace {

std::shared_ptr<const DbcDatabase> database_from(const std::filesystem::path& path) {
    auto database = std::make_shared<DbcDatabase>();
    database->path = path;
    return database;
}

TEST(DbcPopupStep, RowsNameEachListedBusWithItsAliasAndDbcFile) {
    TopPanelState top;
    top.seen_buses = {1};
    top.added_buses = {4};
    BusCatalogue buses;
    buses.set_database(2, database_from("/logs/body.dbc"));
    buses.set_database(4, database_from({}));
    buses.set_alias(1, "Engine");
    const auto rows = dbc_popup_rows(top, buses);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].bus, 1u);
    EXPECT_EQ(rows[0].alias, "Engine");
    EXPECT_EQ(rows[0].file, "None");
    EXPECT_EQ(rows[1].bus, 2u);
    EXPECT_EQ(rows[1].file, "body.dbc");
    EXPECT_EQ(rows[2].bus, 4u);
    EXPECT_EQ(rows[2].file, "None");
}

TEST(DbcPopupStep, EditsApplyAndOpenLeavesTheFileChoiceToTheWindow) {
    TopPanelState top;
    top.dbc_popup_open = true;
    top.added_buses = {3};
    top.bus_to_add = 5;
    BusCatalogue buses;
    buses.set_database(3, database_from("/logs/chassis.dbc"));
    std::vector<HardwareChannelConfig> inputs(1);
    inputs[0].logical_bus = 1;
    bool editor_open = false;
    const DbcPopupContext context{top, buses, inputs, editor_open};

    DbcPopupRequests typed;
    typed.alias = std::pair<BusNumber, std::string>(1, " Powertrain ");
    typed.add_bus = true;
    typed.open_dbc = 2;
    EXPECT_EQ(apply_dbc_popup_edits(context, typed), std::optional<BusNumber>(2));
    EXPECT_EQ(inputs[0].name, "Powertrain");
    EXPECT_TRUE(top.added_buses.contains(5));
    EXPECT_TRUE(top.dbc_popup_open);

    DbcPopupRequests cleared;
    cleared.clear = 3;
    cleared.open_editor = true;
    EXPECT_EQ(apply_dbc_popup_edits(context, cleared), std::nullopt);
    EXPECT_EQ(buses.database(3), nullptr);
    EXPECT_FALSE(top.added_buses.contains(3));
    EXPECT_TRUE(editor_open);
    EXPECT_FALSE(top.dbc_popup_open);
}

}  // namespace
}  // namespace narvo
