#pragma once

// The frames every Log Monitor tab reads. They are the window's frame list,
// except while the tabs page through a recorded session that memory does not
// hold whole: then they are a stretch of that session the Log Monitor holds
// itself, read back from the session's chunk files (or, during a measurement
// the view does not follow, the live frames as they were when it stopped
// following). Paging never changes the window's frame list, which the
// graphs, the statistics and the exports read.
//
// The tabs see a new list (a new generation) whenever a stretch goes on show
// or gives way to the window's list again, and whenever the window's list is
// replaced while it is on show.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "measure/frame_list.hpp"
#include "views/log_monitor/frame_source.hpp"

namespace narvo {

class PagedSessionSource final : public LogFrameSource {
public:
    [[nodiscard]] std::size_t size() const override { return frames().size(); }
    [[nodiscard]] CanFrame at(std::size_t index) const override { return frames()[index]; }
    [[nodiscard]] std::shared_ptr<const LogFrameSource> snapshot() const override;

    // The frames on show: the stretch, else the window's list.
    [[nodiscard]] const FrameList& frames() const noexcept { return stretch_ ? *stretch_ : *window_frames_; }
    [[nodiscard]] bool shows_stretch() const noexcept { return stretch_.has_value(); }

    // The window's list as it is now, with the frames trimmed from its front
    // and its generation; read while no stretch is on show. The list must
    // stay where it is until the next call.
    void read_window_frames(const FrameList& list, std::uint64_t trimmed, std::uint64_t list_generation);
    // A stretch of the session in place of the window's list: a new list for the tabs.
    void show_stretch(FrameList stretch);
    // Keeps the window's list as it is now as the stretch on show, while the
    // window's list goes on growing: the tabs keep their rows as they are.
    void freeze_window_frames();
    // The window's list again in place of a stretch: a new list for the tabs.
    void drop_stretch();

private:
    void count_new_list();

    static inline const FrameList kNoFrames{};
    const FrameList* window_frames_ = &kNoFrames;
    std::uint64_t window_trimmed_ = 0;
    std::uint64_t window_generation_ = 0;
    std::optional<FrameList> stretch_;
    // Stretches put on show or dropped: with the window list's generation,
    // which only grows too, their sum is the generation the tabs see.
    std::uint64_t stretch_changes_ = 0;
};

}  // namespace narvo
