#pragma once

// What the Log Monitor reads frames from: any indexed list of frames (the
// window's copy-on-write frame list, a loaded log, a test vector), with the
// two counters that tell a view how the list changed since it last looked.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "can/frame.hpp"

namespace narvo {

class LogFrameSource {
public:
    virtual ~LogFrameSource() = default;
    [[nodiscard]] virtual std::size_t size() const = 0;
    [[nodiscard]] virtual CanFrame at(std::size_t index) const = 0;
    // A copy of the frames that a worker thread may read while the list
    // goes on changing (cheap for the copy-on-write frame list).
    [[nodiscard]] virtual std::shared_ptr<const LogFrameSource> snapshot() const = 0;

    // Frames removed from the front since the list was started; a view that
    // keeps positions lowers them by the difference to the value it last saw.
    std::uint64_t trimmed_total = 0;
    // Changes whenever the list is replaced as a whole (cleared, a new log).
    std::uint64_t generation = 0;
};

// A list of frames the source owns (a snapshot).
template <typename List>
class OwnedFrameSource final : public LogFrameSource {
public:
    OwnedFrameSource(List list, std::uint64_t trimmed, std::uint64_t generation_number) : list_(std::move(list)) {
        trimmed_total = trimmed;
        generation = generation_number;
    }
    [[nodiscard]] std::size_t size() const override { return list_.size(); }
    [[nodiscard]] CanFrame at(std::size_t index) const override { return list_[index]; }
    [[nodiscard]] std::shared_ptr<const LogFrameSource> snapshot() const override {
        return std::make_shared<OwnedFrameSource>(list_, trimmed_total, generation);
    }

private:
    List list_;
};

// Adapts any list with size() and operator[] (std::vector, FrameList).
template <typename List>
class IndexedFrameSource final : public LogFrameSource {
public:
    explicit IndexedFrameSource(const List& list, std::uint64_t trimmed = 0, std::uint64_t generation_number = 0)
        : list_(list) {
        trimmed_total = trimmed;
        generation = generation_number;
    }
    [[nodiscard]] std::size_t size() const override { return list_.size(); }
    [[nodiscard]] CanFrame at(std::size_t index) const override { return list_[index]; }
    [[nodiscard]] std::shared_ptr<const LogFrameSource> snapshot() const override {
        return std::make_shared<OwnedFrameSource<List>>(list_, trimmed_total, generation);
    }

private:
    const List& list_;
};

}  // namespace narvo
