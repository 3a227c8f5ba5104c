// Starts the real window on a virtual X display (Xvfb, started here and ended
// after each test) and checks what it draws and how it starts.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <deque>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#define STB_IMAGE_STATIC
// The SIMD paths need -O2 to see their shift counts as constants; the test
// only decodes one screenshot.
#define STBI_NO_SIMD
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <fmt/format.h>

#include "app/analyzer_app.hpp"
#include "app/project_flow.hpp"
#include "app/window/icon.hpp"
#include "app_builder/package.hpp"
#include "logfile/blf/writer.hpp"
#include "platform/child_process.hpp"
#include "project/file.hpp"
#include "project/tab_record.hpp"
#include "platform/instance_lock.hpp"
#include "views/project_records.hpp"
#include "views/signal_graph/project_record.hpp"
#include "support/kept_screens.hpp"
#include "support/log_test_support.hpp"
#include "support/pixels.hpp"
#include "support/program_run.hpp"
#include "support/xvfb_display.hpp"

// Last: Xlib defines short macros (None, Status, Bool).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace narvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
    std::array<int, 3> at(int x, int y) const {
        const auto* p = &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
        return {p[0], p[1], p[2]};
    }
};

std::optional<Image> load_png(const fs::path& path) {
    Image image;
    int channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &image.width, &image.height, &channels, 4);
    if (!data) return std::nullopt;
    image.rgba.assign(data, data + std::size_t(image.width) * std::size_t(image.height) * 4);
    stbi_image_free(data);
    return image;
}

using test::find_program;

// True while a process holds a flock on `file`, read from /proc/locks, whose
// lines name the locked file by device and inode ("1: FLOCK  ADVISORY  WRITE
// 4242 fe:00:1234 0 EOF"; a waiter's line carries "->" before the kind).
bool flock_is_held(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return false;
    const std::string where = fmt::format("{:02x}:{:02x}:{}", major(info.st_dev), minor(info.st_dev), info.st_ino);
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, locked;
        fields >> number >> kind >> mode >> access >> pid >> locked;
        if (kind == "FLOCK" && locked == where) return true;
    }
    return false;
}

// Time-outs for a slow, loaded machine: generous, and only ever upper bounds.
constexpr auto kStartTimeout = 120s;

