#include "app/window/glfw_window.hpp"
#include "base/terminal_out.hpp"
#include "platform/pin_libraries.hpp"
#include "platform/termination_signals.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_impl_glfw.h>

#include "app/analyzer_app.hpp"
#include "app/dialogs/modal_gui.hpp"
#include "app/package_runner.hpp"
#include "app/repaint_schedule.hpp"
#include "app/window/font_texture.hpp"
#include "app/window/fonts.hpp"
#include "app/window/grab_cursors.hpp"
#include "app/window/gui_renderer.hpp"
#include "app/window/opengl.hpp"
#include "app/window/icon.hpp"
#include "app/window/input_queue.hpp"
#include "app/window/presented_frame.hpp"
#include "app/window/test_switches.hpp"
#include "app/window_fit.hpp"
#include "app/window_port.hpp"
#include "base/glyph_demand.hpp"
#include "ui/style.hpp"
#include "views/app_builder/runtime_layout.hpp"

// Last: Xlib defines short macros (None, Status, Bool, Always).
#include <X11/Xlib.h>

// GLFW's native access for X11 (its glfw3native.h also wants the Xrandr headers).
extern "C" {
::Display* glfwGetX11Display(void);
::Window glfwGetX11Window(GLFWwindow* window);
// Xlib's hook on turning what the connection brings into events (its internal
// header declares the wire form; only its first byte, the type, is read here).
using XlibWireToEvent = int (*)(::Display*, XEvent*, void*);
XlibWireToEvent XESetWireToEvent(::Display* display, int event_type, XlibWireToEvent proc);
}

namespace narvo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr float kFontPixelSize = 15.0f;

// The work area of every monitor, the primary first.
std::vector<dock::Rect> monitor_work_areas() {
    std::vector<dock::Rect> areas;
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    for (int i = 0; i < count; ++i) {
        int x = 0, y = 0, w = 0, h = 0;
        glfwGetMonitorWorkarea(monitors[i], &x, &y, &w, &h);
        if (w > 0 && h > 0) areas.push_back(dock::Rect::from_min_size({float(x), float(y)}, float(w), float(h)));
    }
    return areas;
}

// The interval between the primary display's refreshes.
RepaintSchedule::Clock::duration primary_display_interval() {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    return RepaintSchedule::display_interval_of(mode ? mode->refreshRate : 0);
}

class GlfwWindowPort : public ScheduledWindowPort {
public:
    explicit GlfwWindowPort(GLFWwindow* window) : ScheduledWindowPort(primary_display_interval()), window_(window) {}

    // Read once at the start of every frame.
    void begin_frame() {
        info_ = ViewportInfo{};
        info_.close_requested = glfwWindowShouldClose(window_) != 0;
        int x = 0, y = 0, w = 0, h = 0;
        glfwGetWindowPos(window_, &x, &y);
        glfwGetWindowSize(window_, &w, &h);
        info_.inner_rect = dock::Rect::from_min_size({float(x), float(y)}, float(w), float(h));
        int left = 0, top = 0, right = 0, bottom = 0;
        glfwGetWindowFrameSize(window_, &left, &top, &right, &bottom);
        info_.outer_rect = dock::Rect{{float(x - left), float(y - top)}, {float(x + w + right), float(y + h + bottom)}};
        info_.maximized = glfwGetWindowAttrib(window_, GLFW_MAXIMIZED) != 0;
        info_.fullscreen = glfwGetWindowMonitor(window_) != nullptr;
        info_.work_areas = monitor_work_areas();
    }

