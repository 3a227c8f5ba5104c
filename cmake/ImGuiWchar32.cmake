# Dear ImGui 1.86 compiled from Debian's source package (fetched by
# scripts/fetch_imgui.sh) with 32-bit ImWchar, so that characters beyond U+FFFF
# (the symbols in tab titles and buttons) can be drawn, and with the FreeType
# font builder. Defines the target narvo_imgui, including the GLFW and OpenGL 3
# back ends. Without the fetched sources it falls back to Debian's prebuilt
# 16-bit library; the window then shows those characters as missing glyphs.
set(NARVO_IMGUI_SOURCE_DIR "${PROJECT_SOURCE_DIR}/.cache/imgui-1.86" CACHE PATH
    "Unpacked Dear ImGui 1.86 sources (scripts/fetch_imgui.sh)")

if(EXISTS "${NARVO_IMGUI_SOURCE_DIR}/imgui.cpp")
  find_package(Freetype REQUIRED)
  set(_imgui ${NARVO_IMGUI_SOURCE_DIR})
  add_library(narvo_imgui STATIC
    ${_imgui}/imgui.cpp
    ${_imgui}/imgui_draw.cpp
    ${_imgui}/imgui_tables.cpp
    ${_imgui}/imgui_widgets.cpp
    ${_imgui}/misc/freetype/imgui_freetype.cpp
    ${_imgui}/backends/imgui_impl_glfw.cpp)
  target_include_directories(narvo_imgui SYSTEM PUBLIC
    ${_imgui} ${_imgui}/backends ${_imgui}/misc/freetype /usr/include/stb)
  target_compile_definitions(narvo_imgui PUBLIC IMGUI_USE_WCHAR32 IMGUI_ENABLE_FREETYPE)
  target_link_libraries(narvo_imgui PUBLIC Freetype::Freetype glfw OpenGL::GL ${CMAKE_DL_LIBS})
  target_compile_options(narvo_imgui PRIVATE -w)
  unset(_imgui)
else()
  message(WARNING
    "\n"
    "  *** Dear ImGui sources not found in ${NARVO_IMGUI_SOURCE_DIR} ***\n"
    "  Falling back to Debian's prebuilt libimgui, which has 16-bit characters:\n"
    "  the window will show every sign beyond U+FFFF (all tab icons, the delete\n"
    "  button) as \"?\". Run scripts/fetch_imgui.sh (scripts/setup.sh does) and\n"
    "  configure again.\n")
  set(NARVO_IMGUI_BACKEND_DIR /usr/share/doc/libimgui-dev/examples/backends)
  add_library(narvo_imgui STATIC
    ${NARVO_IMGUI_BACKEND_DIR}/imgui_impl_glfw.cpp)
  target_include_directories(narvo_imgui SYSTEM PUBLIC
    /usr/include/imgui /usr/include/imgui/backends /usr/include/stb)
  # Debian's libimgui calls the system's stb font rasteriser and rectangle
  # packer without carrying them: they come from Debian's static stb library.
  target_link_libraries(narvo_imgui PUBLIC
    /usr/lib/x86_64-linux-gnu/libimgui.a /usr/lib/x86_64-linux-gnu/libstb.a glfw OpenGL::GL ${CMAKE_DL_LIBS})
  target_compile_options(narvo_imgui PRIVATE -w)
endif()
