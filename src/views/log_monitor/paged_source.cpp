/*
 * Switches the frames the tabs read between the window's list and a held stretch, and keeps the
 * generation and trim count in step with the list on show.
 */
#include "views/log_monitor/paged_source.hpp"

#include <utility>

namespace narvo {

std::shared_ptr<const LogFrameSource> PagedSessionSource::snapshot() const {
    return std::make_shared<OwnedFrameSource<FrameList>>(frames(), trimmed_total, generation);
}

void PagedSessionSource::read_window_frames(const FrameList& list, std::uint64_t trimmed, std::uint64_t list_generation) {
    window_frames_ = &list;
    window_trimmed_ = trimmed;
    window_generation_ = list_generation;
    // The window's values are remembered even under a stretch, so drop_stretch can return to the
    // latest ones.
    if (stretch_) return;
    trimmed_total = trimmed;
    generation = window_generation_ + stretch_changes_;
}

void PagedSessionSource::show_stretch(FrameList stretch) {
    stretch_ = std::move(stretch);
    count_new_list();
    trimmed_total = 0;
}

void PagedSessionSource::freeze_window_frames() {
    if (!stretch_) stretch_ = *window_frames_;
}

void PagedSessionSource::drop_stretch() {
    if (!stretch_) return;
    stretch_.reset();
    count_new_list();
    trimmed_total = window_trimmed_;
}

void PagedSessionSource::count_new_list() {
    ++stretch_changes_;
    // With window generation 3, showing a stretch gives 4 and dropping it gives 5.
    generation = window_generation_ + stretch_changes_;
}

}  // namespace narvo
