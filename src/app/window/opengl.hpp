#pragma once

// OpenGL 3.3 core with every function declared: the window's files include
// OpenGL only through here, so the first of them in a build unit cannot hide
// the functions beyond OpenGL 1.x from the others.
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