// The virtual display: Xvfb picks a free display number and tells it on stdout.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb_.emplace(kStartTimeout, screen_);
        if (xvfb_->outcome() == test::XvfbDisplay::Outcome::NotInstalled) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
        if (!fs::exists(NARVO_EXECUTABLE)) GTEST_SKIP() << "the narvo program was not built";
        ASSERT_NE(xvfb_->outcome(), test::XvfbDisplay::Outcome::Failed) << xvfb_->error();
        if (xvfb_->outcome() == test::XvfbDisplay::Outcome::NoDisplay) GTEST_SKIP() << "Xvfb could not start a display here";
        display_ = xvfb_->name();

        dir_ = folder_.path();
        fs::create_directories(dir_ / "runtime");
        fs::permissions(dir_ / "runtime", fs::perms::owner_all);
        // Every child inherits these: its own display, lock folder and config folder.
        for (const char* name : kEnvironment) {
            const char* value = std::getenv(name);
            saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("DISPLAY", display_.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (dir_ / "runtime").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
        // Under AddressSanitizer: the one known leak inside the system's GL
        // driver, named in its own suppression file; nothing else is suppressed.
        ::setenv("LSAN_OPTIONS", "suppressions=" NARVO_SOURCE_DIR "/tests/app/gl_driver_leak.supp:print_suppressions=0", 1);
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        ::setenv("NARVO_NO_ERROR_DIALOG", "1", 1);
        ::setenv("NARVO_NO_UPDATE_CHECK", "1", 1);
        ::unsetenv("WAYLAND_DISPLAY");
    }

    void TearDown() override {
        for (auto& child : children_) {
            if (!child.exit_status()) {
                child.kill_group(SIGKILL);
                child.wait();
            }
        }
        xvfb_.reset();
        for (const auto& [name, value] : saved_env_) {
            if (value) ::setenv(name, value->c_str(), 1); else ::unsetenv(name);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    platform::ChildProcess& start_narvo(const std::vector<std::string>& args = {}) {
        std::vector<std::string> argv = {NARVO_EXECUTABLE};
        argv.insert(argv.end(), args.begin(), args.end());
        return start_program(argv);
    }

    // A window run to its screenshot: the picture and what the window printed.
    struct DrawnWindow {
        Image image;
        std::string out;
    };

    // Starts the window with `args`, lets it draw `frames` frames and write its
    // screenshot to `shot`, and waits for it to close by itself. None, with
    // the failure said (after `label`), when it did not close, ended with an
    // error or wrote no screenshot.
    std::optional<DrawnWindow> draw_window(const fs::path& shot, const char* frames, const std::vector<std::string>& args = {},
                                           std::string_view label = "") {
        ::setenv("NARVO_TEST_SCREENSHOT", shot.c_str(), 1);
        ::setenv("NARVO_TEST_FRAMES", frames, 1);
        auto& narvo = start_narvo(args);
        const auto ended = narvo.wait_for(kStartTimeout);
        if (!ended.has_value() || !ended->has_value()) {
            ADD_FAILURE() << label << " the window did not close after its frames";
            return std::nullopt;
        }
        std::string out = read_all(narvo.stdout_pipe);
        if ((*ended)->code != 0) {
            ADD_FAILURE() << label << " " << read_all(narvo.stderr_pipe);
            return std::nullopt;
        }
        auto image = load_png(shot);
        if (!image) {
            ADD_FAILURE() << label << " no screenshot";
            return std::nullopt;
        }
        return DrawnWindow{std::move(*image), std::move(out)};
    }

    platform::ChildProcess& start_program(const std::vector<std::string>& argv) {
        platform::SpawnOptions options;
        options.stdout_stream = platform::StdStream::Pipe;
        options.stderr_stream = platform::StdStream::Pipe;
        options.working_dir = dir_;
        auto child = platform::spawn_process(argv, options);
        EXPECT_TRUE(child.has_value()) << (child ? "" : child.error());
        children_.push_back(std::move(child).value());
        return children_.back();
    }

    // Runs a tool on the virtual display and returns what it printed.
    static std::string run_tool(const std::vector<std::string>& argv) {
        platform::SpawnOptions options;
        options.stdout_stream = platform::StdStream::Pipe;
        options.stderr_stream = platform::StdStream::Null;
        auto tool = platform::spawn_process(argv, options);
        if (!tool) return {};
        std::string out = read_all(tool->stdout_pipe);
        tool->wait();
        return out;
    }

    static std::string read_all(platform::UniqueFd& fd) {
        auto text = platform::read_to_end(fd.get());
        return text ? *text : std::string();
    }

    // True once the program has ended (it is then waited for).
    static bool has_ended(platform::ChildProcess& program) {
        const auto ended = program.wait_for(0ms);
        return !ended || ended->has_value();
    }

    // What a wait for a program's window says when the program ended first.
    static std::string ended_early(platform::ChildProcess& program) {
        (void)program.wait_for(kStartTimeout);
        return "the program ended; its standard error: " + read_all(program.stderr_pipe);
    }

    // Reads the program's output into `out` until `text` appears or `deadline`
    // passes; false when the output ends first.
    static bool read_output_until(platform::ChildProcess& program, std::string& out, std::string_view text,
                                  std::chrono::steady_clock::time_point deadline) {
        return read_output_until(program, out, [text](const std::string& read) { return read.find(text) != std::string::npos; },
                                 deadline);
    }

    // Reads the program's output into `out` until `done` holds for it or
    // `deadline` passes; false when the output ends first.
    static bool read_output_until(platform::ChildProcess& program, std::string& out,
                                  const std::function<bool(const std::string&)>& done,
                                  std::chrono::steady_clock::time_point deadline) {
        while (!done(out) && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{program.stdout_pipe.get(), POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(program.stdout_pipe.get(), buffer, sizeof buffer);
            if (n <= 0) return false;
            out.append(buffer, std::size_t(n));
        }
        return true;
    }

    // A wait on what a program prints, read into `out`: a call reads on until
    // `text` appears or `timeout` passes and says whether it appeared; when the
    // output ends first, the failure names the program's standard error.
    struct OutputWait {
        platform::ChildProcess& program;
        std::string& out;

        bool operator()(const std::string& text, std::chrono::milliseconds timeout = kStartTimeout) const {
            if (!read_output_until(program, out, text, std::chrono::steady_clock::now() + timeout)) {
                ADD_FAILURE() << "waiting for \"" << text << "\": " << ended_early(program);
            }
            return out.find(text) != std::string::npos;
        }

        // Reads on until the window has drawn a frame with the pointer at
        // (x, y) of the window, the last place the frame statistics say it
        // saw the pointer, or `timeout` passes; says whether it has.
        bool pointer_at(int x, int y, std::chrono::milliseconds timeout = 30s) const {
            const std::string line = fmt::format("pointer at {} {}\n", x, y);
            const auto there = [&](const std::string& read) {
                const auto last = read.rfind("pointer at ");
                return last != std::string::npos && read.compare(last, line.size(), line) == 0;
            };
            if (!read_output_until(program, out, there, std::chrono::steady_clock::now() + timeout)) {
                ADD_FAILURE() << "waiting for the pointer at " << x << " " << y << ": " << ended_early(program);
            }
            return there(out);
        }
    };

    // Clicks the left button at (x, y) of the window: the press is sent once
    // the window has drawn a frame with the pointer there (the frame
    // statistics on), so that it lands where the window saw the pointer.
    static bool click_at(const fs::path& xdotool, const std::string& window_id, int x, int y, const OutputWait& wait_for) {
        run_tool({xdotool.string(), "mousemove", "--window", window_id, std::to_string(x), std::to_string(y)});
        if (!wait_for.pointer_at(x, y)) return false;
        run_tool({xdotool.string(), "click", "1"});
        return true;
    }

    // The X id of the first window whose name matches `pattern` (a regular
    // expression, as xdotool's search takes it) once the program shows it;
    // empty, with the failure said, when the program ends first or the time is up.
    std::string window_id_of(const fs::path& xdotool, platform::ChildProcess& program, const std::string& pattern) {
        const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string found = run_tool({xdotool.string(), "search", "--name", pattern});
            if (!found.empty()) return found.substr(0, found.find('\n'));
            if (has_ended(program)) {
                ADD_FAILURE() << "no window named \"" << pattern << "\": " << ended_early(program);
                return {};
            }
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "no window named \"" << pattern << "\" after " << kStartTimeout.count() << " s";
        return {};
    }

    // True while a process holds the single-instance lock. It only looks (at
    // the kernel's list of locks), so a window starting meanwhile never finds
    // the lock taken by the probe.
    bool lock_is_held() const { return flock_is_held(dir_ / "runtime" / std::string(platform::kSingleInstanceLockName)); }

    static constexpr const char* kEnvironment[] = {"DISPLAY", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "LSAN_OPTIONS", "NARVO_NO_ERROR_DIALOG",
                                                   "WAYLAND_DISPLAY", "NARVO_TEST_SCREENSHOT", "NARVO_TEST_FRAMES",
                                                   "NARVO_TEST_FRAME_STATS", "NARVO_TEST_SAVE_PROJECT", "NARVO_NO_UPDATE_CHECK",
                                                   "NARVO_TEST_WINDOW_SIZE", "NARVO_TEST_OPEN_HARDWARE", "NARVO_TEST_CONSOLE", "NARVO_TEST_OPEN_LOG", "NARVO_TEST_COMMAND", "NARVO_TEST_UPDATE_SERVICE"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_env_;
    std::optional<test::XvfbDisplay> xvfb_;
    // A deque: start_narvo hands out references that must outlive later starts.
    std::deque<platform::ChildProcess> children_;
    std::string display_;
    testing::TempDir folder_;
    fs::path dir_;
    std::string screen_ = "1280x900x24";
};

TEST_F(WindowTest, DrawsTheFourWorkspacesAndTheDefaultTabs) {
    ::setenv("NARVO_TEST_FRAME_STATS", "1", 1);
    const auto drawn = draw_window(dir_ / "shot.png", "40");
    ASSERT_TRUE(drawn.has_value());
    std::printf("%s", drawn->out.c_str());  // the frame time of the default workspace
    // Every start of the window registers the file types for a double-click.
    EXPECT_TRUE(fs::is_regular_file(dir_ / "data" / "applications" / "narvo.desktop"));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "data" / "mime" / "packages" / "narvo.xml"));
    const Image* image = &drawn->image;
    EXPECT_EQ(image->width, 1200);
    EXPECT_EQ(image->height, 800);

    // The workspaces bar below the top panel: the coloured dot of each of the four workspaces.
    const std::array<std::array<int, 3>, 4> dots = {{{47, 132, 177}, {63, 168, 92}, {230, 140, 60}, {160, 100, 200}}};
    int bar_centre = -1;
    for (const auto& colour : dots) {
        bool found = false;
        for (int y = 40; y < 160 && !found; ++y) {
            for (int x = 0; x < 700 && !found; ++x) {
                // A dot: the colour with the same colour four pixels to the right of nothing like it.
                if (test::near_colour(image->at(x, y), colour, 6) && test::near_colour(image->at(x + 2, y), colour, 6) &&
                    !test::near_colour(image->at(x + 10, y), colour, 6)) {
                    found = true;
                    if (bar_centre < 0) bar_centre = y + 3;
                }
            }
        }
        EXPECT_TRUE(found) << "workspace dot " << colour[0] << "," << colour[1] << "," << colour[2];
    }
    ASSERT_GT(bar_centre, 0);
    const int shift = bar_centre - 12;  // the bar's centre was at 12 before the top panel

    // Three tab groups, each with a title drawn in its tab bar: count text-dark
    // pixels in the bar rows of the upper-left, upper-right and lower group.
    const auto dark_pixels = [&](int x0, int x1, int y0, int y1) {
        return test::count_pixels_where(*image, {x0, y0, x1, y1}, test::dark_text_pixel);
    };
    EXPECT_GT(dark_pixels(0, 590, 26 + shift, 48 + shift), 40) << "Signal Tree tab title";
    EXPECT_GT(dark_pixels(610, 1200, 26 + shift, 48 + shift), 80) << "Log Monitor and Transmit tab titles";
    // The lower group sits at the same share of the (now shorter) dock area.
    const int lower = 24 + shift + int(std::lround((571.0 - 24.0) / 776.0 * double(776 - shift)));
    EXPECT_GT(dark_pixels(0, 1200, lower, lower + 23), 80) << "Signal Graph and Console tab titles";
    // The focused group's current tab (Signal Graph) has the light-blue look.
    EXPECT_GT(test::count_pixels(*image, {185, 225, 255}, 2, {0, lower, 300, lower + 23}), 500);
    // The top panel's glyphs: its buttons and texts in the rows above the bar.
    EXPECT_GT(dark_pixels(0, 1200, 4, bar_centre - 14), 400) << "top panel texts";
    // The View button of the Log Monitor, open in the first workspace: filled in its colour.
    EXPECT_GT(test::count_pixels(*image, {47, 132, 177}, 3, {0, 4, 700, bar_centre - 14}), 150)
        << "View buttons show the workspace colour";
}

// The window at its smallest and with the Hardware Inputs window open, kept for a look.
// The window keeps its linked shader program in the cache folder and loads it
// at later starts; a kept copy the driver refuses is made again. Every start
// draws the same pixels.
TEST_F(WindowTest, KeepsItsShaderProgramAndDrawsTheSameWithOrWithoutIt) {
    const fs::path kept = dir_ / "cache" / "Narvo" / "gui_program.bin";
    const auto compiled = draw_window(dir_ / "compiled.png", "3", {}, "first start:");
    ASSERT_TRUE(compiled);
    ASSERT_TRUE(fs::is_regular_file(kept)) << "no program kept after the first start";
    std::string bytes;
    {
        std::ifstream in(kept, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 64u);
    const auto same_pixels = [&](const Image& image) {
        return image.width == compiled->image.width && image.height == compiled->image.height && image.rgba == compiled->image.rgba;
    };

    const auto loaded = draw_window(dir_ / "loaded.png", "3", {}, "start with the kept program:");
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(same_pixels(loaded->image)) << "the kept program draws differently";

    // A kept program made by another renderer (or from other shaders) is not
    // loaded, and one the driver refuses (its binary spoiled behind an intact
    // header) is not drawn with: each is made again.
    std::string other_renderer = bytes;
    other_renderer[8] = char(other_renderer[8] ^ 0x20);  // the renderer's name opens the identity
    std::string spoiled = bytes;
    for (std::size_t i = spoiled.size() - 48; i < spoiled.size(); ++i) spoiled[i] = char(0xA5);
    for (const auto& [label, stale] : {std::pair{"made by another renderer", other_renderer}, std::pair{"spoiled", spoiled}}) {
        {
            std::ofstream out(kept, std::ios::binary | std::ios::trunc);
            out << stale;
        }
        const auto remade = draw_window(dir_ / "remade.png", "3", {}, label);
        ASSERT_TRUE(remade);
        EXPECT_TRUE(same_pixels(remade->image)) << label << ": drawn differently";
        std::string rewritten;
        {
            std::ifstream in(kept, std::ios::binary);
            rewritten.assign(std::istreambuf_iterator<char>(in), {});
        }
        EXPECT_NE(rewritten, stale) << label << ": not made again";
    }
}

TEST_F(WindowTest, TopPanelAndHardwareInputsFitSmallAndLargeWindows) {
    const fs::path keep = test::kept_screens_folder(dir_);
    struct Shot {
        const char* name;
        const char* size;
        bool hardware;
        int width;
        int height;
    };
    const Shot shots[] = {{"top_panel_1200x800.png", "1200x800", false, 1200, 800},
                          {"top_panel_640x480.png", "640x480", false, 640, 480},
                          {"hardware_inputs_1200x800.png", "1200x800", true, 1200, 800},
                          {"hardware_inputs_640x480.png", "640x480", true, 640, 480}};
    std::vector<Image> images;
    for (const Shot& shot : shots) {
        const fs::path path = dir_ / shot.name;
        ::setenv("NARVO_TEST_WINDOW_SIZE", shot.size, 1);
        ::setenv("NARVO_TEST_OPEN_HARDWARE", shot.hardware ? "1" : "0", 1);
        auto drawn = draw_window(path, "30", {}, shot.name);
        ASSERT_TRUE(drawn.has_value()) << shot.name;
        auto* image = &drawn->image;
        EXPECT_EQ(image->width, shot.width);
        EXPECT_EQ(image->height, shot.height);
        fs::copy_file(path, keep / shot.name, fs::copy_options::overwrite_existing);
        images.push_back(std::move(*image));
    }
    // The open Hardware Inputs window changes a large part of the picture below the panel.
    for (std::size_t i : {0u, 1u}) {
        const Image& closed = images[i];
        const Image& open = images[i + 2];
        int changed = 0;
        for (int y = 60; y < closed.height; ++y) {
            for (int x = 0; x < closed.width; ++x) changed += test::near_colour(closed.at(x, y), open.at(x, y), 2) ? 0 : 1;
        }
        EXPECT_GT(changed, closed.width * 40) << shots[i + 2].name;
    }
}

// A heartbeat counter (message 100) and a motor command (message 101) with a
// signed steering value and a drive level.
constexpr const char* kMotorDbc = R"(VERSION ""

BU_: DRIVER MOTOR

BO_ 100 DRIVER_HEARTBEAT: 1 DRIVER
 SG_ DRIVER_HEARTBEAT_cmd : 0|8@1+ (1,0) [0|0] "" MOTOR

BO_ 101 MOTOR_CMD: 1 DRIVER
 SG_ MOTOR_CMD_steer : 0|4@1- (1,-5) [-5|5] "" MOTOR
 SG_ MOTOR_CMD_drive : 4|4@1+ (1,0) [0|9] "" MOTOR
)";

// 15 s of traffic: the heartbeat every 10 ms counting up by 8, the motor
// command every 100 ms sweeping its steering and drive, and another message.
std::vector<CanFrame> motor_traffic() {
    std::vector<CanFrame> frames;
    for (std::uint32_t i = 0; i < 1'500; ++i) {
        const std::uint8_t heartbeat[] = {static_cast<std::uint8_t>(i * 8)};
        frames.push_back(new_can_frame(100, heartbeat, 1));
        frames.back().timestamp_us = 20'000 + i * 10'000;
        if (i % 10 != 5) continue;
        const std::uint32_t step = i / 10;
        const std::uint8_t command[] = {static_cast<std::uint8_t>((step % 11) | ((step / 3 % 10) << 4))};
        frames.push_back(new_can_frame(101, command, 1));
        frames.back().timestamp_us = 20'000 + i * 10'000 + 30;
        const std::uint8_t other[] = {0x4A, 0x28, static_cast<std::uint8_t>(step), 0x07};
        frames.push_back(new_can_frame(17, other, 1));
        frames.back().timestamp_us = 20'000 + i * 10'000 + 60;
    }
    return frames;
}

// A log plotted with a DBC, in each layout of the Signal Graph; the
// screenshots are kept for a look.
TEST_F(WindowTest, PlotsALogWithADbcInEveryGraphLayout) {
    const fs::path log = dir_ / "motor.blf";
    const fs::path dbc = dir_ / "motor.dbc";
    ASSERT_TRUE(write_blf_frames(log, motor_traffic()));
    std::ofstream(dbc) << kMotorDbc;
    const fs::path keep = test::kept_screens_folder(dir_);
    const std::pair<const char*, GraphLayoutMode> layouts[] = {{"SharedAxis", GraphLayoutMode::SharedAxis},
                                                               {"OverlayEach", GraphLayoutMode::OverlayEach},
                                                               {"StackedLanes", GraphLayoutMode::StackedLanes},
                                                               {"ValueTiles", GraphLayoutMode::ValueTiles}};
    for (const auto& [layout, mode] : layouts) {
        const fs::path project = dir_ / (std::string(layout) + ".nrvfg");
        ProjectConfig config;
        config.dbc_paths[1] = dbc.string();
        SignalGraphProjectRecord graphs;
        graphs.graph_selected_signals = InstanceMap<std::vector<SavedSignal>>{
            {1, {{1, 100, "DRIVER_HEARTBEAT_cmd"}, {1, 101, "MOTOR_CMD_steer"}, {1, 101, "MOTOR_CMD_drive"}}}};
        graphs.graph_layout_modes = InstanceMap<GraphLayoutMode>{{1, mode}};
        store_tab_record(graphs, config);
        std::ofstream(project) << project_config_to_text(config);
        const fs::path shot = keep / (std::string("graph_") + layout + ".png");
        ::setenv("NARVO_TEST_OPEN_LOG", log.c_str(), 1);
        const auto drawn = draw_window(shot, "60", {project.string()});
        ASSERT_TRUE(drawn.has_value());
        const Image* image = &drawn->image;
        // The Signal Graph is the lower group's tab: the first two signals' palette
        // colours (206, 145, 120) and (78, 201, 176) are drawn there.
        const test::PixelRect below{0, 560, image->width, image->height};
        const int first = test::count_pixels(*image, {206, 145, 120}, 12, below);
        const int second = test::count_pixels(*image, {78, 201, 176}, 12, below);
        EXPECT_GT(first, 40) << layout << ": DRIVER_HEARTBEAT_cmd is not drawn";
        EXPECT_GT(second, 20) << layout << ": MOTOR_CMD_steer is not drawn";
    }
}

// A typed "@log.go=10.1" moves the workspace's Log Monitor to the frame at
// 10.1 s and puts the Signal Graph's marker there; the screenshot is kept.
TEST_F(WindowTest, ALogGoCommandMovesTheLogMonitorAndTheGraph) {
    const fs::path log = dir_ / "motor.blf";
    const fs::path dbc = dir_ / "motor.dbc";
    std::vector<CanFrame> frames = motor_traffic();
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i].timestamp_us = i * 6'250;
    ASSERT_TRUE(write_blf_frames(log, frames));
    std::ofstream(dbc) << kMotorDbc;
    const fs::path project = dir_ / "jump.nrvfg";
    ProjectConfig config;
    config.dbc_paths[1] = dbc.string();
    SignalGraphProjectRecord graphs;
    graphs.graph_selected_signals = InstanceMap<std::vector<SavedSignal>>{{1, {{1, 101, "MOTOR_CMD_steer"}}}};
    store_tab_record(graphs, config);
    std::ofstream(project) << project_config_to_text(config);
    const fs::path keep = test::kept_screens_folder(dir_);
    const fs::path shot = keep / "log_go.png";
    ::setenv("NARVO_TEST_OPEN_LOG", log.c_str(), 1);
    ::setenv("NARVO_TEST_COMMAND", "@log.go=10.1", 1);
    const auto drawn = draw_window(shot, "80", {project.string()});
    ASSERT_TRUE(drawn.has_value());
    const std::string& out = drawn->out;
    EXPECT_NE(out.find("[tool_result]\ncommand: log.go\nrequested_prefix: 10.1\nstatus: ok\n"), std::string::npos) << out;
    EXPECT_NE(out.find("frame_index: 1616\ntimestamp: 10.100000s"), std::string::npos) << out;
    EXPECT_EQ(out.find("[navigation_notice]"), std::string::npos) << out;
    const Image* image = &drawn->image;
    // The Log Monitor (the right half above the graph) shows the row it jumped
    // to selected: one band of the selection fill, a row high (the Signal
    // Tree on the left marks its plotted signal in the same fill).
    std::vector<int> selected_lines;
    for (int y = 0; y < image->height * 7 / 10; ++y) {
        const int x0 = image->width / 2 + 20, x1 = image->width - 20;
        const int filled = test::count_pixels(*image, {218, 236, 246}, 3, {x0, y, x1, y + 1});
        if (filled * 10 > (x1 - x0) * 3) selected_lines.push_back(y);
    }
    ASSERT_FALSE(selected_lines.empty()) << "no selected row in the Log Monitor";
    EXPECT_EQ(selected_lines.back() - selected_lines.front() + 1, int(selected_lines.size())) << "one band";
    EXPECT_NEAR(double(selected_lines.size()), 22.0, 3.0) << "one row high";
    // The graph, centred on the jump, draws its "Log" marker as the one bluish
    // vertical line in the middle of the plot (10.1 s on its time axis).
    int marker_x = -1;
    int marker_pixels = 0;
    for (int x = 640; x < image->width; ++x) {
        const int bluish = test::count_pixels_where(*image, {x, 655, x + 1, 755}, [](test::PixelColour p) {
            const auto [r, g, b] = p;
            return b > r + 60 && b > g + 20;
        });
        if (bluish > marker_pixels) {
            marker_pixels = bluish;
            marker_x = x;
        }
    }
    EXPECT_GT(marker_pixels, 60);
    EXPECT_NEAR(marker_x, 911, 6);
}

// A log named on the command line loads at start-up.
TEST_F(WindowTest, LoadsTheLogNamedOnTheCommandLine) {
    const fs::path log = dir_ / "named.blf";
    std::vector<CanFrame> frames;
    for (std::uint32_t i = 0; i < 2'500; ++i) {
        const std::uint8_t data[] = {static_cast<std::uint8_t>(i)};
        CanFrame frame = new_can_frame(0x200 + i % 5, data, 1 + i % 2);
        frame.timestamp_us = 1'000'000 + i * 1'000;
        frames.push_back(frame);
    }
    ASSERT_TRUE(write_blf_frames(log, frames));
    ::setenv("NARVO_TEST_SCREENSHOT", (dir_ / "loaded.png").c_str(), 1);
    ::setenv("NARVO_TEST_FRAMES", "60", 1);
    ::setenv("NARVO_TEST_CONSOLE", "1", 1);
    auto& narvo = start_narvo({log.string()});
    const auto ended = narvo.wait_for(kStartTimeout);
    ASSERT_TRUE(ended.has_value() && ended->has_value()) << "the window did not close after its frames";
    const std::string out = read_all(narvo.stdout_pipe);
    EXPECT_NE(out.find("Loaded 2500 frames (Error: 0) from " + log.string()), std::string::npos) << out;
}

// A project that names a log loads it at start-up (stored relative to the
// project), and the project saved from the window keeps it.
TEST_F(WindowTest, OpensTheLogsOfAProjectAndSavesThemWithIt) {
    fs::create_directories(dir_ / "logs");
    const fs::path log = dir_ / "logs" / "bench.blf";
    std::vector<CanFrame> frames;
    for (std::uint32_t i = 0; i < 1'200; ++i) {
        const std::uint8_t data[] = {static_cast<std::uint8_t>(i), 0x11};
        CanFrame frame = new_can_frame(0x300 + i % 3, data, 1);
        frame.timestamp_us = 500'000 + i * 2'000;
        frames.push_back(frame);
    }
    ASSERT_TRUE(write_blf_frames(log, frames));
    ProjectConfig config;
    config.log_paths = {"logs/bench.blf"};
    std::ofstream(dir_ / "with_log.nrvfg") << project_config_to_text(config);
    const fs::path saved = dir_ / "saved_with_log.nrvfg";
    ::setenv("NARVO_TEST_SCREENSHOT", (dir_ / "with_log.png").c_str(), 1);
    ::setenv("NARVO_TEST_FRAMES", "60", 1);
    ::setenv("NARVO_TEST_CONSOLE", "1", 1);
    ::setenv("NARVO_TEST_SAVE_PROJECT", saved.c_str(), 1);
    auto& narvo = start_narvo({(dir_ / "with_log.nrvfg").string()});
    const auto ended = narvo.wait_for(kStartTimeout);
    ::unsetenv("NARVO_TEST_SAVE_PROJECT");
    ASSERT_TRUE(ended.has_value() && ended->has_value()) << "the window did not close after its frames";
    ASSERT_EQ((*ended)->code, 0) << read_all(narvo.stderr_pipe);
    const std::string out = read_all(narvo.stdout_pipe);
    EXPECT_NE(out.find("Loaded 1200 frames (Error: 0) from " + log.string()), std::string::npos) << out;
    const auto stored = ProjectConfig::from_json_value(read_project_text(saved).value(), tab_key_reader());
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_EQ(stored->log_paths, std::vector<std::string>{"logs/bench.blf"});
}

// A user starts and stops a measurement with the top panel's button: real
// clicks through the X server, the console tells what happened.
TEST_F(WindowTest, TopPanelButtonStartsAndStopsAMeasurement) {
    const auto xdotool = find_program("xdotool");
    if (!xdotool) GTEST_SKIP() << "xdotool is not installed (package xdotool)";
    ::setenv("NARVO_TEST_FRAME_STATS", "1", 1);
    ::setenv("NARVO_TEST_CONSOLE", "1", 1);
    auto& narvo = start_narvo();
    std::string out;
    const OutputWait wait_for{narvo, out};
    ASSERT_TRUE(wait_for("measurement button centre at ")) << out;
    std::string window_id = window_id_of(*xdotool, narvo, "Narvo \\[");
    ASSERT_FALSE(window_id.empty());
    // The first frames settle the layout: move the pointer over the window to
    // draw a few more, and take where the button ended up.
    run_tool({xdotool->string(), "mousemove", "--window", window_id, "5", "300"});
    wait_for("no such line", 1500ms);  // reads what the window printed meanwhile
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + out.rfind("measurement button centre at "), "measurement button centre at %d %d", &x, &y), 2);
    const auto click = [&] { return click_at(*xdotool, window_id, x, y, wait_for); };
    ASSERT_TRUE(click()) << out;
    ASSERT_TRUE(wait_for("All hardware inputs started successfully.")) << out;
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(click()) << out;
    ASSERT_TRUE(wait_for("Logging stopped.")) << out;
    EXPECT_EQ(out.find("Cannot start measurement"), std::string::npos) << out;
}