    ViewportInfo viewport() const override { return info_; }
    void cancel_close() override { glfwSetWindowShouldClose(window_, GLFW_FALSE); }
    void close() override {
        glfwSetWindowShouldClose(window_, GLFW_TRUE);
        closing_ = true;
    }
    void set_title(std::string_view title) override { glfwSetWindowTitle(window_, std::string(title).c_str()); }
    void set_inner_size(float width, float height) override { glfwSetWindowSize(window_, int(width), int(height)); }
    void set_outer_position(float x, float y) override {
        int left = 0, top = 0, right = 0, bottom = 0;
        glfwGetWindowFrameSize(window_, &left, &top, &right, &bottom);
        glfwSetWindowPos(window_, int(x) + left, int(y) + top);
    }
    void set_maximized(bool on) override { on ? glfwMaximizeWindow(window_) : glfwRestoreWindow(window_); }
    void set_fullscreen(bool on) override {
        if (on == (glfwGetWindowMonitor(window_) != nullptr)) return;
        if (on) {
            GLFWmonitor* monitor = glfwGetPrimaryMonitor();
            const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
            if (mode) glfwSetWindowMonitor(window_, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
        } else {
            glfwSetWindowMonitor(window_, nullptr, 100, 100, 1200, 800, GLFW_DONT_CARE);
        }
    }
    void set_icons(const IconImage& big, const IconImage& small) override {
        const auto image = [](const IconImage& icon) {
            return GLFWimage{icon.width, icon.height, const_cast<unsigned char*>(icon.rgba.data())};
        };
        const GLFWimage images[] = {image(big), image(small)};
        glfwSetWindowIcon(window_, 2, images);
    }
    bool closing() const { return closing_; }

private:
    GLFWwindow* window_;
    ViewportInfo info_;
    bool closing_ = false;
};

// Input that arrived since the last frame, and queued input still to be
// handed to the GUI. A quick click reaches the GUI as a press in one frame and
// its release in the next; a window or popup opened by the release is
// measured (hidden) in a third frame and shown in a fourth.
int g_pending_input_frames = 0;
void note_input() { g_pending_input_frames = 4; }

// The picture on screen: a frame that would draw it again is neither drawn nor swapped.
PresentedFrame g_presented;

// The window's button and key transitions, characters and scrolls, handed to
// the GUI a frame at a time (see input_queue.hpp): the GUI reads buttons and
// keys as their state at each frame, so without the queue a click, a
// double-click or a shortcut that comes while one slow frame is built would
// be lost.
InputQueue g_input;
// The buttons as the GUI has been handed them.
std::array<bool, 5> g_buttons_down{};
// The GUI's clock (glfwGetTime seconds): while queued input is replayed it
// reads the time each event was made, so a double-click is timed as it was
// made rather than by the frames that carried it.
std::optional<double> g_gui_clock;

// The X server's stamps of button and key events, in the order Xlib reads
// them off the connection: GLFW makes its callbacks of them in that order.
struct ServerStamp {
    int type;  // KeyPress, KeyRelease, ButtonPress or ButtonRelease
    unsigned int detail;  // the key code or the button
    std::uint32_t time;
};
std::deque<ServerStamp> g_server_stamps;
std::array<XlibWireToEvent, ButtonRelease - KeyPress + 1> g_xlib_wire_to_event{};

int stamp_input_event(::Display* display, XEvent* event, void* wire) {
    const int type = static_cast<const unsigned char*>(wire)[0] & 0x7F;
    const int converted = g_xlib_wire_to_event[std::size_t(type - KeyPress)](display, event, wire);
    if (converted) {
        const bool key = type == KeyPress || type == KeyRelease;
        g_server_stamps.push_back(ServerStamp{type, key ? event->xkey.keycode : event->xbutton.button,
                                              static_cast<std::uint32_t>(key ? event->xkey.time : event->xbutton.time)});
        if (g_server_stamps.size() > 256) g_server_stamps.pop_front();
    }
    return converted;
}

void stamp_input_events() {
    g_server_stamps.clear();
    ::Display* display = glfwGetX11Display();
    if (display == nullptr) return;
    for (int type = KeyPress; type <= ButtonRelease; ++type) {
        const XlibWireToEvent before = XESetWireToEvent(display, type, stamp_input_event);
        if (before != stamp_input_event) g_xlib_wire_to_event[std::size_t(type - KeyPress)] = before;
    }
}

// The stamp of the event GLFW reports now: the first of its type and detail
// (those before it were events GLFW made no callback of).
std::optional<std::uint32_t> server_stamp(int type, unsigned int detail) {
    const auto found = std::ranges::find_if(g_server_stamps, [&](const ServerStamp& s) { return s.type == type && s.detail == detail; });
    if (found == g_server_stamps.end()) return std::nullopt;
    const std::uint32_t time = found->time;
    g_server_stamps.erase(g_server_stamps.begin(), found + 1);
    return time;
}

// The X button of a GLFW button (GLFW skips the four wheel buttons) and of a scroll.
unsigned int x_button(int button) {
    constexpr unsigned int kFirstThree[] = {1, 3, 2};
    return button < 3 ? kFirstThree[button] : static_cast<unsigned int>(button) + 5;
}
unsigned int x_scroll_button(double x, double y) { return y > 0 ? 4 : y < 0 ? 5 : x > 0 ? 6 : 7; }

void queue_input(WindowInput event, std::optional<std::uint32_t> stamp) {
    g_input.push(event, glfwGetTime(), stamp);
    note_input();
}

// Where the pointer is now: a pointer moved by the program itself (a warp)
// reports no move.
void note_pointer(GLFWwindow* window) {
    double x = 0.0, y = 0.0;
    glfwGetCursorPos(window, &x, &y);
    g_input.pointer_at({x, y});
}

void key_callback(GLFWwindow*, int key, int scancode, int action, int mods) {
    note_input();
    const auto stamp = server_stamp(action == GLFW_RELEASE ? KeyRelease : KeyPress, static_cast<unsigned int>(scancode));
    // The GUI repeats a held key itself.
    if (action == GLFW_REPEAT) return;
    queue_input(WindowInput{.kind = WindowInput::Kind::Key, .code = key, .scancode = scancode, .down = action == GLFW_PRESS, .mods = mods},
                stamp);
}

// Hands the GUI the next frame's share of the queued input: keys, characters
// and scrolls through the platform layer, buttons as the state the frame sees.
FrameInput hand_over_input(GLFWwindow* window) {
    FrameInput frame = g_input.take_frame();
    for (const WindowInput& e : frame.events) {
        switch (e.kind) {
            case WindowInput::Kind::Button:
                if (e.code >= 0 && std::size_t(e.code) < g_buttons_down.size()) g_buttons_down[std::size_t(e.code)] = e.down;
                break;
            case WindowInput::Kind::Key:
                ImGui_ImplGlfw_KeyCallback(window, e.code, e.scancode, e.down ? GLFW_PRESS : GLFW_RELEASE, e.mods);
                break;
            case WindowInput::Kind::Character: ImGui_ImplGlfw_CharCallback(window, static_cast<unsigned int>(e.code)); break;
            case WindowInput::Kind::Scroll: ImGui_ImplGlfw_ScrollCallback(window, e.scroll[0], e.scroll[1]); break;
        }
    }
    if (!g_input.empty()) note_input();
    return frame;
}

// Starts the GUI's frame with the input handed over for it.
void new_gui_frame(GLFWwindow* window, const FrameInput& input) {
    ImGui_ImplGlfw_NewFrame();
    show_requested_grab_cursor(window);
    ImGuiIO& io = ImGui::GetIO();
    for (std::size_t i = 0; i < g_buttons_down.size(); ++i) io.MouseDown[i] = g_buttons_down[i];
    if (input.pointer) io.MousePos = ImVec2(float((*input.pointer)[0]), float((*input.pointer)[1]));
    const double now = input.time.value_or(glfwGetTime());
    if (g_gui_clock) io.DeltaTime = std::max(float(now - *g_gui_clock), 1e-6f);
    g_gui_clock = g_gui_clock ? *g_gui_clock + double(io.DeltaTime) : now;
    ImGui::NewFrame();
}

void install_input_wakeups(GLFWwindow* window) {
    // An exposed window has lost its picture; a resized one shows new pixels.
    glfwSetWindowRefreshCallback(window, [](GLFWwindow*) {
        g_presented.forget();
        note_input();
    });
    glfwSetWindowSizeCallback(window, [](GLFWwindow*, int, int) {
        g_presented.forget();
        note_input();
    });
    glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int f) {
        ImGui_ImplGlfw_WindowFocusCallback(w, f);
        note_input();
    });
    glfwSetCursorPosCallback(window, [](GLFWwindow*, double x, double y) {
        g_input.pointer_at({x, y});
        note_input();
    });
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int e) {
        ImGui_ImplGlfw_CursorEnterCallback(w, e);
        note_input();
    });
    glfwSetMouseButtonCallback(window, [](GLFWwindow*, int b, int a, int m) {
        queue_input(WindowInput{.kind = WindowInput::Kind::Button, .code = b, .down = a == GLFW_PRESS, .mods = m},
                    server_stamp(a == GLFW_PRESS ? ButtonPress : ButtonRelease, x_button(b)));
    });
    glfwSetScrollCallback(window, [](GLFWwindow*, double x, double y) {
        queue_input(WindowInput{.kind = WindowInput::Kind::Scroll, .scroll = {x, y}}, server_stamp(ButtonPress, x_scroll_button(x, y)));
    });
    glfwSetKeyCallback(window, key_callback);
    glfwSetCharCallback(window, [](GLFWwindow*, unsigned int c) {
        queue_input(WindowInput{.kind = WindowInput::Kind::Character, .code = static_cast<int>(c)}, std::nullopt);
    });
    glfwSetWindowCloseCallback(window, [](GLFWwindow*) { note_input(); });
}

