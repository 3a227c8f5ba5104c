/*
 * Gives the transmit engine its turn in a frame and repaints when it returns true.
 */
#include "app/steps/transmit.hpp"

#include "app/analyzer_app.hpp"
#include "app/window_port.hpp"
#include "transmit/window_link.hpp"

namespace narvo {

void transmit_step(AnalyzerApp& app, WindowPort& window) {
    // The one-argument overload is called here, so this is no recursion.
    if (transmit_step(app.transmit_context())) window.request_repaint();
}

}  // namespace narvo
