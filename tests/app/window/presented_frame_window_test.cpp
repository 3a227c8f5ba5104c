// The real window on a virtual X display of its own skips frames that would
// draw the picture already on screen, and still shows every change: what the X
// server shows is read back (not the GL back buffer) after the window has
// settled, after the Console tab is opened with a new line, after that line's
// digits change (the same number of glyphs: only their texture places move),
// and after the window's contents are cleared by an expose.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "app/analyzer_app.hpp"
#include "app/console.hpp"
#include "app/window/glfw_window.hpp"
#include "support/window_app.hpp"
#include "support/xvfb_window.hpp"

// Last: Xlib defines short macros (None, Status, Bool).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern "C" {
::Display* glfwGetX11Display(void);
::Window glfwGetX11Window(GLFWwindow* window);
}

namespace narvo {
namespace {

// The window's pixels as the X server shows them.
std::vector<char> shown_pixels(GLFWwindow* window) {
    ::Display* display = glfwGetX11Display();
    int width = 0, height = 0;
    glfwGetWindowSize(window, &width, &height);
    XSync(display, False);
    XImage* image = XGetImage(display, glfwGetX11Window(window), 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    std::vector<char> pixels(image->data, image->data + std::size_t(image->bytes_per_line) * std::size_t(height));
    XDestroyImage(image);
    return pixels;
}

class PresentedFrameWindow : public test::XvfbWindowTest {};

TEST_F(PresentedFrameWindow, UnchangedFramesAreSkippedAndChangesAndExposesAreShown) {
    AnalyzerApp app;
    test::use_one_simulated_input(app, dir_ / "temp");

    enum class Stage { Settle, Opened, Retexted, Exposed, Done };
    Stage stage = Stage::Settle;
    int presented = 0;
    int presented_before = 0;  // when the stage began
    int last_presented = -1;
    int steady_frames = 0;
    std::vector<char> settled, opened, retexted, exposed;
    WindowTestHooks hooks;
    hooks.frames = 1'000'000;
    hooks.presented = [&] { ++presented; };
    hooks.after_frame = [&](int frame) {
        GLFWwindow* window = glfwGetCurrentContext();
        const auto close = [&] {
            app.exit_confirmed = true;
            glfwSetWindowShouldClose(window, GLFW_TRUE);
        };
        // Every frame wakes the next at once; built frames that present nothing count as steady.
        glfwPostEmptyEvent();
        steady_frames = presented == last_presented ? steady_frames + 1 : 0;
        last_presented = presented;
        if (frame > 3000) return close();
        // The picture of the last frame presented is on screen once several
        // frames in a row were built without presenting one.
        if (steady_frames < 5 || presented == presented_before) return;
        if (stage == Stage::Settle) {
            settled = shown_pixels(window);
            (void)app.open_view_tab(TabKind::Console);
            push_console_line(app, ConsoleLevel::Normal, "Speed 1111 rpm");
            stage = Stage::Opened;
        } else if (stage == Stage::Opened) {
            opened = shown_pixels(window);
            app.console_lines.back().text = "Speed 2222 rpm";
            stage = Stage::Retexted;
        } else if (stage == Stage::Retexted) {
            retexted = shown_pixels(window);
            // The X server clears the window to its background and asks for it to be drawn again.
            XClearArea(glfwGetX11Display(), glfwGetX11Window(window), 0, 0, 0, 0, True);
            XFlush(glfwGetX11Display());
            stage = Stage::Exposed;
        } else if (stage == Stage::Exposed) {
            exposed = shown_pixels(window);
            stage = Stage::Done;
            close();
        }
        presented_before = presented;
    };
    WindowOptions options;
    options.title = "Narvo [presented frames]";
    options.width = 1000;
    options.height = 700;
    ASSERT_EQ(run_analyzer_window(app, options, hooks), 0);

    ASSERT_EQ(stage, Stage::Done) << "the window never held still: every frame was presented";
    ASSERT_FALSE(settled.empty());
    EXPECT_NE(opened, settled) << "the opened tab never reached the screen";
    EXPECT_NE(retexted, opened) << "the changed digits never reached the screen";
    EXPECT_EQ(exposed, retexted) << "the exposed window was not drawn again";
}

}  // namespace
}  // namespace narvo
