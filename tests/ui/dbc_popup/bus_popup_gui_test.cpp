// The DBC/Bus popup drawn headless: its grid and the row below it as a user
// reads them (the drawn text holds no blanks), and the button that opens the
// DBC editor.

#include "support/drawn_text.hpp"
#include "support/headless_gui.hpp"
#include "ui/dbc_popup/bus_popup.hpp"

namespace narvo {
namespace {

class DbcBusPopupGui : public HeadlessGuiBase {
protected:
    void draw() override {
        DbcPopupRequests out;
        draw_dbc_bus_popup(DbcPopupRect{10, 10, 110, 30}, rows, bus_to_add, out);
        opened_editor = opened_editor || out.open_editor;
    }
    std::vector<DbcPopupRow> rows{{1, "Body", "engine.dbc"}, {3, "", "None"}};
    BusNumber bus_to_add = 5;
    bool opened_editor = false;
};

TEST_F(DbcBusPopupGui, GridRowsAndTheDbcEditorButton) {
    idle();
    std::string text;
    for (const std::string& line : test::drawn_lines(test::lists_of("dbc_bus_popup"))) text += line + "\n";
    for (const char* row : {"\nBusAliasDBCFileAction\n", "\nBus1Bodyengine.dbcOpenClear\n", "\nBus3AliasNoneOpenClear\n",
                            "\nAddBus:Bus5AddDBCEditor\n"}) {
        EXPECT_NE(text.find(row), std::string::npos) << row << " in\n" << text;
    }
    activate_in("dbc_bus_popup", "DBC Editor");
    EXPECT_TRUE(opened_editor);
}

}  // namespace
}  // namespace narvo
