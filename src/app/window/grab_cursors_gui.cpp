/*
 * Paints two 16 by 16 character drawings into GLFW cursors and puts one of them on the window when
 * the widgets ask for a grab hand. Creation stores the cursor handles in file-wide pointers, which
 * showing reads and destruction sets back to null. Showing with null handles leaves the window's
 * cursor as it is. Destruction has to run before GLFW is terminated, since that frees the cursors
 * as well.
 */
#include "app/window/grab_cursors.hpp"

#include <array>
#include <cstdint>
#include <string_view>

// GLFW without its OpenGL header: the window's files include OpenGL only through app/window/opengl.hpp.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>

#include "widgets/grab_cursor.hpp"

namespace narvo {
namespace {

constexpr int kHandSide = 16;
using HandImage = std::array<std::string_view, kHandSide>;

// '#' outline, '.' fill, ' ' clear; the hot spot is the middle of the palm.
constexpr HandImage kOpenHand = {
    "      ##        ",
    "   ## #..###    ",
    "  #..##..#..#   ",
    "  #..##..#..# # ",
    "   #..#..#..##.#",
    "   #..#..#..#..#",
    " ## #.......#..#",
    "#..##..........#",
    "#...#.........# ",
    " #............# ",
    "  #...........# ",
    "  #..........#  ",
    "   #.........#  ",
    "    #.......#   ",
    "     #......#   ",
    "     #......#   ",
};
constexpr HandImage kClosedHand = {
    "                ",
    "                ",
    "                ",
    "                ",
    "    ## ## ##    ",
    "   #..#..#..##  ",
    "   #.........#.#",
    "    #..........#",
    "   ##..........#",
    "  #............#",
    "  #...........# ",
    "  #..........#  ",
    "   #.........#  ",
    "    #.......#   ",
    "     #......#   ",
    "     #......#   ",
};
// A row left out of a drawing is an empty view, so this catches a missing row as well as one of
// the wrong length. create_hand relies on it when it indexes every column.
constexpr bool hand_rows_fit(const HandImage& image) {
    for (const std::string_view row : image)
        if (row.size() != kHandSide) return false;
    return true;
}
static_assert(hand_rows_fit(kOpenHand) && hand_rows_fit(kClosedHand));

// Null while not made or after a failure; the pointing hand is made only when one of the other two
// failed.
GLFWcursor* g_open_hand = nullptr;
GLFWcursor* g_closed_hand = nullptr;
GLFWcursor* g_pointing_hand = nullptr;

GLFWcursor* create_hand(const HandImage& image) {
    std::array<unsigned char, kHandSide * kHandSide * 4> pixels{};
    for (int y = 0; y < kHandSide; ++y) {
        for (int x = 0; x < kHandSide; ++x) {
            const char c = image[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            // Four bytes a pixel, rows top-down: x 3 in row 2 starts at byte (2 * 16 + 3) * 4 =
            // 140.
            unsigned char* p = &pixels[static_cast<std::size_t>((y * kHandSide + x) * 4)];
            const unsigned char shade = c == '.' ? 255 : 0;
            p[0] = p[1] = p[2] = shade;
            p[3] = c == ' ' ? 0 : 255;
        }
    }
    // GLFW copies the pixels while it makes the cursor, so the local array may go out of scope
    // afterwards.
    const GLFWimage glfw_image{kHandSide, kHandSide, pixels.data()};
    return glfwCreateCursor(&glfw_image, kHandSide / 2, kHandSide / 2);
}

}  // namespace

void create_grab_cursors() {
    // Frees the hands of an earlier call, whose handles would otherwise be overwritten and leaked.
    destroy_grab_cursors();
    g_open_hand = create_hand(kOpenHand);
    g_closed_hand = create_hand(kClosedHand);
    if (!g_open_hand || !g_closed_hand) g_pointing_hand = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
}

void destroy_grab_cursors() {
    for (GLFWcursor** cursor : {&g_open_hand, &g_closed_hand, &g_pointing_hand}) {
        if (*cursor) glfwDestroyCursor(*cursor);
        *cursor = nullptr;
    }
}

void show_requested_grab_cursor(GLFWwindow* window) {
    const GrabCursor shape = requested_grab_cursor();
    if (shape == GrabCursor::None) return;
    // The same cases in which the platform layer leaves the cursor alone.
    if ((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) != 0 ||
        glfwGetInputMode(window, GLFW_CURSOR) == GLFW_CURSOR_DISABLED || ImGui::GetIO().MouseDrawCursor) {
        return;
    }
    // Each hand falls back on its own: if just the closed one failed, the open one is still shown
    // as drawn.
    GLFWcursor* hand = shape == GrabCursor::Open ? g_open_hand : g_closed_hand;
    if (!hand) hand = g_pointing_hand;
    if (hand) glfwSetCursor(window, hand);
}

}  // namespace narvo
