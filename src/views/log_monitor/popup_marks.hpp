#pragma once

// Which frame's signal-detail popup a Log Monitor tab shows: Space toggles
// the popup of the selected frame, a rest of a second on a frame's Data cell
// opens that frame's, Escape and a click on a row close it.

#include <cstddef>
#include <optional>

namespace narvo {

// The popup marks of one tab (never stored).
struct SignalDetailMarks {
    std::optional<std::size_t> space_frame;   // the frame whose popup Space opened
    std::optional<std::size_t> hover_frame;   // the frame whose popup a rest on its Data cell opened
    std::optional<std::size_t> rested_frame;  // the frame whose Data cell the pointer is on
    // GUI time (seconds) the rest on that cell began; none once Escape closed
    // its popup, which then stays closed until the pointer leaves the cell.
    std::optional<double> rest_since;
};

inline constexpr double kSignalDetailRestSeconds = 1.0;

// Whether a popup is open, by Space or by a rest.
inline bool signal_detail_open(const SignalDetailMarks& marks) { return marks.space_frame || marks.hover_frame; }

// Whether the popup of this frame is open.
inline bool signal_detail_shown_for(const SignalDetailMarks& marks, std::size_t frame) {
    return marks.space_frame == frame || marks.hover_frame == frame;
}

// Space: opens the selected frame's popup, or closes it when Space opened it.
inline void press_signal_detail_space(SignalDetailMarks& marks, std::optional<std::size_t> selected_frame) {
    if (!selected_frame) return;
    marks.space_frame = marks.space_frame == selected_frame ? std::nullopt : selected_frame;
}

// Escape: closes the open popup, whichever way it opened.
inline void press_signal_detail_escape(SignalDetailMarks& marks) {
    if (!signal_detail_open(marks)) return;
    marks.space_frame.reset();
    marks.hover_frame.reset();
    marks.rest_since.reset();
}

// The Space mark holds only while its frame is the selected one.
inline void drop_space_mark_off_selection(SignalDetailMarks& marks, std::optional<std::size_t> selected_frame) {
    if (marks.space_frame != selected_frame) marks.space_frame.reset();
}

// A click on a frame row closes the popup.
inline void close_signal_detail(SignalDetailMarks& marks) {
    marks.space_frame.reset();
    marks.hover_frame.reset();
}

// After the rows are drawn: the pointer is on the Data cell of `frame` (none:
// on no Data cell) at GUI time `now`; a rest of a second there opens that
// frame's popup, leaving every Data cell closes one a rest opened. Returns the
// seconds until a rest under way ends (0 when it ends now), when the window
// must draw again to open the popup of a pointer that does not move.
inline std::optional<double> rest_on_data_cell(SignalDetailMarks& marks, std::optional<std::size_t> frame, double now) {
    if (!frame) {
        marks.rested_frame.reset();
        marks.hover_frame.reset();
        return std::nullopt;
    }
    if (marks.rested_frame != frame) {
        marks.rested_frame = frame;
        marks.rest_since = now;
        return kSignalDetailRestSeconds;
    }
    if (!marks.rest_since) return std::nullopt;
    const double rested = now - *marks.rest_since;
    if (rested < kSignalDetailRestSeconds) return kSignalDetailRestSeconds - rested;
    // The popup of a rest that ends now is drawn by the next frame.
    const bool opens = marks.hover_frame != frame;
    marks.hover_frame = frame;
    return opens ? std::optional(0.0) : std::nullopt;
}

}  // namespace narvo