struct GlfwSession {
    bool ok = false;
    GlfwSession() {
        glfwSetErrorCallback([](int code, const char* text) { print_error("GLFW error {}: {}\n", code, text); });
        ok = glfwInit() == GLFW_TRUE;
    }
    ~GlfwSession() {
#if defined(__SANITIZE_ADDRESS__)
        // The GL driver leaks at exit; keep it mapped so the leak report names
        // it (and the window tests' suppression for it applies).
        platform::pin_loaded_libraries("_dri.so");
#endif
        if (ok) glfwTerminate();
    }
};

GLFWwindow* create_gl_window(int width, int height, const char* title, bool visible, const char* application_name = "Narvo") {
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_VISIBLE, visible ? GLFW_TRUE : GLFW_FALSE);
    // The application name the window runs under (its X11 class).
    glfwWindowHintString(GLFW_X11_CLASS_NAME, application_name);
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, application_name);
    return glfwCreateWindow(width, height, title, nullptr, nullptr);
}

// Asks the X server to map the window, filled with the theme's background
// rather than black until the program's first frame reaches it, and returns
// at once: the server maps and paints it while the first frame is drawn.
void start_mapping_with_background(GLFWwindow* window) {
    ::Display* display = glfwGetX11Display();
    const ::Window native = glfwGetX11Window(window);
    if (!display || !native) return;
    const ImVec4 c = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    const auto channel = [](float v) { return static_cast<unsigned long>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    XSetWindowBackground(display, native, (channel(c.x) << 16) | (channel(c.y) << 8) | channel(c.z));
    XMapWindow(display, native);
    XFlush(display);
}

// `fonts` was started before the window was created.
void start_imgui(GLFWwindow* window, FontAtlasBuild& fonts) {
    IMGUI_CHECKVERSION();
    fonts.create_gui_context();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // the project file and settings.json hold everything stored
    io.LogFilename = nullptr;
    // One click on a number field edits its text; a drag past the threshold still drags.
    io.ConfigDragClickToInputText = true;
    ui::apply_narvo_style();
    ImGui_ImplGlfw_InitForOpenGL(window, false);
    g_input = InputQueue();
    g_buttons_down = {};
    g_gui_clock.reset();
    stamp_input_events();
    install_input_wakeups(window);
    create_grab_cursors();
    // The shader program and the atlas texture now, not inside the first frame.
    create_renderer_and_font_texture();
}

void stop_imgui() {
    destroy_grab_cursors();
    delete_font_texture();
    destroy_gui_renderer();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
}

ImVec4 clear_colour() { return ImGui::GetStyle().Colors[ImGuiCol_WindowBg]; }

// Draws the frame last built (ImGui::Render) into the back buffer.
void render_frame(GLFWwindow* window) {
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    const ImVec4 clear = clear_colour();
    glClearColor(clear.x, clear.y, clear.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    render_gui_draw_data(*ImGui::GetDrawData());
}

}  // namespace

namespace {

// What a window's role adds to the shared event loop.
struct WindowRole {
    std::function<void(WindowPort&)> update;
    // Whether a close request of the window ends the loop now.
    std::function<bool(const GlfwWindowPort&)> may_close;
    // After each frame drawn, for the test hooks: the frame's number and times.
    std::function<void(int, Clock::time_point, Clock::time_point)> after_frame;
    // Once the test screenshot is written; false fails the run.
    std::function<bool()> after_screenshot;
    // Once the window is first shown.
    std::function<void()> shown;
};

// Wakes the frame loop once a termination signal arrives: a thread waits on
// the signals' pipe and posts GLFW an empty event, which any thread may do.
class TerminationWaker {
public:
    TerminationWaker() : stop_(::eventfd(0, EFD_CLOEXEC)), thread_([this] { wait(); }) {}
    ~TerminationWaker() {
        const std::uint64_t one = 1;
        if (stop_ >= 0 && ::write(stop_, &one, sizeof one) < 0) {
            // Without its stop the thread would wait on: it is left to end with the process.
            thread_.detach();
            return;
        }
        thread_.join();
        if (stop_ >= 0) ::close(stop_);
    }
    TerminationWaker(const TerminationWaker&) = delete;
    TerminationWaker& operator=(const TerminationWaker&) = delete;

private:
    void wait() const {
        const int signalled = platform::termination_wake_fd();
        if (signalled < 0 || stop_ < 0) return;
        pollfd fds[] = {{signalled, POLLIN, 0}, {stop_, POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {}
        if (fds[0].revents != 0) glfwPostEmptyEvent();
    }

    int stop_;
    std::thread thread_;
};

// Shows the window with its first frame already drawn and runs frames until it closes.
int run_frames(GLFWwindow* window, GlfwWindowPort& port, const WindowTestHooks& hooks, const WindowRole& role) {
    WindowTestRun test_run(hooks);
    // Builds one frame. A frame whose text needed glyphs the atlas lacked is
    // built again with the grown atlas rather than shown with missing signs.
    const auto build_frame = [&] {
        const FrameInput input = hand_over_input(window);
        for (int attempt = 0; attempt < 2; ++attempt) {
            port.begin_frame();
            new_gui_frame(window, input);
            role.update(port);
            if (ImGui::GetIO().WantTextInput) port.request_repaint_after(std::chrono::milliseconds(500));
            ImGui::Render();
            if (!add_needed_glyphs()) break;
            upload_font_texture();
            g_presented.forget();
        }
    };

    // The first frame is built before the window is mapped, drawn into the
    // back buffer while the server maps it, and swapped in the moment it is
    // shown: the window never shows black or empty, and only the theme's
    // background before it.
    g_presented.forget();
    build_frame();
    (void)g_presented.changes(*ImGui::GetDrawData(), clear_colour());
    start_mapping_with_background(window);
    render_frame(window);
    glfwShowWindow(window);  // returns once the window is viewable
    glfwSwapBuffers(window);
    if (role.shown) role.shown();
    test_run.first_frame_shown();
    // What the start-up allocated and freed (the atlas build on its worker
    // thread, the driver's shader compiles) goes back to the system rather
    // than staying resident while the window idles.
    malloc_trim(0);

    int frames_drawn = 1;
    int result = 0;
    note_input();
    // SIGTERM and SIGHUP end the loop as a confirmed close does: the window's
    // exit hook then runs, and no question is asked.
    const TerminationWaker waker;
    for (;;) {
        if (platform::termination_requested()) break;
        // Sleep until input arrives or a step asked for a repaint.
        note_pointer(window);
        if (g_pending_input_frames > 0 || test_run.draws_every_frame()) {
            glfwPollEvents();
        } else if (const auto deadline = port.schedule.take_deadline()) {
            const double wait = std::chrono::duration<double>(*deadline - Clock::now()).count();
            if (wait > 0) glfwWaitEventsTimeout(wait); else glfwPollEvents();
        } else {
            glfwWaitEvents();
        }
        if (g_pending_input_frames > 0) --g_pending_input_frames;
        if (platform::termination_requested()) break;

        const auto frame_start = Clock::now();
        port.schedule.frame_began(frame_start);
        build_frame();
        // The screenshot is read from the back buffer, so its frames are always drawn.
        const bool draw = g_presented.changes(*ImGui::GetDrawData(), clear_colour()) || test_run.draws_every_frame();
        if (draw) render_frame(window);
        ++frames_drawn;
        test_run.frame_drawn(frames_drawn, frame_start);
        if (role.after_frame) role.after_frame(frames_drawn, frame_start, Clock::now());

        if (test_run.screenshot_due(frames_drawn)) {
            if (!test_run.write_screenshot(window)) result = 1;
            if (role.after_screenshot && !role.after_screenshot()) result = 1;
            glfwSwapBuffers(window);
            break;
        }
        if (draw) {
            glfwSwapBuffers(window);
            if (hooks.presented) hooks.presented();
        }
        if (glfwWindowShouldClose(window) && role.may_close(port)) break;
        if (glfwWindowShouldClose(window)) note_input();  // answer the close request in the next frame
    }
    test_run.finish();
    return result;
}

}  // namespace

int run_analyzer_window(AnalyzerApp& app, const WindowOptions& options, const WindowTestHooks& hooks) {
    FontAtlasBuild fonts(kFontPixelSize);
    GlfwSession glfw;
    if (!glfw.ok) {
        print_error("Error: the window system could not be initialised.\n");
        return 1;
    }
    // The window is made to fit the screen it opens on; a project's own size
    // and position are fitted again, and reported, when the first frame applies them.
    const std::vector<dock::Rect> work_areas = monitor_work_areas();
    const WindowPlacement placement = fit_window_to_work_area(
        {{options.width, options.height}, options.position}, work_area_for(options.position, work_areas, std::nullopt), {});
    GLFWwindow* window =
        create_gl_window(int(placement.size.first), int(placement.size.second), options.title.c_str(), false);
    if (!window) {
        print_error("Error: the window could not be created (OpenGL 3.3 is required).\n");
        return 1;
    }
    glfwSetWindowSizeLimits(window, int(kMinWindowSize.first), int(kMinWindowSize.second), GLFW_DONT_CARE, GLFW_DONT_CARE);
    if (placement.position) {
        // The stored position is the outer corner; GLFW places the inner area.
        GlfwWindowPort(window).set_outer_position(placement.position->first, placement.position->second);
    } else if (!options.maximized && !options.fullscreen) {
        if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
            if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) {
                glfwSetWindowPos(window, std::max(0, (mode->width - int(placement.size.first)) / 2),
                                 std::max(0, (mode->height - int(placement.size.second)) / 2));
            }
        }
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    start_imgui(window, fonts);

    GlfwWindowPort port(window);
    app.window_title = options.title;
    AnalyzerWindowTestRun test_run(app, hooks);
    WindowRole role;
    role.update = [&](WindowPort& p) { app.update(p); };
    role.shown = [&] {
        if (options.maximized) port.set_maximized(true);
        if (options.fullscreen) port.set_fullscreen(true);
        if (options.first_frame_shown) options.first_frame_shown();
    };
    role.may_close = [&](const GlfwWindowPort& p) { return app.exit_confirmed || p.closing(); };
    role.after_frame = [&](int frames_drawn, Clock::time_point frame_start, Clock::time_point frame_end) {
        test_run.after_frame(frames_drawn, frame_start, frame_end);
        if (hooks.frame_time) hooks.frame_time(frame_end - frame_start);
        if (hooks.after_frame) hooks.after_frame(frames_drawn);
    };
    role.after_screenshot = [&] { return test_run.after_screenshot(); };
    const int result = run_frames(window, port, hooks, role);

    app.on_exit();
    stop_imgui();
    glfwDestroyWindow(window);
    return result;
}

int run_app_package_window(AppPackageRunner& runner, const WindowTestHooks& hooks) {
    FontAtlasBuild fonts(kFontPixelSize);
    GlfwSession glfw;
    if (!glfw.ok) {
        print_error("Error: the window system could not be initialised.\n");
        return 1;
    }
    const GuiVec2 size = gui_app_runner_window_size(runner.app.gui_app.widgets);
    const std::string& title = runner.app.gui_app.title;
    GLFWwindow* window = create_gl_window(int(size[0]), int(size[1]), title.c_str(), false, title.c_str());
    if (!window) {
        print_error("Error: the window could not be created (OpenGL 3.3 is required).\n");
        return 1;
    }
    glfwSetWindowSizeLimits(window, int(kGuiRunnerMinSize[0]), int(kGuiRunnerMinSize[1]), GLFW_DONT_CARE, GLFW_DONT_CARE);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    start_imgui(window, fonts);

    GlfwWindowPort port(window);
    runner.app.window_title = title;
    WindowRole role;
    role.update = [&](WindowPort& p) { runner.update(p); };
    role.after_frame = [&](int frames_drawn, Clock::time_point, Clock::time_point) {
        if (hooks.after_frame) hooks.after_frame(frames_drawn);
    };
    // No project to save and no file operation to wait for: a close request closes.
    role.may_close = [](const GlfwWindowPort&) { return true; };
    const int result = run_frames(window, port, hooks, role);

    runner.on_exit();
    stop_imgui();
    glfwDestroyWindow(window);
    return result;
}

void show_fatal_error(std::string_view title, std::string_view text) {
    print_error("{}\n", text);
    if (std::getenv("NARVO_NO_ERROR_DIALOG")) return;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) return;

    // The atlas is built before the dialog's first frame: it holds the
    // letters of the title and the text (paths and messages may hold any
    // script) from that frame on.
    need_glyphs(title);
    need_glyphs(text);
    FontAtlasBuild fonts(kFontPixelSize);
    GlfwSession glfw;
    if (!glfw.ok) return;
    const std::string caption(title);
    GLFWwindow* window = create_gl_window(620, 220, caption.c_str(), true);
    if (!window) return;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    start_imgui(window, fonts);
    // The same modal message box the window uses, alone in a small window.
    ModalDialogs dialogs;
    dialogs.message_box(MessageBoxRequest{caption, std::string(text), MessageIcon::Info, MessageButtons::Ok});
    const auto answered = [&] {
        const auto* message = std::get_if<ModalDialogs::MessageDialog>(dialogs.front());
        return !message || message->answer.has_value();
    };
    while (!glfwWindowShouldClose(window) && !answered()) {
        note_pointer(window);
        if (g_input.empty()) glfwWaitEventsTimeout(0.25); else glfwPollEvents();
        new_gui_frame(window, hand_over_input(window));
        draw_modal_dialogs(dialogs);
        ImGui::Render();
        render_frame(window);
        glfwSwapBuffers(window);
    }
    stop_imgui();
    glfwDestroyWindow(window);
}

}  // namespace narvo
