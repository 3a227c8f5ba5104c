/*
 * Decides whether a frame needs presenting by flattening its clear colour and draw data into one
 * byte string and comparing that with the string of the last presented frame. The two buffers
 * trade places on a change, so their memory is reused from frame to frame.
 */
#include "app/window/presented_frame.hpp"

#include <cstring>
#include <utility>

#include <imgui.h>

namespace narvo {
namespace {

template <typename T>
void put(std::vector<std::byte>& out, const T& value) {
    const auto* bytes = reinterpret_cast<const std::byte*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

template <typename T>
void put_all(std::vector<std::byte>& out, const ImVector<T>& values) {
    // The count goes before the elements, so that two lists split differently cannot flatten to
    // the same bytes.
    put(out, values.Size);
    const auto* bytes = reinterpret_cast<const std::byte*>(values.Data);
    out.insert(out.end(), bytes, bytes + std::size_t(values.Size) * sizeof(T));
}

// Every value the renderer draws with, field by field (a draw command's padding is left out).
void flatten(std::vector<std::byte>& out, const ImDrawData& data, const ImVec4& clear) {
    // Padding holds arbitrary bytes and could make equal vertices compare as different.
    static_assert(sizeof(ImDrawVert) == sizeof(ImVec2) * 2 + sizeof(ImU32), "vertices are drawn from all their bytes");
    out.clear();
    put(out, clear);
    put(out, data.DisplayPos);
    put(out, data.DisplaySize);
    put(out, data.FramebufferScale);
    put(out, data.CmdListsCount);
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImDrawList& list = *data.CmdLists[i];
        put(out, list.CmdBuffer.Size);
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            put(out, cmd.ClipRect);
            put(out, cmd.TextureId);
            put(out, cmd.VtxOffset);
            put(out, cmd.IdxOffset);
            put(out, cmd.ElemCount);
            put(out, cmd.UserCallback);
            put(out, cmd.UserCallbackData);
        }
        put_all(out, list.VtxBuffer);
        put_all(out, list.IdxBuffer);
    }
}

}  // namespace

bool PresentedFrame::changes(const ImDrawData& draw_data, const ImVec4& clear) {
    flatten(next_, draw_data, clear);
    // The sizes are compared first because memcmp reads the same length from both buffers.
    if (known_ && next_.size() == last_.size() && std::memcmp(next_.data(), last_.data(), next_.size()) == 0) return false;
    std::swap(last_, next_);
    known_ = true;
    return true;
}

}  // namespace narvo