// Starting a measurement moves nothing in the top panel: at a window width
// that leaves little room beside the status area, the panel's height and the
// rectangles of its Hardware, DBC/Bus and measurement buttons are the same
// before the click and while measuring.
TEST_F(WindowTest, TopPanelKeepsItsLayoutWhenAMeasurementStarts) {
    const auto xdotool = find_program("xdotool");
    if (!xdotool) GTEST_SKIP() << "xdotool is not installed (package xdotool)";
    for (const char* size : {"1000x700", "1200x800"}) {
        ::setenv("NARVO_TEST_FRAME_STATS", "1", 1);
        ::setenv("NARVO_TEST_CONSOLE", "1", 1);
        ::setenv("NARVO_TEST_WINDOW_SIZE", size, 1);
        auto& narvo = start_narvo();
        std::string out;
        const OutputWait wait_for{narvo, out};
        const auto last_layout = [&] {
            const auto at = out.rfind("top panel layout: ");
            return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
        };
        ASSERT_TRUE(wait_for("measurement button centre at ")) << out;
        std::string window_id = window_id_of(*xdotool, narvo, "Narvo \\[");
        ASSERT_FALSE(window_id.empty());
        run_tool({xdotool->string(), "mousemove", "--window", window_id, "5", "300"});
        wait_for("no such line", 1500ms);
        const std::string before = last_layout();
        ASSERT_FALSE(before.empty()) << out;
        int x = 0, y = 0;
        ASSERT_EQ(std::sscanf(out.c_str() + out.rfind("measurement button centre at "), "measurement button centre at %d %d", &x, &y), 2);
        ASSERT_TRUE(click_at(*xdotool, window_id, x, y, wait_for)) << out;
        ASSERT_TRUE(wait_for("All hardware inputs started successfully.")) << out;
        wait_for("no such line", 1500ms);  // the measurement's frames are drawn meanwhile
        EXPECT_EQ(last_layout(), before) << size << "\n" << out;
        narvo.kill_group(SIGKILL);
        narvo.wait();
    }
}

