/*
 * Posts one message box for the App Builder effects that are held back and passes the answer on to
 * them.
 */
#include "app/gui_app_consent.hpp"

#include "app/analyzer_app.hpp"
#include "app/window_port.hpp"
#include "app_builder/hardware_consent.hpp"
#include "app_builder/window_link.hpp"
#include "measure/hardware_session.hpp"

namespace narvo {

void ask_gui_app_hardware_consent(AnalyzerApp& app, WindowPort& window) {
    GuiAppDriver& driver = app.gui_app_driver;
    // Effects beyond the holding limit are merely counted, so a count alone is enough to ask.
    if (driver.consent_asked || (driver.held_effects.empty() && driver.held_beyond_limit == 0)) return;
    std::vector<std::string> inputs;
    for (const HardwareChannelConfig& input : enabled_input_configs(app.hardware_channels)) inputs.push_back(hardware_input_label(input));
    app.dialogs.message_box(
        MessageBoxRequest{"Allow Hardware Access", gui_hardware_consent_question(app.gui_app, driver.held_effects, inputs),
                          MessageIcon::Question, MessageButtons::AllowCancel},
        [](AnalyzerApp& answered, DialogAnswer answer) {
            // The answer comes later, so the window is taken from the callback's argument and
            // nothing local is captured.
            answer_gui_hardware_consent(answered.gui_app, answered.gui_app_driver, *answered.gui_app_host(), answer == DialogAnswer::Allow);
        });
    // Keeps the next call from posting a second box.
    driver.consent_asked = true;
    window.request_repaint();
}

}  // namespace narvo
