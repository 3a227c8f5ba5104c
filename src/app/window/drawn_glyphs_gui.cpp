// The one door every drawn character passes: Dear ImGui reads each character
// beyond ASCII of any text it draws or measures (ImFont::RenderText,
// CalcTextSizeA, CalcWordWrapPositionA) with ImTextCharFromUtf8, and the link
// (CMakeLists.txt, `--wrap` on narvo_gui's users) sends the toolkit's calls of
// it here, which asks for the character's glyph (base/glyph_demand.hpp). So
// text from files is drawn in its own letters from the frame after it first
// shows, whichever widget draws it.

#include "base/glyph_demand.hpp"

extern "C" {

int __real__Z18ImTextCharFromUtf8PjPKcS1_(unsigned int* out_char, const char* in_text, const char* in_text_end);

int __wrap__Z18ImTextCharFromUtf8PjPKcS1_(unsigned int* out_char, const char* in_text, const char* in_text_end) {
    const int length = __real__Z18ImTextCharFromUtf8PjPKcS1_(out_char, in_text, in_text_end);
    narvo::need_glyph(static_cast<char32_t>(*out_char));
    return length;
}

}
