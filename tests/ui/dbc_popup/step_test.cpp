/*
 * Runs the popup's step functions the way a window would: build a context over the local state,
 * derive rows from it, then apply a set of requests. The context refers to the locals instead of
 * copying them, so edits show up in top, buses, inputs and editor_open, and those must outlive it.
 */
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
    const std::unordered_set<BusNumber> seen = {1};
    top.added_buses = {4};
    BusCatalogue buses;
    buses.set_database(2, database_from("/logs/body.dbc"));
    // A database without a path still gives its bus a row, but there is no file name to show, so
    // the row reads "None".
    buses.set_database(4, database_from({}));
    buses.set_alias(1, "Engine");
    std::vector<HardwareChannelConfig> inputs;
    bool editor_open = false;
    const auto rows = dbc_popup_rows(DbcPopupContext{top, seen, buses, inputs, editor_open});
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
    const std::unordered_set<BusNumber> seen;
    const DbcPopupContext context{top, seen, buses, inputs, editor_open};

    DbcPopupRequests typed;
    typed.alias = std::pair<BusNumber, std::string>(1, " Powertrain ");
    typed.add_bus = true;
    // Opening a file is not carried out by the step: the bus number comes back to the caller, and
    // the popup stays open meanwhile.
    typed.open_dbc = 2;
    EXPECT_EQ(apply_dbc_popup_edits(context, typed), std::optional<BusNumber>(2));
    EXPECT_EQ(inputs[0].name, "Powertrain");
    EXPECT_TRUE(top.added_buses.contains(5));
    EXPECT_TRUE(top.dbc_popup_open);

    DbcPopupRequests cleared;
    // No input uses bus 3, so clearing it drops the added entry along with the database. The
    // editor request in the same set is what closes the popup.
    cleared.clear = 3;
    cleared.open_editor = true;
    EXPECT_EQ(apply_dbc_popup_edits(context, cleared), std::nullopt);
    EXPECT_EQ(buses.database(3), nullptr);
    EXPECT_FALSE(top.added_buses.contains(3));
    EXPECT_TRUE(editor_open);
    EXPECT_FALSE(top.dbc_popup_open);
}

// The buses of the frames on show get rows without "Add Bus"; the field
// offers the first bus without a row, so one press of "Add" adds a row, and
// the row shown while no bus is known stays when another is added.
TEST(DbcPopupStep, SeenBusesAreListedAndOneAddAlwaysAddsARow) {
    TopPanelState top;
    BusCatalogue buses;
    std::vector<HardwareChannelConfig> inputs;
    bool editor_open = false;
    const auto buses_of = [](const std::vector<DbcPopupRow>& rows) {
        std::vector<BusNumber> listed;
        for (const auto& row : rows) listed.push_back(row.bus);
        return listed;
    };

    const std::unordered_set<BusNumber> log_buses = {3, 2};
    const DbcPopupContext with_log{top, log_buses, buses, inputs, editor_open};
    EXPECT_EQ(buses_of(dbc_popup_rows(with_log)), (std::vector<BusNumber>{2, 3}));
    // The search starts at the given bus and goes upwards: from 2 it passes the rows 2 and 3 and
    // stops at 4, while from 1 it stops at once.
    EXPECT_EQ(first_unlisted_bus(dbc_popup_rows(with_log), 2), 4u);
    EXPECT_EQ(first_unlisted_bus(dbc_popup_rows(with_log), 1), 1u);

    const std::unordered_set<BusNumber> none;
    const DbcPopupContext empty{top, none, buses, inputs, editor_open};
    // With no bus known, the list falls back to a row for bus 1, so the field has to move on to 2
    // before the add.
    auto rows = dbc_popup_rows(empty);
    EXPECT_EQ(buses_of(rows), (std::vector<BusNumber>{1}));
    top.bus_to_add = first_unlisted_bus(rows, top.bus_to_add);
    EXPECT_EQ(top.bus_to_add, 2u);
    DbcPopupRequests add;
    add.add_bus = true;
    apply_dbc_popup_edits(empty, add);
    EXPECT_EQ(buses_of(dbc_popup_rows(empty)), (std::vector<BusNumber>{1, 2}));

    std::vector<DbcPopupRow> all_rows;
    for (BusNumber bus = 1; bus <= 32; ++bus) all_rows.push_back(DbcPopupRow{bus, {}, "None"});
    // With rows for 1 to 32 there is nothing left to offer, and the starting value comes back
    // unchanged.
    EXPECT_EQ(first_unlisted_bus(all_rows, 7), 7u);
}

}  // namespace
}  // namespace narvo