// Resizing the window with every tab holding data (a log in the Log Monitor,
// its DBC's messages in the Signal Tree, plotted signals) never trips an
// assertion of the toolkit (this build keeps them on): the window lives
// through each size, down to the smallest it allows.
TEST_F(WindowTest, ResizesWithPopulatedTabsWithoutAnAssertion) {
    const auto xdotool = find_program("xdotool");
    if (!xdotool) GTEST_SKIP() << "xdotool is not installed (package xdotool)";
    const fs::path log = dir_ / "motor.blf";
    const fs::path dbc = dir_ / "motor.dbc";
    ASSERT_TRUE(write_blf_frames(log, motor_traffic()));
    std::ofstream(dbc) << kMotorDbc;
    ProjectConfig config;
    config.dbc_paths[1] = dbc.string();
    SignalGraphProjectRecord graphs;
    graphs.graph_selected_signals = InstanceMap<std::vector<SavedSignal>>{
        {1, {{1, 100, "DRIVER_HEARTBEAT_cmd"}, {1, 101, "MOTOR_CMD_steer"}}}};
    store_tab_record(graphs, config);
    const fs::path project = dir_ / "resize.nrvfg";
    std::ofstream(project) << project_config_to_text(config);
    ::setenv("NARVO_TEST_CONSOLE", "1", 1);
    ::setenv("NARVO_TEST_OPEN_LOG", log.c_str(), 1);
    auto& narvo = start_narvo({project.string()});
    std::string out;
    const OutputWait wait_for{narvo, out};
    ASSERT_TRUE(wait_for("Loaded ")) << out;
    std::string window_id = window_id_of(*xdotool, narvo, "Narvo");
    ASSERT_FALSE(window_id.empty());
    for (const char* size : {"1280x900", "800x600", "640x480", "1000x700"}) {
        const std::string text(size);
        const std::string width = text.substr(0, text.find('x')), height = text.substr(text.find('x') + 1);
        run_tool({xdotool->string(), "windowsize", window_id, width, height});
        // Pointer moves over the window draw frames at the new size.
        for (const char* at : {"40", "200", "400"}) {
            run_tool({xdotool->string(), "mousemove", "--window", window_id, at, at});
            std::this_thread::sleep_for(150ms);
        }
        wait_for("no such line", 500ms);
        const auto ended = narvo.wait_for(0ms);
        ASSERT_TRUE(ended.has_value()) << ended.error();
        ASSERT_FALSE(ended->has_value()) << "the window ended at " << size << "\n" << read_all(narvo.stderr_pipe);
    }
}

// The window keeps drawing while it measures 100,000 frames per second: the
// simulator replays a loaded second of traffic (100,000 frames, 10 us apart)
// in a loop, the user starts and stops the measurement with the top panel's
// button, and the window prints its frame rate and frame times while the
// measurement ran (figures only: a loaded machine says nothing of a user's).
TEST_F(WindowTest, KeepsDrawingWhileMeasuringOneHundredThousandFramesPerSecond) {
    const auto xdotool = find_program("xdotool");
    if (!xdotool) GTEST_SKIP() << "xdotool is not installed (package xdotool)";
    const fs::path log = dir_ / "second_of_traffic.blf";
    std::vector<CanFrame> frames;
    frames.reserve(100'000);
    for (std::uint32_t i = 0; i < 100'000; ++i) {
        const std::uint8_t data[] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0x11, 0x22,
                                     0x33, 0x44, 0x55, static_cast<std::uint8_t>(i % 64)};
        CanFrame frame = new_can_frame(0x100 + i % 64, data, 1);
        frame.timestamp_us = i * 10;
        frames.push_back(frame);
    }
    ASSERT_TRUE(write_blf_frames(log, frames));
    ::setenv("NARVO_TEST_FRAME_STATS", "1", 1);
    ::setenv("NARVO_TEST_CONSOLE", "1", 1);
    auto& narvo = start_narvo({log.string()});
    std::string out;
    const OutputWait wait_for{narvo, out};
    ASSERT_TRUE(wait_for("Loaded 100000 frames (Error: 0)")) << out;
    ASSERT_TRUE(wait_for("measurement button centre at ")) << out;
    std::string window_id = window_id_of(*xdotool, narvo, "Narvo \\[");
    ASSERT_FALSE(window_id.empty());
    run_tool({xdotool->string(), "mousemove", "--window", window_id, "5", "300"});
    wait_for("no such line", 1500ms);
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + out.rfind("measurement button centre at "), "measurement button centre at %d %d", &x, &y), 2);
    const auto click = [&] { return click_at(*xdotool, window_id, x, y, wait_for); };
    ASSERT_TRUE(click()) << out;
    ASSERT_TRUE(wait_for("All hardware inputs started successfully.")) << out;
    wait_for("no such line", 5s);
    ASSERT_TRUE(click()) << out;
    ASSERT_TRUE(wait_for("while measuring: ")) << out;
    ASSERT_TRUE(wait_for("Logging stopped.")) << out;

    double frames_per_second = 0, seconds = 0, mean_ms = 0, longest_ms = 0;
    long drawn = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + out.find("while measuring: "),
                          "while measuring: %lf frames/s over %lf s; frame time mean %lf ms, longest %lf ms over %ld frames",
                          &frames_per_second, &seconds, &mean_ms, &longest_ms, &drawn),
              5)
        << out;
    unsigned long long logged = 0;
    double minutes = 0;
    const auto finalized = out.find("Temporary log finalized: ");
    ASSERT_NE(finalized, std::string::npos) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + finalized, "Temporary log finalized: %llu frames, %lf minutes", &logged, &minutes), 2);
    std::printf("measuring %.0f frames/s for %.2f s: the window drew %.1f frames/s, frame time mean %.3f ms, longest %.3f ms\n",
                double(logged) / seconds, seconds, frames_per_second, mean_ms, longest_ms);
    EXPECT_GT(drawn, 0);
    EXPECT_GT(logged, 0u);
    EXPECT_EQ(out.find("Cannot start measurement"), std::string::npos) << out;
}

// A BLF named on the command line fills the Log Monitor's table with one text
// line per frame.
TEST_F(WindowTest, LogMonitorShowsTheRowsOfABlf) {
    const fs::path blf = dir_ / "rows.blf";
    std::vector<CanFrame> frames;
    for (std::uint32_t i = 0; i < 22; ++i) {
        const std::vector<std::uint8_t> data(i % 3 == 0 ? 48 : 8, static_cast<std::uint8_t>(0x11 * (i % 15)));
        CanFrame frame = new_can_frame(0x6A9 + i % 4, data, 7);
        frame.timestamp_us = 3'269'113 + i * 1'000;
        frames.push_back(std::move(frame));
    }
    ASSERT_TRUE(write_blf_frames(blf, frames));
    const fs::path shot = dir_ / "log_monitor.png";
    ::setenv("NARVO_TEST_SCREENSHOT", shot.c_str(), 1);
    ::setenv("NARVO_TEST_FRAMES", "60", 1);
    ::setenv("NARVO_TEST_CONSOLE", "1", 1);
    auto& narvo = start_narvo({blf.string()});
    const auto ended = narvo.wait_for(kStartTimeout);
    ASSERT_TRUE(ended.has_value() && ended->has_value()) << "the window did not close after its frames";
    const std::string out = read_all(narvo.stdout_pipe);
    ASSERT_NE(out.find("Loaded 22 frames"), std::string::npos) << out;
    const auto image = load_png(shot);
    ASSERT_TRUE(image.has_value()) << "no screenshot";
    const fs::path keep = test::kept_screens_folder(dir_);
    fs::copy_file(shot, keep / "log_monitor_blf.png", fs::copy_options::overwrite_existing);

    // Text lines in the Log Monitor's group (upper right): runs of pixel rows
    // holding dark text, separated by rows without any.
    int lines = 0;
    bool in_line = false;
    for (int y = 90; y < image->height / 2 + 150; ++y) {
        const int dark = test::count_pixels_where(*image, {620, y, image->width - 20, y + 1}, test::dark_text_pixel);
        if (dark > 3 && !in_line) ++lines;
        in_line = dark > 3;
    }
    EXPECT_GE(lines, 15) << "the toolbar, the header and a line per frame";
}

TEST_F(WindowTest, SecondStartMeetsTheSingleInstanceLockAndIdleCostsLittle) {
    auto& first = start_narvo();
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!lock_is_held() && std::chrono::steady_clock::now() < deadline && !has_ended(first)) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(lock_is_held()) << "the first window never took the lock"
                                << (has_ended(first) ? "; " + ended_early(first) : std::string());

    // The title and the application name of the first window, as the X server knows them.
    if (const auto xwininfo = find_program("xwininfo")) {
        std::string names;
        while (names.find("\"Narvo [ Untitled ]\"") == std::string::npos && std::chrono::steady_clock::now() < deadline &&
               !has_ended(first)) {
            std::this_thread::sleep_for(50ms);
            names = run_tool({xwininfo->string(), "-root", "-tree"});
        }
        ASSERT_FALSE(has_ended(first)) << "the first window: " << ended_early(first);
        EXPECT_NE(names.find("\"Narvo [ Untitled ]\""), std::string::npos) << names;
        if (const auto xprop = find_program("xprop")) {
            const std::string cls = run_tool({xprop->string(), "-name", "Narvo [ Untitled ]", "WM_CLASS"});
            EXPECT_NE(cls.find("\"Narvo\", \"Narvo\""), std::string::npos) << cls;
        }
    }

    auto& second = start_narvo();
    const auto ended = second.wait_for(kStartTimeout);
    ASSERT_TRUE(ended.has_value() && ended->has_value());
    EXPECT_EQ((*ended)->code, 1) << "refusing to start is a failure";
    EXPECT_NE(read_all(second.stderr_pipe).find("Another Narvo Release build is already running"), std::string::npos);

    // An idle window sleeps: CPU time over two seconds of idling.
    const auto cpu_ticks = [&] {
        std::ifstream stat("/proc/" + std::to_string(first.pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoll(field);
            if (i == 15) stime = std::stoll(field);
        }
        return utime + stime;
    };
    // Start-up (the font atlas) may take long on a slow machine, and other work
    // may share the cores: a window that sleeps shows a quiet two seconds
    // sooner or later, one that spins never does.
    std::this_thread::sleep_for(1500ms);
    double share = 1.0;
    const auto idle_deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (share >= 0.5 && std::chrono::steady_clock::now() < idle_deadline && !has_ended(first)) {
        const long long before = cpu_ticks();
        std::this_thread::sleep_for(2s);
        share = double(cpu_ticks() - before) / double(::sysconf(_SC_CLK_TCK)) / 2.0;
    }
    std::printf("idle window CPU: %.2f %% of one core\n", share * 100.0);
    EXPECT_LT(share, 0.5) << "an idle window must sleep, not spin";
    EXPECT_FALSE(has_ended(first));
}

