#pragma once

// For tests that run the real window in their own process on a virtual X
// display: the display, a private folder with HOME and XDG folders inside it,
// keys and clicks sent through the X server with xdotool, the ImGui window a
// part of the layout is drawn in, and the window's back buffer read back.

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "support/log_test_support.hpp"
#include "support/scoped_env.hpp"
#include "support/xvfb_display.hpp"

namespace narvo::test {

// The pixels of the current GL context's back buffer, top row first.
struct BackBuffer {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;

    [[nodiscard]] std::array<int, 3> at(int x, int y) const {
        const auto* p = &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
        return {p[0], p[1], p[2]};
    }
};
BackBuffer read_back_buffer();
bool write_png(const BackBuffer& image, const std::filesystem::path& path);

// An active window whose name holds `part` (child windows are named after their parents).
ImGuiWindow* window_named(std::string_view part);

class XvfbWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the xdotool words on the virtual display and waits for them.
    void xdotool(std::vector<std::string> words) const;
    // A click of the left button at a point of the window.
    void click_at(ImVec2 at) const;

    std::string screen_ = "1280x900x24";  // the virtual screen, set before SetUp
    std::optional<XvfbDisplay> display_;
    std::filesystem::path xdotool_;
    testing::TempDir folder_;
    std::filesystem::path dir_;  // the test's own folder, under the system temp folder
    std::deque<ScopedEnv> env_;
};

}  // namespace narvo::test
