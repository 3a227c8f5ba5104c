#include "widgets/grab_cursor.hpp"

#include <imgui.h>

namespace narvo {
namespace {

// A request holds for the frame (of the context) it was made in only.
struct GrabCursorRequest {
    ImGuiContext* context = nullptr;
    int frame = -1;
    GrabCursor shape = GrabCursor::None;
};
GrabCursorRequest g_grab_request;

}  // namespace

void request_grab_cursor(GrabCursor shape) { g_grab_request = {ImGui::GetCurrentContext(), ImGui::GetFrameCount(), shape}; }

GrabCursor requested_grab_cursor() {
    const bool this_frame = g_grab_request.context == ImGui::GetCurrentContext() && g_grab_request.frame == ImGui::GetFrameCount();
    return this_frame ? g_grab_request.shape : GrabCursor::None;
}

}  // namespace narvo
