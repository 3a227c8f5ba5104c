#pragma once

// The window's prompt for the App Builder actions that wait for the user's
// consent to hardware: one message box naming the window's inputs and the
// waiting actions, Allow or Cancel.

namespace narvo {

class AnalyzerApp;
class WindowPort;

// Posts the prompt once actions wait and none is up; its answer carries them
// out or drops them.
void ask_gui_app_hardware_consent(AnalyzerApp& app, WindowPort& window);

}  // namespace narvo