// Arranged layout, renamed workspace and a smaller window: saved by the
// window after drawing it, then the next start without arguments opens the
// last project and shows the same picture.
TEST_F(WindowTest, OpensTheTransmitTabOfAProjectWithItsRows) {
    {
        AnalyzerApp arranged;
        dock::DockState& layout = arranged.workspaces[0].dock_state;
        const auto at = layout.find_tab({TabKind::Transmit, 1});
        ASSERT_TRUE(at.has_value());
        layout.surfaces[at->surface].tree.nodes[at->node].active = at->tab;
        TxEditorState& tab = arranged.transmit.tx_editor_states[1];
        for (const char* name : {"EngineData", "BodyStatus"}) {
            TxMessageRow row;
            row.name = name;
            row.id = 0x1A0;
            row.comment = "shown in red";
            tab.rows.push_back(row);
        }
        tab.rows[1].mode = TxMode::Periodic;
        tab.selected_row = 0;
        ASSERT_TRUE(save_project(arranged, dir_ / "transmit.nrvfg"));
    }
    const fs::path keep = test::kept_screens_folder(dir_);
    const fs::path shot = keep / "transmit.png";
    const auto drawn = draw_window(shot, "30", {(dir_ / "transmit.nrvfg").string()});
    ASSERT_TRUE(drawn.has_value());
    const Image* image = &drawn->image;
    // The selected row is filled (125, 200, 245) across the list's width.
    const int selected = test::count_pixels(*image, {125, 200, 245}, 0, {0, 0, image->width, image->height});
    EXPECT_GT(selected, 300 * 20) << "no selected message row drawn in " << shot;
}

// The Script tab of a project: crc_equation selected, its comment lines
// painted in the editor's comment green. The screenshot is kept for a look.
TEST_F(WindowTest, ShowsTheScriptTabWithItsCommentLinesInGreen) {
    {
        AnalyzerApp arranged;
        arranged.workspaces[0].dock_state = dock::DockState::with_tabs({TabId{TabKind::Script, 1}});
        arranged.scripts.workspace.selected_script = 1;
        ASSERT_TRUE(save_project(arranged, dir_ / "script.nrvfg"));
    }
    const fs::path keep = test::kept_screens_folder(dir_);
    const fs::path shot = keep / "script_tab.png";
    const auto drawn = draw_window(shot, "30", {(dir_ / "script.nrvfg").string()});
    ASSERT_TRUE(drawn.has_value());
    const Image* image = &drawn->image;
    // Glyph cores of the comment lines carry the comment colour (20, 135, 55).
    const int green = test::count_pixels(*image, {20, 135, 55}, 12, {0, 0, image->width, image->height});
    EXPECT_GT(green, 150) << "no comment lines painted in " << shot;
}

// A project whose window is larger than the screen, or placed off it, opens
// fitted to the work area (the whole 1280 x 900 screen here, without a window
// manager) and says so once on the console.
TEST_F(WindowTest, AProjectWindowLargerThanTheScreenOpensFittedAndSaysSo) {
    struct Case {
        const char* name;
        std::pair<float, float> size;
        std::optional<std::pair<float, float>> position;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"beyond_x11", {1e9f, 1e9f}, std::pair{5000.0f, 5000.0f},
         {"Project value window_size [1000000000, 1000000000] is out of range (640 x 480 up to the work area's 1280 x 900); "
          "using [1280, 900].",
          "Project value window_position [5000, 5000] is out of range (the window inside the work area from 0, 0 to 1280, "
          "900); using [0, 0]."}},
        {"huge", {20000.0f, 20000.0f}, std::nullopt,
         {"Project value window_size [20000, 20000] is out of range (640 x 480 up to the work area's 1280 x 900); using "
          "[1280, 900]."}},
    };
    for (const Case& c : cases) {
        const fs::path project = dir_ / (std::string(c.name) + ".nrvfg");
        {
            AnalyzerApp arranged;
            arranged.window_size = c.size;
            arranged.window_position = c.position;
            ASSERT_TRUE(save_project(arranged, project));
        }
        const fs::path shot = dir_ / (std::string(c.name) + ".png");
        ::setenv("NARVO_TEST_SCREENSHOT", shot.c_str(), 1);
        ::setenv("NARVO_TEST_FRAMES", "15", 1);
        ::setenv("NARVO_TEST_CONSOLE", "1", 1);
        auto& narvo = start_narvo({project.string()});
        const auto ended = narvo.wait_for(kStartTimeout);
        ASSERT_TRUE(ended.has_value() && ended->has_value()) << c.name << ": the window did not close after its frames";
        ASSERT_EQ((*ended)->code, 0) << c.name << ": " << read_all(narvo.stderr_pipe);
        const std::string out = read_all(narvo.stdout_pipe);
        for (const std::string& line : c.lines) {
            const std::size_t first = out.find(line);
            EXPECT_NE(first, std::string::npos) << line << "\n" << out;
            EXPECT_EQ(out.find(line, first + 1), std::string::npos) << "said more than once: " << line;
        }
        const auto image = load_png(shot);
        ASSERT_TRUE(image.has_value()) << c.name;
        EXPECT_EQ(image->width, 1280) << c.name;
        EXPECT_EQ(image->height, 900) << c.name;
    }
}

TEST_F(WindowTest, ArrangedLayoutSurvivesSaveQuitAndRestart) {
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    {
        AnalyzerApp arranged;
        arranged.workspaces[0].name = "Bench";
        dock::DockState layout = dock::DockState::with_tabs({TabId{TabKind::LogMonitor, 1}, TabId{TabKind::Transmit, 1}});
        layout.surfaces[0].tree.split(0, dock::SplitSide::Left, 0.3f, dock::Node::leaf({TabId{TabKind::SignalTree, 1}}));
        arranged.workspaces[0].dock_state = std::move(layout);
        arranged.workspaces.pop_back();
        arranged.window_size = {1000.0f, 700.0f};
        ASSERT_TRUE(save_project(arranged, dir_ / "arranged.nrvfg"));
    }
    const fs::path saved = dir_ / "saved.nrvfg";
    const auto run = [&](const fs::path& shot, const std::vector<std::string>& args) {
        ::setenv("NARVO_TEST_SCREENSHOT", shot.c_str(), 1);
        ::setenv("NARVO_TEST_FRAMES", "30", 1);
        auto& narvo = start_narvo(args);
        const auto ended = narvo.wait_for(kStartTimeout);
        ASSERT_TRUE(ended.has_value() && ended->has_value()) << "the window did not close after its frames";
        const std::string err = read_all(narvo.stderr_pipe);
        ASSERT_EQ((*ended)->code, 0) << err;
    };
    // The two screenshots are kept for a look.
    const fs::path keep = test::kept_screens_folder(dir_);
    ::setenv("NARVO_TEST_SAVE_PROJECT", saved.c_str(), 1);
    run(keep / "restart_before.png", {(dir_ / "arranged.nrvfg").string()});
    ::unsetenv("NARVO_TEST_SAVE_PROJECT");
    auto stored = ProjectConfig::from_json_value(read_project_text(saved).value(), tab_key_reader());
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_EQ(stored->window_size, (std::array{1000.0f, 700.0f}));
    ASSERT_TRUE(stored->workspaces && stored->workspaces->as_array().size() == 3);
    EXPECT_EQ(*stored->workspaces->as_array()[0].find("name"), json::Value("Bench"));

    run(keep / "restart_after.png", {});  // no file: the last project, saved.nrvfg
    const auto before = load_png(keep / "restart_before.png");
    const auto after = load_png(keep / "restart_after.png");
    ASSERT_TRUE(before && after);
    ASSERT_EQ(before->width, 1000);
    ASSERT_EQ(before->height, 700);
    ASSERT_EQ(after->width, before->width);
    ASSERT_EQ(after->height, before->height);
    int differing = 0;
    for (int y = 0; y < before->height; ++y) {
        for (int x = 0; x < before->width; ++x) differing += test::near_colour(before->at(x, y), after->at(x, y), 2) ? 0 : 1;
    }
    EXPECT_LT(differing, before->width * before->height / 200) << "pixels that differ after the restart";
    std::printf("pixels differing after restart: %d\n", differing);
}

// The top-level window of that name once it is mapped and viewable, else 0.
Window viewable_window(::Display* x, const char* name) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* title = nullptr;
        if (XFetchName(x, children[i], &title) && title) {
            XWindowAttributes attributes;
            if (std::string_view(title) == name && XGetWindowAttributes(x, children[i], &attributes) &&
                attributes.map_state == IsViewable) {
                found = children[i];
            }
            XFree(title);
        }
    }
    if (children) XFree(children);
    return found;
}

// Share of the window's pixels that are light (the theme is light; a window
// shown before its first frame is black).
double light_share(::Display* x, Window window) {
    XWindowAttributes attributes;
    XGetWindowAttributes(x, window, &attributes);
    XImage* image = XGetImage(x, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image) return 0.0;
    long light = 0;
    for (int y = 0; y < attributes.height; y += 4) {
        for (int px = 0; px < attributes.width; px += 4) {
            const unsigned long p = XGetPixel(image, px, y);
            if (((p >> 16) & 0xFF) > 150 && ((p >> 8) & 0xFF) > 150 && (p & 0xFF) > 150) ++light;
        }
    }
    XDestroyImage(image);
    return double(light) / double(((attributes.height + 3) / 4) * ((attributes.width + 3) / 4));
}

// What a window start costs: the time from the spawn to the first frame shown
// and the resident memory once idle, in all and without the software OpenGL
// driver (libLLVM and the dri module that Xvfb's renderer maps; a GPU driver
// replaces them).
struct WindowStartFigures {
    double first_frame_ms = 0;
    double rss_mb = 0;
    double driver_mb = 0;
    double light_share = 0;
    // Libraries a window start must leave unloaded, found mapped.
    std::vector<std::string> mapped_on_demand_libraries;
};

// Loaded the first time a digest, a cipher, a workbook or (with the update
// check off, as here) a download is needed, never by a window start.
constexpr std::string_view kOnDemandLibraries[] = {"libcrypto.so", "libzip.so", "libcurl.so"};

