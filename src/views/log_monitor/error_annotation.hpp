#pragma once

// Error frames carry the normal frame inferred near them only in the
// window's error-frame list; the Log Monitor tests, shows and copies each
// error frame as that list's twin of it.

#include "can/frame.hpp"
#include "views/log_monitor/frame_source.hpp"

namespace narvo {

// The frame itself, or its twin in `error_frames` (ordered by time): the
// first element with the same timestamp, bus, error kind, error position and
// payload. The frame itself when it is no error frame, already names a
// nearby frame, or has no twin.
CanFrame resolve_error_frame_annotation(const CanFrame& frame, const LogFrameSource* error_frames);

// A frame source whose error frames are resolved against the error-frame
// list; counters are those of the source.
class ResolvedFrameSource final : public LogFrameSource {
public:
    ResolvedFrameSource(const LogFrameSource& source, const LogFrameSource* error_frames)
        : source_(source), error_frames_(error_frames) {
        trimmed_total = source.trimmed_total;
        generation = source.generation;
    }
    [[nodiscard]] std::size_t size() const override { return source_.size(); }
    [[nodiscard]] CanFrame at(std::size_t index) const override {
        return resolve_error_frame_annotation(source_.at(index), error_frames_);
    }
    // The unresolved frames: a worker's summary does not look at the nearby frame.
    [[nodiscard]] std::shared_ptr<const LogFrameSource> snapshot() const override { return source_.snapshot(); }

private:
    const LogFrameSource& source_;
    const LogFrameSource* error_frames_;
};

}  // namespace narvo
