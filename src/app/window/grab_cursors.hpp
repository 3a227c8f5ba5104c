#pragma once

// The open and closed grab hands GLFW has no shape for, made from small images
// stored in the program, and shown over the toolkit's cursor when the frame
// last built asked for one.

struct GLFWwindow;

namespace narvo {

// Makes the two hands (once per window run); a hand that cannot be made is
// shown as the pointing hand.
void create_grab_cursors();
void destroy_grab_cursors();
// Called after the platform layer set the toolkit's cursor for the new frame:
// shows the hand the last frame asked for, if any.
void show_requested_grab_cursor(GLFWwindow* window);

}  // namespace narvo