// A GLFW program with an OpenGL 3.3 context that only clears and swaps: the
// floor a window start is measured against.
constexpr const char* kBareWindowSource = R"(#include <GLFW/glfw3.h>
#include <stdio.h>
#include <time.h>
int main(void) {
    if (!glfwInit()) return 1;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(1200, 800, "Bare GL", NULL, NULL);
    if (!window) return 1;
    glfwMakeContextCurrent(window);
    glClearColor(0.9f, 0.9f, 0.9f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glfwShowWindow(window);
    glClear(GL_COLOR_BUFFER_BIT);
    glfwSwapBuffers(window);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    printf("first frame shown at monotonic %lld us\n", (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000);
    fflush(stdout);
    while (!glfwWindowShouldClose(window)) {
        glClear(GL_COLOR_BUFFER_BIT);
        glfwSwapBuffers(window);
        glfwWaitEventsTimeout(0.1);
    }
    return 0;
}
)";

TEST_F(WindowTest, ShowsItsFirstFrameTheMomentItAppearsStartsFastAndIdlesSmall) {
    // The figures of one start, or what went wrong with it.
    // `awaited`: a text the program prints (its console mirrored) before it counts as idle.
    const auto measure = [&](const std::vector<std::string>& argv, const char* title,
                             std::string_view awaited = {}) -> std::expected<WindowStartFigures, std::string> {
        // On a busy machine the server now and then refuses a connection
        // for a moment (ten starts in a row meet it): the test's own is tried again.
        ::Display* x = XOpenDisplay(display_.c_str());
        for (int attempt = 0; x == nullptr && attempt < 50; ++attempt) {
            std::this_thread::sleep_for(100ms);
            x = XOpenDisplay(display_.c_str());
        }
        if (x == nullptr) return std::unexpected("the test could not open the display " + display_);
        const auto spawned = std::chrono::steady_clock::now();
        auto& program = start_program(argv);
        const auto deadline = spawned + kStartTimeout;
        Window window = 0;
        while (!window && std::chrono::steady_clock::now() < deadline && !has_ended(program)) {
            window = viewable_window(x, title);
        }
        WindowStartFigures figures;
        if (window) figures.light_share = light_share(x, window);
        XCloseDisplay(x);
        if (!window) {
            program.kill_group(SIGKILL);
            program.wait();
            return std::unexpected("the window never appeared; its standard error: " + read_all(program.stderr_pipe));
        }
        // The line that says when the first frame was shown comes after the
        // window is viewable; on a busy machine well after it.
        std::string out;
        (void)read_output_until(program, out, "first frame shown at monotonic ", deadline);
        (void)read_output_until(program, out, awaited, deadline);
        if (!awaited.empty() && out.find(awaited) == std::string::npos) {
            program.kill_group(SIGKILL);
            program.wait();
            return std::unexpected("it never printed \"" + std::string(awaited) + "\": " + out + read_all(program.stdout_pipe));
        }
        // Idle: the first frames are done; the resident memory settles.
        std::this_thread::sleep_for(1500ms);
        std::ifstream smaps("/proc/" + std::to_string(program.pid()) + "/smaps");
        long rss_kb = 0, driver_kb = 0;
        bool driver = false;
        for (std::string line; std::getline(smaps, line);) {
            if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
                driver = line.find("libLLVM") != std::string::npos || line.find("/dri/") != std::string::npos;
                for (const std::string_view library : kOnDemandLibraries) {
                    auto& mapped = figures.mapped_on_demand_libraries;
                    if (line.find(library) != std::string::npos && std::ranges::find(mapped, library) == mapped.end()) {
                        mapped.emplace_back(library);
                    }
                }
            } else if (line.starts_with("Rss:")) {
                const long kb = std::stol(line.substr(4));
                rss_kb += kb;
                if (driver) driver_kb += kb;
            }
        }
        program.kill_group(SIGKILL);
        program.wait();
        out += read_all(program.stdout_pipe);
        const auto at = out.find("first frame shown at monotonic ");
        if (at == std::string::npos) return std::unexpected("it never said when it showed its first frame: " + out);
        const long long shown_us = std::stoll(out.substr(at + 31));
        const long long spawned_us = std::chrono::duration_cast<std::chrono::microseconds>(spawned.time_since_epoch()).count();
        figures.first_frame_ms = double(shown_us - spawned_us) / 1000.0;
        figures.rss_mb = double(rss_kb) / 1024.0;
        figures.driver_mb = double(driver_kb) / 1024.0;
        return figures;
    };

    ::setenv("NARVO_TEST_FRAME_STATS", "1", 1);
    const auto check_window = [](const WindowStartFigures& narvo) {
        EXPECT_GT(narvo.light_share, 0.5) << "the window showed before its first frame";
        EXPECT_GT(narvo.rss_mb, 0);
        EXPECT_TRUE(narvo.mapped_on_demand_libraries.empty()) << "loaded at start: " << narvo.mapped_on_demand_libraries.front();
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's shadow memory and quarantine swell the figure
        EXPECT_LT(narvo.rss_mb - narvo.driver_mb, 100.0) << "resident memory at idle, without the software OpenGL driver";
#endif
    };

    // The bare program, when a C compiler and GLFW's headers are here.
    const fs::path bare = dir_ / "bare_window";
    const auto built = testing::run_program({"/usr/bin/cc", "-O2", "-x", "c", "-o", bare.string(), "-", "-lglfw", "-lGL"}, kBareWindowSource);
    if (built.code != 0) {
        std::printf("the bare GLFW program could not be built; no comparison\n");
        const auto narvo = measure({NARVO_EXECUTABLE}, "Narvo [ Untitled ]");
        ASSERT_TRUE(narvo.has_value()) << narvo.error();
        check_window(*narvo);
        return;
    }
    // The bare program and three kinds of Narvo start in turn, the bare
    // program first, several times: one start alone varies by a third on a
    // busy machine, and whichever starts first after the display server came
    // up pays for warming it. A first start has empty config and data folders
    // (the first round's is the folder the later starts share); a start with
    // the update check on waits for the check's answer (a refused connection)
    // before it counts as idle.
    constexpr int kRounds = 5;
    std::vector<WindowStartFigures> bare_starts;
    std::vector<WindowStartFigures> first_starts;
    std::vector<WindowStartFigures> narvo_starts;
    std::vector<WindowStartFigures> checking_starts;
    const std::string shared_config = (dir_ / "config").string();
    const std::string shared_data = (dir_ / "data").string();
    for (int round = 0; round < kRounds; ++round) {
        const auto floor = measure({bare.string()}, "Bare GL");
        ASSERT_TRUE(floor.has_value()) << "the bare GLFW program, start " << round + 1 << ": " << floor.error();
        bare_starts.push_back(*floor);

        const fs::path fresh = dir_ / ("first_start_" + std::to_string(round));
        ::setenv("XDG_CONFIG_HOME", round == 0 ? shared_config.c_str() : (fresh / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", round == 0 ? shared_data.c_str() : (fresh / "data").c_str(), 1);
        const auto first = measure({NARVO_EXECUTABLE}, "Narvo [ Untitled ]");
        ::setenv("XDG_CONFIG_HOME", shared_config.c_str(), 1);
        ::setenv("XDG_DATA_HOME", shared_data.c_str(), 1);
        ASSERT_TRUE(first.has_value()) << "Narvo's first start, round " << round + 1 << ": " << first.error();
        check_window(*first);
        first_starts.push_back(*first);

        const auto narvo = measure({NARVO_EXECUTABLE}, "Narvo [ Untitled ]");
        ASSERT_TRUE(narvo.has_value()) << "Narvo, start " << round + 1 << ": " << narvo.error();
        check_window(*narvo);
        narvo_starts.push_back(*narvo);

        ::unsetenv("NARVO_NO_UPDATE_CHECK");
        ::setenv("NARVO_TEST_UPDATE_SERVICE", "https://127.0.0.1:1/", 1);
        ::setenv("NARVO_TEST_CONSOLE", "1", 1);
        const auto checking = measure({NARVO_EXECUTABLE}, "Narvo [ Untitled ]", "Update check failed: ");
        ::setenv("NARVO_NO_UPDATE_CHECK", "1", 1);
        ::unsetenv("NARVO_TEST_UPDATE_SERVICE");
        ::unsetenv("NARVO_TEST_CONSOLE");
        ASSERT_TRUE(checking.has_value()) << "Narvo with the update check, start " << round + 1 << ": " << checking.error();
        // The check's libraries were mapped in its own child process only.
        check_window(*checking);
        checking_starts.push_back(*checking);
    }
    const auto median = [](const std::vector<WindowStartFigures>& starts, double WindowStartFigures::*figure) {
        std::vector<double> values;
        for (const WindowStartFigures& start : starts) values.push_back(start.*figure);
        std::ranges::sort(values);
        return values[values.size() / 2];
    };
    const double bare_ms = median(bare_starts, &WindowStartFigures::first_frame_ms);
    const double bare_mb = median(bare_starts, &WindowStartFigures::rss_mb);
    std::printf("light share of the window when it first appeared: %.0f %%\n", narvo_starts.front().light_share * 100.0);
    std::printf("medians of %d starts each, in turn with the bare program:\n"
                "bare GLFW + OpenGL 3.3 program: first frame %.1f ms, resident memory at idle %.1f MB\n",
                kRounds, bare_ms, bare_mb);
    const auto report = [&](const char* kind, const char* key, const std::vector<WindowStartFigures>& starts) {
        const double ms = median(starts, &WindowStartFigures::first_frame_ms);
        const double mb = median(starts, &WindowStartFigures::rss_mb);
        std::printf("%s: first frame %.1f ms, resident memory at idle %.1f MB (%.1f MB of it the software OpenGL driver)\n"
                    "%sfirst_frame_over_bare=%.2f %sidle_rss_over_bare_mb=%+.1f\n",
                    kind, ms, mb, median(starts, &WindowStartFigures::driver_mb), key, ms / bare_ms, key, mb - bare_mb);
    };
    report("later starts, update check off", "", narvo_starts);
    report("first starts (empty config folder), update check off", "first_start_", first_starts);
    report("later starts, update check on", "update_check_", checking_starts);
}

// A package file opens the runner: the app alone, sized to its widgets, titled by it.
TEST_F(WindowTest, RunsTheDemoPackageInAWindowOfItsOwn) {
    const fs::path package = dir_ / "demo.nrvapp";
    ASSERT_TRUE(write_app_package_file(package, make_app_package(GuiAppWorkspaceState::make_default(), {}, {})).has_value());
    const fs::path keep = test::kept_screens_folder(dir_);
    const auto drawn = draw_window(keep / "app_runner.png", "20", {package.string(), "ignored.dbc"}, "the runner:");
    ASSERT_TRUE(drawn.has_value());
    const Image* image = &drawn->image;
    EXPECT_EQ(image->width, 908);
    EXPECT_EQ(image->height, 404);
    const std::array<int, 3> background{248, 248, 248};
    for (const auto& [x, y] : {std::pair{1, 1}, std::pair{906, 1}, std::pair{1, 402}, std::pair{906, 402}}) {
        EXPECT_TRUE(test::near_colour(image->at(x, y), background, 1)) << x << "," << y;
    }
    const auto count = [&](test::PixelColour colour, int x0, int y0, int x1, int y1) {
        return test::count_pixels(*image, colour, 4, {x0, y0, x1, y1});
    };
    const auto dark = [&](int x0, int y0, int x1, int y1) {
        return test::count_pixels_where(*image, {x0, y0, x1, y1},
                                        [](test::PixelColour p) { return p[0] + p[1] + p[2] < 300; });
    };
    // The widgets sit 20 from the corner: both buttons with their labels, the
    // label "Stopped", the gauge's track and value, the table's border and headings.
    EXPECT_GT(dark(20, 20, 180, 68), 40) << "Start Measurement button";
    EXPECT_GT(dark(196, 20, 356, 68), 40) << "Stop Measurement button";
    EXPECT_GT(dark(20, 92, 356, 140), 30) << "Stopped";
    EXPECT_GT(count({55, 65, 75}, 20, 164, 356, 384), 100) << "gauge track";
    EXPECT_GT(count({130, 145, 160}, 368, 20, 888, 384), 200) << "table border";
    EXPECT_GT(dark(368, 20, 888, 60), 40) << "table headings";
}

// SIGHUP and SIGTERM end the window as a close answered "Exit" does, without
// a question: the load's cache session goes, a running measurement is
// stopped with its recording finished (no lock left, its manifest complete),
// settings.json is written (the recording on show is restored next time) and
// the program exits 0.
TEST_F(WindowTest, TerminationSignalsEndTheWindowAsAnExitDoes) {
    const auto xdotool = find_program("xdotool");
    if (!xdotool) GTEST_SKIP() << "xdotool is not installed (package xdotool)";
    const fs::path log = dir_ / "named.blf";
    std::vector<CanFrame> frames;
    for (std::uint32_t i = 0; i < 2'500; ++i) {
        const std::uint8_t data[] = {static_cast<std::uint8_t>(i)};
        CanFrame frame = new_can_frame(0x200 + i % 5, data, 1);
        frame.timestamp_us = 1'000'000 + i * 1'000;
        frames.push_back(frame);
    }
    ASSERT_TRUE(write_blf_frames(log, frames));
    const fs::path sessions = dir_ / "state" / "Narvo" / "log-sessions";
    const fs::path settings = dir_ / "config" / "Narvo" / "settings.json";
    const auto cache_folders = [&] {
        std::vector<fs::path> found;
        std::error_code ec;
        for (fs::directory_iterator it(sessions, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename().string().starts_with("loaded-session-cache-")) found.push_back(it->path());
        }
        return found;
    };
    ::setenv("NARVO_TEST_FRAME_STATS", "1", 1);
    ::setenv("NARVO_TEST_CONSOLE", "1", 1);
    for (const auto& [signal, measure] : {std::pair{SIGHUP, false}, std::pair{SIGTERM, true}}) {
        SCOPED_TRACE(measure ? "SIGTERM while measuring" : "SIGHUP with a log loaded");
        std::error_code ec;
        fs::remove(settings, ec);
        auto& narvo = start_narvo({log.string()});
        std::string out;
        const OutputWait wait_for{narvo, out};
        ASSERT_TRUE(wait_for("Loaded 2500 frames (Error: 0) from " + log.string())) << out;
        ASSERT_EQ(cache_folders().size(), 1u) << "the load writes its cache session";
        if (measure) {
            ASSERT_TRUE(wait_for("measurement button centre at ")) << out;
            const std::string window_id = window_id_of(*xdotool, narvo, "Narvo \\[");
            ASSERT_FALSE(window_id.empty());
            run_tool({xdotool->string(), "mousemove", "--window", window_id, "5", "300"});
            wait_for("no such line", 1500ms);  // reads what the window printed meanwhile
            int x = 0, y = 0;
            ASSERT_EQ(std::sscanf(out.c_str() + out.rfind("measurement button centre at "), "measurement button centre at %d %d", &x, &y), 2);
            ASSERT_TRUE(click_at(*xdotool, window_id, x, y, wait_for)) << out;
            ASSERT_TRUE(wait_for("All hardware inputs started successfully.")) << out;
            ASSERT_TRUE(fs::exists(sessions / "current-session.nrvlog" / "session.lock")) << "the recording runs";
        }
        ASSERT_TRUE(narvo.kill_group(signal).has_value());
        const auto ended = narvo.wait_for(kStartTimeout);
        ASSERT_TRUE(ended.has_value() && ended->has_value()) << "the window did not end after the signal";
        EXPECT_FALSE((*ended)->signal.has_value()) << "ended by the signal itself";
        EXPECT_EQ((*ended)->code, 0) << read_all(narvo.stderr_pipe);
        out += read_all(narvo.stdout_pipe);
        EXPECT_TRUE(cache_folders().empty()) << "the load's cache session stays behind";
        std::ifstream written(settings);
        const std::string text((std::istreambuf_iterator<char>(written)), {});
        EXPECT_NE(text.find(measure ? "\"restore_last_temporary_log\": true" : "\"restore_last_temporary_log\": false"),
                  std::string::npos)
            << "settings.json: " << text;
        if (measure) {
            EXPECT_NE(out.find("Logging stopped."), std::string::npos) << out;
            EXPECT_FALSE(fs::exists(sessions / "current-session.nrvlog" / "session.lock")) << "the recording is left locked";
            std::ifstream manifest(sessions / "current-session.nrvlog" / "manifest.json");
            const std::string manifest_text((std::istreambuf_iterator<char>(manifest)), {});
            EXPECT_NE(manifest_text.find("\"completed\": true"), std::string::npos) << manifest_text;
        }
    }
}

// A second termination signal while the exit the first one asked for runs
// ends the process at once, by that signal. The window is stopped (SIGSTOP)
// while both signals are sent, so that both wait for it when it goes on: one
// of them finds the exit begun, however the two are handed to its threads.
TEST_F(WindowTest, ASecondTerminationSignalEndsTheExitAtOnce) {
    const fs::path log = dir_ / "named.blf";
    std::vector<CanFrame> frames;
    for (std::uint32_t i = 0; i < 100; ++i) {
        const std::uint8_t data[] = {static_cast<std::uint8_t>(i)};
        CanFrame frame = new_can_frame(0x200, data, 1);
        frame.timestamp_us = 1'000'000 + i * 1'000;
        frames.push_back(frame);
    }
    ASSERT_TRUE(write_blf_frames(log, frames));
    ::setenv("NARVO_TEST_CONSOLE", "1", 1);
    auto& narvo = start_narvo({log.string()});
    std::string out;
    const OutputWait wait_for{narvo, out};
    ASSERT_TRUE(wait_for("Loaded 100 frames (Error: 0) from " + log.string())) << out;
    // Every thread of the window held by the stop (state "T" in /proc).
    const auto stopped = [&] {
        std::error_code ec;
        bool any = false;
        for (fs::directory_iterator it(fs::path("/proc") / std::to_string(narvo.pid()) / "task", ec), end; !ec && it != end;
             it.increment(ec)) {
            std::ifstream stat(it->path() / "stat");
            const std::string line((std::istreambuf_iterator<char>(stat)), {});
            const auto name_end = line.rfind(')');
            if (name_end == std::string::npos || name_end + 2 >= line.size()) return false;
            if (line[name_end + 2] != 'T') return false;
            any = true;
        }
        return any;
    };
    ASSERT_TRUE(narvo.kill_group(SIGSTOP).has_value());
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!stopped() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(stopped()) << "the window did not stop";
    ASSERT_TRUE(narvo.kill_group(SIGHUP).has_value());
    ASSERT_TRUE(narvo.kill_group(SIGTERM).has_value());
    ASSERT_TRUE(narvo.kill_group(SIGCONT).has_value());
    const auto ended = narvo.wait_for(kStartTimeout);
    ASSERT_TRUE(ended.has_value() && ended->has_value()) << "the window did not end after two signals";
    ASSERT_TRUE((*ended)->signal.has_value()) << "it exited with " << (*ended)->code.value_or(-1) << " instead of ending by the signal";
    EXPECT_TRUE(*(*ended)->signal == SIGHUP || *(*ended)->signal == SIGTERM) << "ended by signal " << *(*ended)->signal;
}

// Both window roles carry the application image as their icon: the X
// server's _NET_WM_ICON holds the big image and then the small one.
TEST_F(WindowTest, BothWindowRolesShowTheApplicationImageAsTheirIcon) {
    const auto xdotool = find_program("xdotool");
    if (!xdotool) GTEST_SKIP() << "xdotool is not installed (package xdotool)";
    const fs::path package = dir_ / "demo.nrvapp";
    ASSERT_TRUE(write_app_package_file(package, make_app_package(GuiAppWorkspaceState::make_default(), {}, {})).has_value());
    ::Display* display = XOpenDisplay(display_.c_str());
    ASSERT_NE(display, nullptr);
    const Atom icon_atom = XInternAtom(display, "_NET_WM_ICON", False);
    // The sides of the images in the property, in order; empty while it is not set.
    const auto icon_sides = [&](::Window window) {
        std::vector<std::pair<unsigned long, unsigned long>> sides;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, icon_atom, 0, 1L << 24, False, AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success && data != nullptr) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);  // format 32 comes as longs
            for (unsigned long at = 0; at + 2 <= count && values[at] * values[at + 1] <= count - at - 2;
                 at += 2 + values[at] * values[at + 1]) {
                sides.emplace_back(values[at], values[at + 1]);
            }
            XFree(data);
        }
        return sides;
    };
    const std::vector<std::pair<unsigned long, unsigned long>> expected = {
        {kAppIconBigSide, kAppIconBigSide}, {kAppIconSmallSide, kAppIconSmallSide}};
    const std::pair<std::vector<std::string>, std::string> roles[] = {{{}, "Narvo \\["}, {{package.string()}, std::string(kDefaultGuiAppTitle)}};
    for (const auto& [args, title] : roles) {
        auto& narvo = start_narvo(args);
        const std::string id = window_id_of(*xdotool, narvo, title);
        ASSERT_FALSE(id.empty()) << title;
        const auto window = ::Window(std::stoul(id));
        const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
        while (icon_sides(window).empty() && std::chrono::steady_clock::now() < deadline && !has_ended(narvo)) {
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_EQ(icon_sides(window), expected) << title;
        narvo.kill_group(SIGKILL);
        narvo.wait();
    }
    XCloseDisplay(display);
}

