#include "app/window/glfw_window.hpp"
#include "platform/pin_libraries.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <malloc.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <fmt/format.h>

#include "app/analyzer_app.hpp"
#include "app/command.hpp"
#include "app/dialogs/modal_gui.hpp"
#include "app/log_loading.hpp"
#include "app/package_runner.hpp"
#include "app/project_flow.hpp"
#include "app/repaint_schedule.hpp"
#include "app/window/font_texture.hpp"
#include "app/window/fonts.hpp"
#include "app/window/icon.hpp"
#include "app/window/presented_frame.hpp"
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

// Input that arrived since the last frame. A quick click arrives as press and
// release together: the GUI sees the press in one frame and the release in
// the next, a window or popup opened by the release is measured (hidden) in
// a third and shown in a fourth.
int g_pending_input_frames = 0;
void note_input() { g_pending_input_frames = 4; }

// The picture on screen: a frame that would draw it again is neither drawn nor swapped.
PresentedFrame g_presented;

// The GUI sees keys through their state at each frame, so a key pressed and
// released between two frames (a quick tap, a shortcut such as Ctrl+A sent at
// once) would never be down: releases after a press wait until a frame has
// seen the keys down.
struct KeyEvent {
    GLFWwindow* window;
    int key, scancode, action, mods;
};
std::vector<int> g_keys_pressed_since_frame;
std::vector<KeyEvent> g_held_key_releases;

void key_callback(GLFWwindow* window, int key, int scancode, int action, int mods) {
    note_input();
    // Every release after such a press waits too, so a modifier stays down with its key.
    if (action == GLFW_RELEASE && (!g_keys_pressed_since_frame.empty() || !g_held_key_releases.empty())) {
        g_held_key_releases.push_back(KeyEvent{window, key, scancode, action, mods});
        return;
    }
    if (action == GLFW_PRESS) g_keys_pressed_since_frame.push_back(key);
    ImGui_ImplGlfw_KeyCallback(window, key, scancode, action, mods);
}

// After a frame was built: the held releases reach the GUI for the next one.
void release_held_keys() {
    g_keys_pressed_since_frame.clear();
    const std::vector<KeyEvent> held = std::exchange(g_held_key_releases, {});
    for (const KeyEvent& e : held) ImGui_ImplGlfw_KeyCallback(e.window, e.key, e.scancode, e.action, e.mods);
    if (!held.empty()) note_input();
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
    glfwSetCursorPosCallback(window, [](GLFWwindow*, double, double) { note_input(); });
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int e) {
        ImGui_ImplGlfw_CursorEnterCallback(w, e);
        note_input();
    });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int b, int a, int m) {
        ImGui_ImplGlfw_MouseButtonCallback(w, b, a, m);
        note_input();
    });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double x, double y) {
        ImGui_ImplGlfw_ScrollCallback(w, x, y);
        note_input();
    });
    glfwSetKeyCallback(window, key_callback);
    glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int c) {
        ImGui_ImplGlfw_CharCallback(w, c);
        note_input();
    });
    glfwSetWindowCloseCallback(window, [](GLFWwindow*) { note_input(); });
}

bool write_screenshot(GLFWwindow* window, const std::filesystem::path& path) {
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    if (width <= 0 || height <= 0) return false;
    std::vector<unsigned char> pixels(std::size_t(width) * std::size_t(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // OpenGL rows run bottom-up; PNG rows top-down.
    stbi_flip_vertically_on_write(1);
    return stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4) != 0;
}

struct FrameStats {
    std::chrono::nanoseconds total{0};
    std::chrono::nanoseconds longest{0};
    long count = 0;
    void add(std::chrono::nanoseconds d) {
        total += d;
        longest = std::max(longest, d);
        ++count;
    }
    void print() const {
        if (count == 0) return;
        const auto ms = [](std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); };
        std::printf("frame time: mean %.3f ms, longest %.3f ms over %ld frames\n", ms(total) / double(count), ms(longest), count);
        std::fflush(stdout);
    }
};

// The frames drawn while a measurement runs: how many per second of the run
// and how long each took to build and draw, printed when the run ends.
struct MeasuringFrames {
    FrameStats stats;
    std::optional<Clock::time_point> since;
    void note(bool measuring, Clock::time_point frame_start, Clock::time_point frame_end) {
        if (measuring && !since) {
            since = frame_end;  // the frame that started the run is not counted
            stats = {};
        } else if (measuring) {
            stats.add(frame_end - frame_start);
        } else if (since) {
            const double seconds = std::chrono::duration<double>(frame_end - *since).count();
            const auto ms = [](std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); };
            std::printf("while measuring: %.1f frames/s over %.2f s; frame time mean %.3f ms, longest %.3f ms over %ld frames\n",
                        seconds > 0 ? double(stats.count) / seconds : 0.0, seconds,
                        stats.count ? ms(stats.total) / double(stats.count) : 0.0, ms(stats.longest), stats.count);
            std::fflush(stdout);
            since.reset();
        }
    }
};

