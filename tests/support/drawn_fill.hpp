#pragma once

// Which points of the screen a Dear ImGui draw list covers in one colour:
// the triangles it will rasterise, read back from its index buffer.

#include <imgui.h>

namespace narvo::test {

// Whether `at` lies in a triangle of `list` whose corners all have `colour`.
inline bool on_fill(const ImDrawList& list, ImVec2 at, ImU32 colour) {
    const auto side = [](ImVec2 a, ImVec2 b, ImVec2 p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); };
    for (const ImDrawCmd& command : list.CmdBuffer) {
        for (unsigned i = 0; i + 2 < command.ElemCount; i += 3) {
            const ImDrawVert* corner[3];
            for (unsigned k = 0; k < 3; ++k) corner[k] = &list.VtxBuffer[int(command.VtxOffset + list.IdxBuffer[int(command.IdxOffset + i + k)])];
            if (corner[0]->col != colour || corner[1]->col != colour || corner[2]->col != colour) continue;
            const float s0 = side(corner[0]->pos, corner[1]->pos, at);
            const float s1 = side(corner[1]->pos, corner[2]->pos, at);
            const float s2 = side(corner[2]->pos, corner[0]->pos, at);
            if ((s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0)) return true;
        }
    }
    return false;
}

}  // namespace narvo::test