// The App Builder tab on a 1600 x 1000 screen with the demo app, its gauge
// selected so the inspector shows the signal binding; the screenshot is kept.
// Then, in a window left running, "Copy AI Guide" and "Copy Guide" put the
// guide on the X clipboard, where xclip reads it.
// Where the window test clicks: the toolbar's "Copy AI Guide" and the guide window's "Copy Guide".
constexpr std::pair<int, int> kCopyAiGuide{524, 114};
constexpr std::pair<int, int> kCopyGuide{526, 433};

class AppBuilderWindowTest : public WindowTest {
protected:
    void SetUp() override {
        screen_ = "1600x1000x24";
        WindowTest::SetUp();
    }
    fs::path save_app_builder_project() {
        AnalyzerApp arranged;
        arranged.workspaces[0].dock_state = dock::DockState::with_tabs({TabId{TabKind::AppBuilder, 1}});
        arranged.gui_app = GuiAppWorkspaceState::make_default();
        arranged.gui_app.selected_widget = 4;  // the gauge, bound to a signal
        arranged.window_size = {1600.0F, 1000.0F};
        const fs::path project = dir_ / "app_builder.nrvfg";
        EXPECT_TRUE(save_project(arranged, project));
        return project;
    }
};

TEST_F(AppBuilderWindowTest, DrawsTheEditorWithTheDemoApp) {
    const fs::path project = save_app_builder_project();
    const fs::path keep = test::kept_screens_folder(dir_);
    const fs::path shot = keep / "app_builder_edit.png";
    const auto drawn = draw_window(shot, "30", {project.string()});
    ASSERT_TRUE(drawn.has_value());
    const Image* image = &drawn->image;
    // "Ready" in the inspector and the Play triangle are drawn green; the logic
    // canvas's paper (246, 245, 239) fills much of the middle.
    int green = 0;
    int paper = 0;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const auto [r, g, b] = image->at(x, y);
            if (g > 120 && g > r + 40 && g > b + 30) ++green;
            if (test::near_colour(image->at(x, y), {246, 245, 239}, 2)) ++paper;
        }
    }
    EXPECT_GT(green, 40) << "no green Play or Ready in " << shot;
    EXPECT_GT(paper, 40'000) << "no logic canvas in " << shot;
}