struct GlfwSession {
    bool ok = false;
    GlfwSession() {
        glfwSetErrorCallback([](int code, const char* text) { std::fprintf(stderr, "GLFW error %d: %s\n", code, text); });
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

// The X server fills a newly shown window with its background before the
// program draws into it: the theme's background, not black.
void set_native_background(GLFWwindow* window) {
    ::Display* display = glfwGetX11Display();
    const ::Window native = glfwGetX11Window(window);
    if (!display || !native) return;
    const ImVec4 c = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    const auto channel = [](float v) { return static_cast<unsigned long>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    XSetWindowBackground(display, native, (channel(c.x) << 16) | (channel(c.y) << 8) | channel(c.z));
}

// `fonts` was started before the window was created.
void start_imgui(GLFWwindow* window, FontAtlasBuild& fonts) {
    IMGUI_CHECKVERSION();
    fonts.create_gui_context();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // the project file and settings.json hold everything stored
    io.LogFilename = nullptr;
    ui::apply_narvo_style();
    ImGui_ImplGlfw_InitForOpenGL(window, false);
    install_input_wakeups(window);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    // The shaders and the atlas texture now, not inside the first frame.
    create_renderer_and_font_texture();
}

// Characters being typed or pasted into the active text field may be new to the atlas.
void need_typed_glyphs() {
    if (const ImGuiInputTextState* state = ImGui::GetInputTextState(ImGui::GetActiveID())) {
        for (const ImWchar c : state->TextW) need_glyph(static_cast<char32_t>(c));
    }
}

void stop_imgui() {
    delete_font_texture();
    ImGui_ImplOpenGL3_Shutdown();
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
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

// Window tests click the measurement button: say where it is whenever the
// layout moves it, and the top panel's height and button rectangles whenever they change.
void print_moved_measurement_button(const AnalyzerApp& app) {
    static std::optional<ScreenRect> printed;
    static std::string printed_layout;
    const auto& button = app.top.measurement_button_rect;
    if (!button) return;
    if (button != printed) {
        printed = button;
        std::printf("measurement button centre at %d %d\n", int((button->x0 + button->x1) / 2), int((button->y0 + button->y1) / 2));
    }
    const auto rect = [](const std::optional<ScreenRect>& r) {
        return r ? fmt::format("{:.0f} {:.0f} {:.0f} {:.0f}", r->x0, r->y0, r->x1, r->y1) : std::string("-");
    };
    const std::string layout = fmt::format("top panel layout: height {:.0f}, hardware {}, dbc {}, measurement {}", app.top.panel_height,
                                           rect(app.top.hardware_button_rect), rect(app.top.dbc_button_rect), rect(button));
    if (layout != printed_layout) {
        printed_layout = layout;
        std::printf("%s\n", layout.c_str());
    }
    std::fflush(stdout);
}

}  // namespace

WindowTestHooks WindowTestHooks::from_environment() {
    WindowTestHooks hooks;
    if (const char* path = std::getenv("NARVO_TEST_SCREENSHOT"); path && *path) hooks.screenshot = std::filesystem::path(path);
    if (const char* frames = std::getenv("NARVO_TEST_FRAMES"); frames && *frames) hooks.frames = std::max(1, std::atoi(frames));
    if (const char* stats = std::getenv("NARVO_TEST_FRAME_STATS"); stats && *stats == '1') hooks.frame_stats = true;
    if (const char* path = std::getenv("NARVO_TEST_SAVE_PROJECT"); path && *path) hooks.save_project_to = std::filesystem::path(path);
    if (const char* command = std::getenv("NARVO_TEST_COMMAND"); command && *command) hooks.command = command;
    return hooks;
}

void apply_window_test_setup(AnalyzerApp& app) {
    if (const char* size = std::getenv("NARVO_TEST_WINDOW_SIZE"); size && *size) {
        int w = 0, h = 0;
        if (std::sscanf(size, "%dx%d", &w, &h) == 2 && w >= 640 && h >= 480) app.window_size = {float(w), float(h)};
    }
    if (const char* open = std::getenv("NARVO_TEST_OPEN_HARDWARE"); open && *open == '1') app.top.hardware_window_open = true;
    if (const char* log = std::getenv("NARVO_TEST_OPEN_LOG"); log && *log) start_log_load_from_path(app, log);
    if (const char* service = std::getenv("NARVO_TEST_UPDATE_SERVICE"); service && *service) app.top.update_service.base_url = service;
}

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

// Shows the window with its first frame already drawn and runs frames until it closes.
int run_frames(GLFWwindow* window, GlfwWindowPort& port, const WindowTestHooks& hooks, const WindowRole& role) {
    // Builds one frame. A frame whose text needed glyphs the atlas lacked is
    // built again with the grown atlas rather than shown with missing signs.
    const auto build_frame = [&] {
        for (int attempt = 0; attempt < 2; ++attempt) {
            port.begin_frame();
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
            ImGui::NewFrame();
            role.update(port);
            if (ImGui::GetIO().WantTextInput) port.request_repaint_after(std::chrono::milliseconds(500));
            need_typed_glyphs();
            ImGui::Render();
            if (!add_needed_glyphs()) break;
            upload_font_texture();
            g_presented.forget();
        }
    };

    // The first frame is built and drawn into the back buffer before the
    // window is shown, and swapped in the moment it is: the window never shows
    // black or empty, and only the theme's background before it.
    g_presented.forget();
    build_frame();
    (void)g_presented.changes(*ImGui::GetDrawData(), clear_colour());
    render_frame(window);
    set_native_background(window);
    glfwShowWindow(window);
    glfwSwapBuffers(window);
    if (role.shown) role.shown();
    if (hooks.frame_stats) {
        std::printf("first frame shown at monotonic %lld us\n",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count()));
        std::fflush(stdout);
    }
    // What the start-up allocated and freed (the atlas build on its worker
    // thread, the driver's shader compiles) goes back to the system rather
    // than staying resident while the window idles.
    malloc_trim(0);

    int frames_drawn = 1;
    int result = 0;
    FrameStats stats;
    note_input();
    for (;;) {
        // Sleep until input arrives or a step asked for a repaint.
        if (g_pending_input_frames > 0 || hooks.screenshot) {
            glfwPollEvents();
        } else if (const auto deadline = port.schedule.take_deadline()) {
            const double wait = std::chrono::duration<double>(*deadline - Clock::now()).count();
            if (wait > 0) glfwWaitEventsTimeout(wait); else glfwPollEvents();
        } else {
            glfwWaitEvents();
        }
        if (g_pending_input_frames > 0) --g_pending_input_frames;

        const auto frame_start = Clock::now();
        port.schedule.frame_began(frame_start);
        build_frame();
        release_held_keys();
        // The screenshot is read from the back buffer, so its frames are always drawn.
        const bool draw = g_presented.changes(*ImGui::GetDrawData(), clear_colour()) || hooks.screenshot;
        if (draw) render_frame(window);
        ++frames_drawn;
        if (hooks.frame_stats) {
            glFinish();
            // The first frames upload the font atlas; they are not counted.
            if (frames_drawn > 3) stats.add(Clock::now() - frame_start);
        }
        if (role.after_frame) role.after_frame(frames_drawn, frame_start, Clock::now());

        if (hooks.screenshot && frames_drawn >= hooks.frames) {
            if (!write_screenshot(window, *hooks.screenshot)) {
                std::fprintf(stderr, "Error: could not write %s\n", hooks.screenshot->c_str());
                result = 1;
            }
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
    if (hooks.frame_stats) stats.print();
    return result;
}

}  // namespace

int run_analyzer_window(AnalyzerApp& app, const WindowOptions& options, const WindowTestHooks& hooks) {
    FontAtlasBuild fonts(kFontPixelSize);
    GlfwSession glfw;
    if (!glfw.ok) {
        std::fputs("Error: the window system could not be initialised.\n", stderr);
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
        std::fputs("Error: the window could not be created (OpenGL 3.3 is required).\n", stderr);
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
    MeasuringFrames measuring_frames;
    WindowRole role;
    role.update = [&](WindowPort& p) { app.update(p); };
    role.shown = [&] {
        if (options.maximized) port.set_maximized(true);
        if (options.fullscreen) port.set_fullscreen(true);
        if (options.first_frame_shown) options.first_frame_shown();
    };
    role.may_close = [&](const GlfwWindowPort& p) { return app.exit_confirmed || p.closing(); };
    role.after_frame = [&](int frames_drawn, Clock::time_point frame_start, Clock::time_point frame_end) {
        if (hooks.command && frames_drawn == std::max(2, hooks.frames / 2)) {
            std::printf("%s\n", run_direct_commands(app, *hooks.command).c_str());
            std::fflush(stdout);
        }
        if (hooks.frame_stats) {
            print_moved_measurement_button(app);
            measuring_frames.note(app.measurement->is_measuring(), frame_start, frame_end);
        }
        if (hooks.frame_time) hooks.frame_time(frame_end - frame_start);
        if (hooks.after_frame) hooks.after_frame(frames_drawn);
    };
    role.after_screenshot = [&] { return !hooks.save_project_to || save_project(app, *hooks.save_project_to); };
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
        std::fputs("Error: the window system could not be initialised.\n", stderr);
        return 1;
    }
    const GuiVec2 size = gui_app_runner_window_size(runner.app.gui_app.widgets);
    const std::string& title = runner.app.gui_app.title;
    GLFWwindow* window = create_gl_window(int(size[0]), int(size[1]), title.c_str(), false, title.c_str());
    if (!window) {
        std::fputs("Error: the window could not be created (OpenGL 3.3 is required).\n", stderr);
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
    std::fprintf(stderr, "%.*s\n", int(text.size()), text.data());
    if (std::getenv("NARVO_NO_ERROR_DIALOG")) return;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) return;

    need_glyphs(title);
    need_glyphs(text);  // paths and messages may hold any script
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
        glfwWaitEventsTimeout(0.25);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        draw_modal_dialogs(dialogs);
        ImGui::Render();
        render_frame(window);
        glfwSwapBuffers(window);
    }
    stop_imgui();
    glfwDestroyWindow(window);
}

}  // namespace narvo
