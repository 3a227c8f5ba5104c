/*
 * Prepares the surroundings of a window test and reads back what the window drew. SetUp brings up
 * the display before pointing the environment at it, and TearDown drops the environment and then
 * the folder. A click takes its position from GLFW and its button from xdotool, while pixels and
 * windows are looked up in the current GL and ImGui contexts.
 */
#include "support/xvfb_window.hpp"

#include <unistd.h>

#include <chrono>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "platform/child_process.hpp"

namespace narvo::test {

namespace fs = std::filesystem;

BackBuffer read_back_buffer() {
    BackBuffer image;
    glfwGetFramebufferSize(glfwGetCurrentContext(), &image.width, &image.height);
    const std::size_t row = std::size_t(image.width) * 4;
    std::vector<unsigned char> bottom_up(row * std::size_t(image.height));
    // Rows are packed without padding whatever alignment was set before: at 8, a 3 pixel row of 12
    // bytes would take up 16 and overrun the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, image.width, image.height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    image.rgba.resize(bottom_up.size());
    // GL hands over the bottom row first, so the order is reversed: at height 900, output row 0
    // comes from row 899.
    for (int y = 0; y < image.height; ++y) {
        std::copy_n(&bottom_up[std::size_t(image.height - 1 - y) * row], row, &image.rgba[std::size_t(y) * row]);
    }
    return image;
}

bool write_png(const BackBuffer& image, const fs::path& path) {
    return stbi_write_png(path.c_str(), image.width, image.height, 4, image.rgba.data(), image.width * 4) != 0;
}

// Inactive windows are passed over, the first match in ImGui's window list wins, and null means no
// match.
ImGuiWindow* window_named(std::string_view part) {
    for (ImGuiWindow* window : GImGui->Windows) {
        if (window->Active && std::string_view(window->Name).find(part) != std::string_view::npos) return window;
    }
    return nullptr;
}

void XvfbWindowTest::SetUp() {
    display_.emplace(std::chrono::seconds(120), screen_);
    if (display_->outcome() == XvfbDisplay::Outcome::NotInstalled) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    ASSERT_NE(display_->outcome(), XvfbDisplay::Outcome::Failed) << display_->error();
    if (display_->outcome() == XvfbDisplay::Outcome::NoDisplay) GTEST_SKIP() << "Xvfb could not start a display here";
    xdotool_ = find_program("xdotool").value_or("");
    if (xdotool_.empty()) GTEST_SKIP() << "xdotool is not installed (package xdotool)";
    dir_ = folder_.path();
    for (const char* folder : {"home", "config", "data", "state", "runtime"}) fs::create_directories(dir_ / folder);
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    env_.emplace_back("DISPLAY", display_->name());
    env_.emplace_back("HOME", (dir_ / "home").string());
    env_.emplace_back("XDG_CONFIG_HOME", (dir_ / "config").string());
    env_.emplace_back("XDG_DATA_HOME", (dir_ / "data").string());
    env_.emplace_back("XDG_STATE_HOME", (dir_ / "state").string());
    env_.emplace_back("XDG_RUNTIME_DIR", (dir_ / "runtime").string());
    env_.emplace_back("WAYLAND_DISPLAY", std::nullopt);
}

void XvfbWindowTest::TearDown() {
    env_.clear();
    std::error_code ignored;
    // dir_ is still empty when SetUp skipped or failed early, and the error code keeps a failed
    // removal from throwing.
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

// A tool that does not start or exits with an error is not reported; the test sees only that its
// input had no effect.
void XvfbWindowTest::xdotool(std::vector<std::string> words) const {
    words.insert(words.begin(), xdotool_.string());
    platform::SpawnOptions options;
    options.stdout_stream = platform::StdStream::Null;
    options.stderr_stream = platform::StdStream::Null;
    if (auto tool = platform::spawn_process(words, options)) (void)tool->wait();
}

void XvfbWindowTest::click_at(ImVec2 at) const {
    glfwSetCursorPos(glfwGetCurrentContext(), at.x, at.y);
    xdotool({"click", "1"});
}

}  // namespace narvo::test
