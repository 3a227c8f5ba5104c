#pragma once

// The window's shared, copy-on-write list of frames.
//
// Frames live in blocks of 4096 (every block but the last is full). Copying
// a FrameList is a snapshot: it shares every block and costs one pointer per
// block (about 250 for a million frames), so a view or a worker can take one
// every GUI frame. A later append or change copies only the one block it
// touches when that block is shared; the frames a snapshot sees never change
// under it. Removing frames from the front drops whole blocks, so trimming
// never moves the remaining frames.
//
// A list of frames handed over whole (`append(std::vector<CanFrame>&&)`, a
// loader's batches) is not copied: the vector becomes storage that its
// blocks point into, and it is freed with the last block that points into it.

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
        return blocks_[at / kBlockFrames]->first[at % kBlockFrames];
    }
    [[nodiscard]] const CanFrame& front() const { return (*this)[0]; }
    [[nodiscard]] const CanFrame& back() const { return (*this)[size_ - 1]; }

    void push_back(CanFrame frame);
    // Copies the frames in order; room is made for all of them first.
    void append(std::span<const CanFrame> frames);
    // Takes the frames over in order without copying them: only the few that
    // top up a partly filled last block are moved, the rest stay where they
    // are and become the list's blocks.
    void append(std::vector<CanFrame>&& frames);
    // Appends the frames of `other` in order, sharing its storage: where its
    // frames lie in a row they become the list's blocks as they are, and only
    // those that top up a partly filled last block are copied.
    void append(const FrameList& other);
    // A snapshot of the last `count` frames (all when count exceeds the size).
    [[nodiscard]] FrameList tail(std::size_t count) const;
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
    using Storage = std::vector<CanFrame>;
    // Up to kBlockFrames frames in a row of `storage`, from `first` on.
    struct Block {
        std::shared_ptr<Storage> storage;
        CanFrame* first = nullptr;
        std::size_t size = 0;
    };
    // Storage of blocks dropped from the front, emptied and kept for the next
    // new blocks: a live list trims about as fast as it grows, so it reuses
    // that memory instead of faulting in fresh pages. A copy of the list
    // starts without any.
    struct SpareStorage {
        static constexpr std::size_t kMaxKept = 2;
        std::vector<std::shared_ptr<Storage>> kept;

        SpareStorage() = default;
        SpareStorage(const SpareStorage&) noexcept {}
        SpareStorage& operator=(const SpareStorage&) noexcept { return *this; }
        SpareStorage(SpareStorage&&) noexcept = default;
        SpareStorage& operator=(SpareStorage&&) noexcept = default;
    };

    // A new block of its own with copies of `frames` and room for a full block.
    std::shared_ptr<Block> owned_block(std::span<const CanFrame> frames);
    // Keeps the storage of a block about to be dropped when nobody else sees it.
    void keep_spare_storage(std::shared_ptr<Block>& block);
    // Whether frames can be added to the end of `block` where they are.
    static bool grows_in_place(const std::shared_ptr<Block>& block) noexcept;
    // The block, copied first unless the list alone holds it and its storage.
    Block& writable_block(std::size_t block_index);
    // The last block, made ready to take at least one more frame.
    Block& growable_last_block();
    // Copies or moves `count` frames from `first` onto the end.
    template <typename Iterator>
    void append_range(Iterator first, std::size_t count);
    // Appends `count` frames that lie in a row in `storage` from `first` on,
    // sharing them; `last` says whether a short block may end the list.
    void append_shared_run(const std::shared_ptr<Storage>& storage, CanFrame* first, std::size_t count, bool last);

    std::vector<std::shared_ptr<Block>> blocks_;
    std::size_t head_ = 0;  // frames of blocks_[0] already dropped
    std::size_t size_ = 0;
    SpareStorage spare_;
};

}  // namespace narvo
