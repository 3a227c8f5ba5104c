/*
 * Draws the GUI's vertex and index lists with one OpenGL program, whose linked binary is cached on
 * disk between starts. Creation first offers the cached binary to the driver, compiles the shaders
 * if that fails, and stores all object names in one file-wide record. Each frame then sets the
 * whole render state, copies each list into the shared buffers and issues one scissored draw for
 * each visible command. Drawing depends on creation having run, and all of it needs the same
 * OpenGL context current. Destruction resets the record, so creation can run again.
 */
#include "app/window/gui_renderer.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "app/window/opengl.hpp"
#include "plot/draw_gui.hpp"
#include "platform/atomic_file.hpp"
#include "platform/config_paths.hpp"
#include "platform/read_file.hpp"

namespace narvo {
namespace {

constexpr const char* kVertexShader =
    "#version 330 core\n"
    "uniform mat4 ProjMtx;\n"
    "in vec2 Position;\n"
    "in vec2 UV;\n"
    "in vec4 Color;\n"
    "out vec2 Frag_UV;\n"
    "out vec4 Frag_Color;\n"
    "void main()\n"
    "{\n"
    "    Frag_UV = UV;\n"
    "    Frag_Color = Color;\n"
    "    gl_Position = ProjMtx * vec4(Position.xy,0,1);\n"
    "}\n";

constexpr const char* kFragmentShader =
    "#version 330 core\n"
    "uniform sampler2D Texture;\n"
    "in vec2 Frag_UV;\n"
    "in vec4 Frag_Color;\n"
    "out vec4 Out_Color;\n"
    "void main()\n"
    "{\n"
    "    Out_Color = Frag_Color * texture(Texture, Frag_UV.st);\n"
    "}\n";

constexpr std::string_view kProgramFileName = "gui_program.bin";
// Far above any program binary of these two shaders.
constexpr std::uint64_t kProgramFileSizeCap = 4u << 20;

struct GuiRenderer {
    GLuint program = 0;
    GLint texture_location = -1;
    GLint projection_location = -1;
    GLuint position_location = 0;
    GLuint uv_location = 0;
    GLuint colour_location = 0;
    GLuint vertex_array = 0;
    GLuint vertex_buffer = 0;
    GLuint index_buffer = 0;
    // The bytes allocated so far for each buffer. They grow to the largest list drawn and stay
    // there, so most lists are uploaded without a new allocation.
    GLsizeiptr vertex_buffer_size = 0;
    GLsizeiptr index_buffer_size = 0;
};
GuiRenderer g_renderer;

// What a kept program must have been made by and from: the OpenGL renderer and
// version, and the shaders' source.
std::string program_identity() {
    // glGetString gives null on an error; an empty text keeps the identity well formed.
    const auto text = [](GLenum name) {
        const auto* value = reinterpret_cast<const char*>(glGetString(name));
        return std::string(value ? value : "");
    };
    // A driver update or an edit to either shader changes this text, so the old file no longer
    // matches and is made again. The comparison is of the full text, not of a hash.
    return text(GL_RENDERER) + '\n' + text(GL_VERSION) + '\n' + kVertexShader + kFragmentShader;
}

// The kept program file: the binary format (4 bytes), the identity's length
// (4 bytes), the identity, then the program binary.
std::string program_file_bytes(std::uint32_t format, const std::string& identity, std::string_view binary) {
    // Both numbers are in the machine's own byte order, as the file is read back on the machine
    // that wrote it. With an identity of 600 bytes the binary starts at byte 608.
    std::string bytes(8, '\0');
    const auto length = static_cast<std::uint32_t>(identity.size());
    std::memcpy(bytes.data(), &format, 4);
    std::memcpy(bytes.data() + 4, &length, 4);
    return bytes + identity + std::string(binary);
}

// Links the kept program into `program`; false when there is none, it was
// made by another renderer or from other source, or the driver refuses it.
bool load_kept_program(GLuint program, const std::string& identity) {
    const auto folder = platform::cache_dir();
    if (!folder) return false;
    const auto bytes = platform::read_file_bytes(*folder / kProgramFileName, kProgramFileSizeCap);
    if (!bytes || bytes->size() < 8) return false;
    std::uint32_t format = 0;
    std::uint32_t length = 0;
    std::memcpy(&format, bytes->data(), 4);
    std::memcpy(&length, bytes->data() + 4, 4);
    // The size was checked to be at least 8, so the subtraction cannot wrap. At least one byte
    // must follow the identity: a length of 600 needs a file of 609 bytes or more. The size test
    // comes first, so a damaged length is refused before the binary is cut out.
    if (bytes->size() - 8 <= length || std::string_view(*bytes).substr(8, length) != identity) return false;
    const std::string_view binary = std::string_view(*bytes).substr(8 + length);
    // The driver may refuse a binary even when the identity matches, so the link status decides.
    // After a refusal the program object can still be given shaders and linked.
    glProgramBinary(program, format, binary.data(), static_cast<GLsizei>(binary.size()));
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    return linked == GL_TRUE;
}

// Keeps the linked program for later starts; a failure only costs the next
// start a compile.
void keep_program(GLuint program, const std::string& identity) {
    GLint length = 0;
    glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    // A driver without program binaries reports a length of 0; nothing is kept then and each start
    // compiles.
    if (length <= 0) return;
    std::string binary(static_cast<std::size_t>(length), '\0');
    GLsizei written = 0;
    GLenum format = 0;
    glGetProgramBinary(program, length, &written, &format, binary.data());
    if (written <= 0) return;
    // The driver may write less than it announced; the unused tail must not be stored as part of
    // the binary.
    binary.resize(static_cast<std::size_t>(written));
    const auto folder = platform::cache_dir();
    if (!folder || !platform::create_private_directories(*folder)) return;
    (void)platform::replace_cache_file(*folder / kProgramFileName, program_file_bytes(format, identity, binary));
}

// The compile status is not read here: a shader that did not compile makes the link fail, and
// make_program reads that status.
GLuint compile_shader(GLenum stage, const char* source) {
    const GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// The program, from the kept copy when it fits, else compiled and linked (and kept).
GLuint make_program() {
    const GLuint program = glCreateProgram();
    const std::string identity = program_identity();
    // When this fails the same program object goes on to the compile path below.
    if (load_kept_program(program, identity)) return program;
    const GLuint vertex = compile_shader(GL_VERTEX_SHADER, kVertexShader);
    const GLuint fragment = compile_shader(GL_FRAGMENT_SHADER, kFragmentShader);
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    // The hint takes effect at the next link, so it has to be set before glLinkProgram for
    // keep_program to get a binary.
    glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    glLinkProgram(program);
    // The linked program no longer needs the shaders. A shader marked for deletion lives on while
    // it is attached, so both are detached first.
    glDetachShader(program, vertex);
    glDetachShader(program, fragment);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    // A failed link is never written to the cache, where it would be tried again at the next
    // start.
    if (linked == GL_TRUE) keep_program(program, identity);
    return program;
}

// Runs at the start of each frame and again when a draw command asks for a reset, so it sets
// everything the draws depend on and assumes nothing about what other OpenGL code or a callback
// left behind.
void set_up_render_state(const ImDrawData& draw_data, int framebuffer_width, int framebuffer_height) {
    const GuiRenderer& r = g_renderer;
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Colours are weighted by the source's alpha, while alpha itself adds up as coverage: 0.5
    // drawn over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75. Using the colour factors for alpha too would
    // give 0.5.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_PRIMITIVE_RESTART);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glViewport(0, 0, framebuffer_width, framebuffer_height);
    // GUI coordinates (top left at DisplayPos) to clip space.
    const float left = draw_data.DisplayPos.x;
    const float right = draw_data.DisplayPos.x + draw_data.DisplaySize.x;
    const float top = draw_data.DisplayPos.y;
    const float bottom = draw_data.DisplayPos.y + draw_data.DisplaySize.y;
    // For a display of 800 by 600 at (0, 0), x 400 becomes 400 * 2 / 800 - 1 = 0, y 0 becomes 1
    // (the top) and y 600 becomes -2 + 1 = -1. The second scale is negative because the GUI's y
    // runs down. Each inner array is a column of the matrix, so the offsets stand in the last one
    // and no transposing is asked for below.
    const float projection[4][4] = {
        {2.0f / (right - left), 0.0f, 0.0f, 0.0f},
        {0.0f, 2.0f / (top - bottom), 0.0f, 0.0f},
        {0.0f, 0.0f, -1.0f, 0.0f},
        {(right + left) / (left - right), (top + bottom) / (bottom - top), 0.0f, 1.0f},
    };
    glUseProgram(r.program);
    glUniform1i(r.texture_location, 0);
    glUniformMatrix4fv(r.projection_location, 1, GL_FALSE, &projection[0][0]);
    // A sampler object left on unit 0 would override the filtering set on the textures themselves.
    glBindSampler(0, 0);
    // The vertex array records the index buffer binding and the attribute setup, so it is bound
    // before them.
    glBindVertexArray(r.vertex_array);
    glBindBuffer(GL_ARRAY_BUFFER, r.vertex_buffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r.index_buffer);
    glEnableVertexAttribArray(r.position_location);
    glEnableVertexAttribArray(r.uv_location);
    glEnableVertexAttribArray(r.colour_location);
    const auto offset = [](std::size_t bytes) { return reinterpret_cast<const void*>(bytes); };
    // Each pointer also captures the buffer bound to GL_ARRAY_BUFFER at this moment, so the vertex
    // buffer must be bound by now.
    glVertexAttribPointer(r.position_location, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert), offset(offsetof(ImDrawVert, pos)));
    glVertexAttribPointer(r.uv_location, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert), offset(offsetof(ImDrawVert, uv)));
    // Normalised: a colour byte of 255 reaches the shader as 1.0.
    glVertexAttribPointer(r.colour_location, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert), offset(offsetof(ImDrawVert, col)));
}

