#pragma once

namespace narvo::ui {

// Applies Narvo's light theme and spacing to the current ImGui context.
void apply_narvo_style();

}  // namespace narvo::ui