// The window as the X server shows it now, held in memory: the waits below
// compare grabs many times a second, and only a kept screenshot is encoded.
std::optional<Image> grab_window(const std::string& display, unsigned long window) {
    ::Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) return std::nullopt;
    XWindowAttributes attributes;
    // Only a viewable window can be read: anything else is an X error.
    XImage* shot = XGetWindowAttributes(x, window, &attributes) != 0 && attributes.map_state == IsViewable
                       ? XGetImage(x, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap)
                       : nullptr;
    std::optional<Image> image;
    if (shot != nullptr) {
        image.emplace();
        image->width = attributes.width;
        image->height = attributes.height;
        image->rgba.resize(std::size_t(image->width) * std::size_t(image->height) * 4);
        unsigned char* out = image->rgba.data();
        for (int y = 0; y < image->height; ++y) {
            for (int px = 0; px < image->width; ++px, out += 4) {
                const unsigned long p = XGetPixel(shot, px, y);
                out[0] = static_cast<unsigned char>((p >> 16) & 0xFF);
                out[1] = static_cast<unsigned char>((p >> 8) & 0xFF);
                out[2] = static_cast<unsigned char>(p & 0xFF);
                out[3] = 255;
            }
        }
        XDestroyImage(shot);
    }
    XCloseDisplay(x);
    return image;
}

// Writes a grab as a PNG, for a look after the test.
void keep_grab(const Image& image, const fs::path& path) {
    EXPECT_NE(stbi_write_png(path.c_str(), image.width, image.height, 4, image.rgba.data(), image.width * 4), 0) << path;
}

// Waits until the window shows a picture that stays the same over half a
// second: its first frames have settled the layout, however slowly a busy
// machine drew them.
void wait_until_the_picture_settles(const std::string& display, unsigned long window) {
    std::optional<Image> previous;
    for (const auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(500ms);
        auto image = grab_window(display, window);
        bool drawn = false;  // more than one colour
        for (int y = 0; image && !drawn && y < image->height; ++y) {
            for (int x = 0; !drawn && x < image->width; ++x) drawn = image->at(x, y) != image->at(0, 0);
        }
        if (drawn && previous && previous->rgba == image->rgba) return;
        previous = std::move(image);
    }
    ADD_FAILURE() << "the window's picture never settled";
}

// Runs `act` (a click, typed keys) and waits until the window shows a picture
// other than the one before it and that picture settles: the window has
// taken the input and drawn its answer, however slowly a busy machine let it.
void act_and_wait_for_the_answer(const std::string& display, unsigned long window, const std::function<void()>& act) {
    const auto before = grab_window(display, window);
    ASSERT_TRUE(before.has_value()) << "the window could not be grabbed";
    act();
    for (const auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(250ms);
        const auto image = grab_window(display, window);
        if (image && image->rgba != before->rgba) return wait_until_the_picture_settles(display, window);
    }
    ADD_FAILURE() << "the window never drew an answer to the input";
}

// Where the runtime-mode and paste-window test clicks: the toolbar's "Play" and
// "Paste AI App", the Start Measurement button in runtime mode, the paste
// window's text box and its "Validate & Preview"; and a place that shows no tooltip.
constexpr std::pair<int, int> kPlay{302, 114};
// The "OK" of the Recovered Log notice, which a new window places at its top left.
constexpr std::pair<int, int> kRecoveredNoticeOk{78, 130};
constexpr std::pair<int, int> kPasteAiApp{602, 114};
constexpr std::pair<int, int> kRunningStartButton{335, 220};
constexpr std::pair<int, int> kPasteBox{800, 240};
constexpr std::pair<int, int> kValidateAndPreview{626, 630};
constexpr std::pair<int, int> kAside{1300, 980};

// Runtime mode after Play and a click on Start Measurement, with the
// simulator measuring and the built-in scripts: "Running", the table's rows
// with "OK" in green. Then the paste window with a text whose references are
// missing: its problem list in red. Both screenshots are kept.
TEST_F(AppBuilderWindowTest, DrawsTheRuntimeModeAndThePasteWindow) {
    const auto xdotool = find_program("xdotool");
    if (!xdotool) GTEST_SKIP() << "xdotool is not installed (package xdotool)";
    const fs::path project = save_app_builder_project();
    const fs::path keep = test::kept_screens_folder(dir_);
    const auto open_window = [&] {
        auto& narvo = start_narvo({project.string()});
        const std::string id = window_id_of(*xdotool, narvo, "Narvo \\[");
        if (!id.empty()) wait_until_the_picture_settles(display_, std::stoul(id));
        return id;
    };
    std::string window_id;
    // The pointer rests on `at` until the window has drawn its hover.
    const auto hover = [&](std::pair<int, int> at) {
        run_tool({xdotool->string(), "mousemove", "--window", window_id, std::to_string(at.first), std::to_string(at.second)});
        wait_until_the_picture_settles(display_, std::stoul(window_id));
    };
    // Each step waits until the window has drawn its answer to the one before:
    // runtime mode shown, the paste window open, its text box focused, the typed text shown.
    const auto step = [&](const std::function<void()>& act) {
        act_and_wait_for_the_answer(display_, std::stoul(window_id), act);
    };
    const auto hover_then_click = [&](std::pair<int, int> at) {
        hover(at);
        step([&] { run_tool({xdotool->string(), "click", "1"}); });
    };
    // Grabs the window every half second until more than `enough` pixels in the area
    // from (x0, y0) to (x1, y1) are `wanted`, for at most a minute: the window draws
    // what it is waiting for however slowly a busy machine lets it. Keeps the last grab
    // in `shot` and gives its count, or nothing when a grab failed.
    const auto count_once_drawn = [&](const std::string& id, const fs::path& shot, int x0, int y0, int x1, int y1,
                                      int enough, auto&& wanted) -> std::optional<int> {
        int n = 0;
        std::optional<Image> image;
        for (const auto deadline = std::chrono::steady_clock::now() + 60s; n <= enough && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(500ms);
            image = grab_window(display_, std::stoul(id));
            if (!image) return std::nullopt;
            n = 0;
            for (int y = y0; y < std::min(y1, image->height); ++y) {
                for (int x = x0; x < std::min(x1, image->width); ++x) n += wanted(image->at(x, y)) ? 1 : 0;
            }
        }
        if (image) keep_grab(*image, shot);
        return n;
    };

    window_id = open_window();
    ASSERT_FALSE(window_id.empty());
    hover_then_click(kPlay);
    // The measurement keeps the picture moving: the wait is for its OK cells.
    hover(kRunningStartButton);
    run_tool({xdotool->string(), "click", "1"});
    run_tool({xdotool->string(), "mousemove", "--window", window_id, std::to_string(kAside.first), std::to_string(kAside.second)});
    // The simulator's first frames of 0x100 run the scripts: wait for their
    // OK cells in the Result column of the table, where the widget canvas shows it.
    const auto ok_green = count_once_drawn(window_id, keep / "app_builder_run.png", 1000, 230, 1124, 545, 100,
                                           [](std::array<int, 3> p) { return p[1] > p[0] + 50 && p[1] > p[2] + 30; });
    ASSERT_TRUE(ok_green.has_value());
    EXPECT_GT(*ok_green, 100) << "no green OK cells in the result table";
    children_.back().kill_group(SIGKILL);
    children_.back().wait();

    window_id = open_window();
    ASSERT_FALSE(window_id.empty());
    // The first window died during its measurement: this start, which opens a
    // project, keeps the interrupted recording aside and says so over the toolbar.
    hover_then_click(kRecoveredNoticeOk);
    hover_then_click(kPasteAiApp);
    hover_then_click(kPasteBox);
    step([&] {
        run_tool({xdotool->string(), "type", "--delay", "15",
                  R"({"widgets": [{"id": 1, "name": "Speed", "kind": {"Gauge": {"label": "", "value": 0, "min": 0, "max": 1}}, )"
                  R"("binding": {"bus": 2, "message_id": 256, "signal": "Rpm"}}], "blocks": [{"id": 2, "name": "R", )"
                  R"("kind": {"Action": {"action": {"RunScript": {"script_name": "later"}}}}}]})"});
    });
    hover_then_click(kValidateAndPreview);
    run_tool({xdotool->string(), "mousemove", "--window", window_id, std::to_string(kAside.first), std::to_string(kAside.second)});
    // The window hands typed keys over a frame at a time: wait for the problem list.
    const auto red = count_once_drawn(window_id, keep / "app_builder_paste.png", 560, 130, 1290, 660, 150,
                                      [](std::array<int, 3> p) { return p[0] > p[1] + 80 && p[0] > p[2] + 70; });
    ASSERT_TRUE(red.has_value());
    EXPECT_GT(*red, 150) << "no red problem list in the paste window";
}

TEST_F(AppBuilderWindowTest, CopyAiGuideReachesTheXClipboard) {
    const auto xdotool = find_program("xdotool");
    const auto xclip = find_program("xclip");
    if (!xdotool) GTEST_SKIP() << "xdotool is not installed (package xdotool)";
    if (!xclip) GTEST_SKIP() << "xclip is not installed (package xclip)";
    const fs::path project = save_app_builder_project();
    auto& narvo = start_narvo({project.string()});
    std::string window_id = window_id_of(*xdotool, narvo, "Narvo \\[");
    ASSERT_FALSE(window_id.empty());
    const auto click = [&](int x, int y) {
        run_tool({xdotool->string(), "mousemove", "--window", window_id, std::to_string(x), std::to_string(y)});
        std::this_thread::sleep_for(300ms);
        run_tool({xdotool->string(), "click", "1"});
        std::this_thread::sleep_for(700ms);
    };
    wait_until_the_picture_settles(display_, std::stoul(window_id));
    click(kCopyAiGuide.first, kCopyAiGuide.second);
    click(kCopyGuide.first, kCopyGuide.second);
    std::string pasted;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (pasted.find("AVAILABLE PROJECT CONTEXT") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pasted = run_tool({xclip->string(), "-o", "-selection", "clipboard"});
        if (pasted.empty()) std::this_thread::sleep_for(300ms);
        else break;
    }
    EXPECT_NE(pasted.find("App Builder"), std::string::npos) << pasted.substr(0, 400);
    EXPECT_NE(pasted.find("\"schema_version\""), std::string::npos) << "the current app is in the guide";
}

}  // namespace
}  // namespace narvo