// From this draw command on, colours are blended as premultiplied ones
// (the plots' crosshair), until the render state is reset.
void blend_premultiplied(const ImDrawList*, const ImDrawCmd*) {
    // Premultiplied colours already contain their alpha, so the source is added unscaled; the
    // factors for alpha stay as in set_up_render_state.
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

}  // namespace

void create_gui_renderer() {
    GuiRenderer& r = g_renderer;
    // Zero buffer sizes make the first list drawn allocate storage for the new buffers.
    r = GuiRenderer{};
    r.program = make_program();
    r.texture_location = glGetUniformLocation(r.program, "Texture");
    r.projection_location = glGetUniformLocation(r.program, "ProjMtx");
    // The shader source fixes no locations, so they are asked of the linked program, whether it
    // came from the cache or from a compile.
    r.position_location = static_cast<GLuint>(glGetAttribLocation(r.program, "Position"));
    r.uv_location = static_cast<GLuint>(glGetAttribLocation(r.program, "UV"));
    r.colour_location = static_cast<GLuint>(glGetAttribLocation(r.program, "Color"));
    glGenVertexArrays(1, &r.vertex_array);
    glGenBuffers(1, &r.vertex_buffer);
    glGenBuffers(1, &r.index_buffer);
    ImGuiIO& io = ImGui::GetIO();
    io.BackendRendererName = "narvo_opengl3";
    // Draw commands may start at any vertex: meshes past 64K vertices with 16-bit indices.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    // Lets the plots place this callback in a draw list; render_gui_draw_data calls it when it
    // reaches that command.
    plot::set_premultiplied_blend_command(&blend_premultiplied);
}

