/*
 * Binds the DBC loader to the window record, whose buses it fills and whose console takes the
 * loader's messages.
 */
#include "app/buses.hpp"

#include "app/analyzer_app.hpp"
#include "app/console.hpp"
#include "dbc/bus_loading.hpp"

namespace narvo {

bool load_dbc_into_bus(AnalyzerApp& app, const std::string& path, BusNumber bus) {
    return load_dbc_for_bus(path, bus, app.buses,
                           [&app](ConsoleLevel level, const std::string& text) { push_console_line(app, level, text); });
}

}  // namespace narvo
