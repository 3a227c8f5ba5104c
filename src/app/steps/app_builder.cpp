#include "app/steps/app_builder.hpp"

#include "app/analyzer_app.hpp"
#include "app_builder/window_link.hpp"

namespace narvo {

void app_builder_step(AnalyzerApp& app, WindowPort& /*window*/) {
    step_gui_app(app.gui_app, app.gui_app_driver, *app.gui_app_host());
}

}  // namespace narvo