void render_gui_draw_data(const ImDrawData& draw_data) {
    const int framebuffer_width = static_cast<int>(draw_data.DisplaySize.x * draw_data.FramebufferScale.x);
    const int framebuffer_height = static_cast<int>(draw_data.DisplaySize.y * draw_data.FramebufferScale.y);
    // A minimised window can have a size of zero, which leaves nothing to draw.
    if (framebuffer_width <= 0 || framebuffer_height <= 0) return;
    GuiRenderer& r = g_renderer;
    glActiveTexture(GL_TEXTURE0);
    set_up_render_state(draw_data, framebuffer_width, framebuffer_height);
    const ImVec2 clip_offset = draw_data.DisplayPos;
    const ImVec2 clip_scale = draw_data.FramebufferScale;
    constexpr GLenum kIndexType = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    for (int n = 0; n < draw_data.CmdListsCount; ++n) {
        const ImDrawList& list = *draw_data.CmdLists[n];
        const auto vertex_bytes = static_cast<GLsizeiptr>(list.VtxBuffer.Size) * static_cast<GLsizeiptr>(sizeof(ImDrawVert));
        const auto index_bytes = static_cast<GLsizeiptr>(list.IdxBuffer.Size) * static_cast<GLsizeiptr>(sizeof(ImDrawIdx));
        // Storage is replaced only when the list does not fit. After a list of 10000 bytes, one of
        // 6000 reuses the buffer and one of 12000 allocates again.
        if (r.vertex_buffer_size < vertex_bytes) {
            r.vertex_buffer_size = vertex_bytes;
            glBufferData(GL_ARRAY_BUFFER, vertex_bytes, nullptr, GL_STREAM_DRAW);
        }
        if (r.index_buffer_size < index_bytes) {
            r.index_buffer_size = index_bytes;
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, index_bytes, nullptr, GL_STREAM_DRAW);
        }
        glBufferSubData(GL_ARRAY_BUFFER, 0, vertex_bytes, list.VtxBuffer.Data);
        glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, index_bytes, list.IdxBuffer.Data);
        for (const ImDrawCmd& command : list.CmdBuffer) {
            // A command with a callback draws nothing itself. The reset value is a marker to
            // compare with, not a function to call; other callbacks change the state for the
            // commands after them.
            if (command.UserCallback != nullptr) {
                if (command.UserCallback == ImDrawCallback_ResetRenderState) {
                    set_up_render_state(draw_data, framebuffer_width, framebuffer_height);
                } else {
                    command.UserCallback(&list, &command);
                }
                continue;
            }
            // The clip rectangle in framebuffer pixels (OpenGL's rows run bottom-up).
            const ImVec2 clip_min((command.ClipRect.x - clip_offset.x) * clip_scale.x, (command.ClipRect.y - clip_offset.y) * clip_scale.y);
            const ImVec2 clip_max((command.ClipRect.z - clip_offset.x) * clip_scale.x, (command.ClipRect.w - clip_offset.y) * clip_scale.y);
            // Skips commands with nothing visible; a negative width or height would also be an
            // error for glScissor.
            if (clip_max.x <= clip_min.x || clip_max.y <= clip_min.y) continue;
            // With a framebuffer 600 high, a clip from y 100 to 150 starts at row 600 - 150 = 450
            // and is 50 high.
            glScissor(static_cast<int>(clip_min.x), static_cast<int>(static_cast<float>(framebuffer_height) - clip_max.y),
                      static_cast<int>(clip_max.x - clip_min.x), static_cast<int>(clip_max.y - clip_min.y));
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::intptr_t>(command.GetTexID())));
            // IdxOffset counts indices and is turned into bytes here. VtxOffset is added to each
            // index by OpenGL, which is what the RendererHasVtxOffset flag promises the GUI.
            glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(command.ElemCount), kIndexType,
                                     reinterpret_cast<const void*>(static_cast<std::intptr_t>(command.IdxOffset * sizeof(ImDrawIdx))),
                                     static_cast<GLint>(command.VtxOffset));
        }
    }
    // The next frame's clear covers the whole window.
    glDisable(GL_SCISSOR_TEST);
}

void destroy_gui_renderer() {
    // Taken back first, so that plots stop placing a callback that belongs to this renderer.
    plot::set_premultiplied_blend_command(nullptr);
    GuiRenderer& r = g_renderer;
    if (r.vertex_buffer) glDeleteBuffers(1, &r.vertex_buffer);
    if (r.index_buffer) glDeleteBuffers(1, &r.index_buffer);
    if (r.vertex_array) glDeleteVertexArrays(1, &r.vertex_array);
    if (r.program) glDeleteProgram(r.program);
    // With the names back at zero, a second call deletes nothing.
    r = GuiRenderer{};
    ImGuiIO& io = ImGui::GetIO();
    io.BackendRendererName = nullptr;
    io.BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
}

}  // namespace narvo
