#pragma once

// The window's shared, copy-on-write list of frames.
//
// Frames live in blocks of 4096. Copying a FrameList is a snapshot: it shares
// every block and costs one pointer per block (about 250 for a million
// frames), so a view or a worker can take one every GUI frame. A later append
// or change copies only the one block it touches when that block is shared;
// the frames a snapshot sees never change under it. Removing frames from the
// front drops whole blocks, so trimming never moves the remaining frames.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "can/frame.hpp"

namespace narvo {

class FrameList {
public:
    static constexpr std::size_t kBlockFrames = 4096;

    FrameList() = default;

    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] const CanFrame& operator[](std::size_t index) const {
        const std::size_t at = head_ + index;
        return blocks_[at / kBlockFrames]->frames[at % kBlockFrames];
    }
    [[nodiscard]] const CanFrame& back() const { return (*this)[size_ - 1]; }

    void push_back(CanFrame frame);
    // Copies the frames in order; room is made for all of them first.
    void append(std::span<const CanFrame> frames);
    // A frame to change in place; its block is copied first when shared.
    CanFrame& mutable_at(std::size_t index);
    // Removes the first `count` frames (all when count exceeds the size).
    void drop_front(std::size_t count);
    // Keeps the first `count` frames.
    void truncate(std::size_t count);
    void clear();

    // Index of the first frame whose timestamp is at or after `timestamp_us`
    // (the list being in timestamp order), by binary search.
    [[nodiscard]] std::size_t lower_bound_timestamp(std::uint64_t timestamp_us) const;
    // A plain copy of frames [first, first + count).
    [[nodiscard]] std::vector<CanFrame> copy_range(std::size_t first, std::size_t count) const;
    // Whether the list shares its storage with `other` (a snapshot of it).
    [[nodiscard]] bool shares_storage_with(const FrameList& other) const noexcept;

private:
    struct Block {
        std::vector<CanFrame> frames;
    };
    Block& writable_block(std::size_t block_index);

    std::vector<std::shared_ptr<Block>> blocks_;
    std::size_t head_ = 0;  // frames of blocks_[0] already dropped
    std::size_t size_ = 0;
};

}  // namespace narvo
