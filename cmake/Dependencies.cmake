# Libraries Narvo builds against, all from Debian packages (scripts/setup.sh).
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(CLI11 REQUIRED)
find_package(glfw3 REQUIRED)
find_package(OpenGL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw)
pkg_check_modules(LIBELF REQUIRED IMPORTED_TARGET libelf)
pkg_check_modules(LIBEDIT REQUIRED IMPORTED_TARGET libedit)

# Dear ImGui ships as a static library plus backend sources that we compile ourselves.
set(NARVO_IMGUI_BACKEND_DIR /usr/share/doc/libimgui-dev/examples/backends)
add_library(narvo_imgui STATIC
  ${NARVO_IMGUI_BACKEND_DIR}/imgui_impl_glfw.cpp
  ${NARVO_IMGUI_BACKEND_DIR}/imgui_impl_opengl3.cpp)
target_include_directories(narvo_imgui SYSTEM PUBLIC /usr/include/imgui /usr/include/imgui/backends /usr/include/stb)
target_link_libraries(narvo_imgui PUBLIC /usr/lib/x86_64-linux-gnu/libimgui.a glfw OpenGL::GL ${CMAKE_DL_LIBS})
target_compile_options(narvo_imgui PRIVATE -w)
