#pragma once

// The window's shared, copy-on-write list of frames.
//
// Frames are held packed (measure/packed_frames.hpp) and read back as
// `CanFrame` values. They live in blocks of 4096 (every block but the last
// is full). Copying
// a FrameList is a snapshot: it shares every block and costs one pointer per
// block (about 250 for a million frames), so a view or a worker can take one
// every GUI frame. A later append or change copies only the one block it
// touches when that block is shared; the frames a snapshot sees never change
// under it. Removing frames from the front drops whole blocks, so trimming
// never moves the remaining frames.
//
// A list of frames handed over whole (`append(std::vector<CanFrame>&&)`, a
// loader's batches), and a run of at least a block's worth of frames copied
// in, is packed into one storage that its blocks point into, freed with the
// last block that points into it; appending another list shares that storage
// the same way.

#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "can/frame.hpp"
#include "measure/packed_frames.hpp"

namespace narvo {

class FrameList {
public:
    static constexpr std::size_t kBlockFrames = 4096;

    FrameList() = default;

    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] CanFrame operator[](std::size_t index) const {
        const Block& block = block_of(index);
        return block.storage->frame(block.first + (head_ + index) % kBlockFrames);
    }
    [[nodiscard]] CanFrame front() const { return (*this)[0]; }
    [[nodiscard]] CanFrame back() const { return (*this)[size_ - 1]; }
    [[nodiscard]] std::uint64_t timestamp_us(std::size_t index) const {
        const Block& block = block_of(index);
        return block.storage->timestamp_us(block.first + (head_ + index) % kBlockFrames);
    }

    // Reads the frames in order, each as a `CanFrame` value.
    class const_iterator {
    public:
        using value_type = CanFrame;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::input_iterator_tag;

        const_iterator() = default;
        const_iterator(const FrameList* list, std::size_t index) : list_(list), index_(index) {}
        [[nodiscard]] CanFrame operator*() const { return (*list_)[index_]; }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;

    private:
        const FrameList* list_ = nullptr;
        std::size_t index_ = 0;
    };
    [[nodiscard]] const_iterator begin() const { return {this, 0}; }
    [[nodiscard]] const_iterator end() const { return {this, size_}; }

    // Where the first frame is held, or null when the list is empty: it
    // changes when the list comes to start with other frames.
    [[nodiscard]] const void* head_address() const {
        if (size_ == 0) return nullptr;
        const Block& block = block_of(0);
        return block.storage->address_of(block.first + head_ % kBlockFrames);
    }

    void push_back(const CanFrame& frame);
    // Copies the frames in order. Those that top up a partly filled last
    // block join it; a rest of a block's worth or more is packed into one
    // storage that becomes the list's blocks, a shorter rest starts a block
    // of the list's own.
    void append(std::span<const CanFrame> frames);
    // As `append(frames)`; where the list is empty, the frames fill a block
    // or more, and `spent` alone holds the one storage of all its frames,
    // they are packed into that storage (emptied first) instead of fresh
    // memory: a list of batches that drops its oldest as it takes new ones
    // reuses their memory rather than faulting in new pages. `spent` is left
    // empty either way.
    void append_reusing(std::span<const CanFrame> frames, FrameList&& spent);
    // Takes the frames over in order: the few that top up a partly filled
    // last block join it, the rest are packed into one storage that becomes
    // the list's blocks. The vector is freed.
    void append(std::vector<CanFrame>&& frames);
    // Appends the frames of `other` in order, sharing its storage: where its
    // frames lie in a row they become the list's blocks as they are, and only
    // those that top up a partly filled last block are copied.
    void append(const FrameList& other);
    // A snapshot of the last `count` frames (all when count exceeds the size).
    [[nodiscard]] FrameList tail(std::size_t count) const;
    // Replaces a frame; its block is copied first when shared.
    void replace(std::size_t index, const CanFrame& frame);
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
    // The heap bytes of the storage the list's blocks point into (storage
    // shared by several blocks counted once).
    [[nodiscard]] std::size_t bytes_held() const;

private:
    using Storage = PackedFrames;
    // Up to kBlockFrames frames in a row of `storage`, from `first` on.
    struct Block {
        std::shared_ptr<Storage> storage;
        std::size_t first = 0;
        std::size_t size = 0;
    };

    [[nodiscard]] const Block& block_of(std::size_t index) const { return *blocks_[(head_ + index) / kBlockFrames]; }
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

    // A new block of its own with room for a full block, holding copies of
    // `count` frames of `from` from `first` on.
    std::shared_ptr<Block> owned_block(const Storage* from, std::size_t first, std::size_t count);
    // Keeps the storage of a block about to be dropped when nobody else sees it.
    void keep_spare_storage(std::shared_ptr<Block>& block);
    // Whether frames can be added to the end of `block` where they are.
    static bool grows_in_place(const std::shared_ptr<Block>& block) noexcept;
    // The block, copied first unless the list alone holds it and its storage.
    Block& writable_block(std::size_t block_index);
    // The last block, made ready to take at least one more frame.
    Block& growable_last_block();
    // Copies `count` frames onto the end, each given by `push(storage, i)`.
    template <typename Push>
    void append_each(std::size_t count, Push push);
    // Copies the first frames into a partly filled last block until it is
    // full; returns how many it took.
    std::size_t top_up_last_block(std::span<const CanFrame> frames);
    // Packs the frames into one storage, `storage` (emptied first) or a new
    // one, then appends them sharing it.
    void append_in_own_storage(std::span<const CanFrame> frames, std::shared_ptr<Storage> storage = nullptr);
    // The storage of all the list's frames when the list alone holds it and
    // every block of it, or none.
    [[nodiscard]] std::shared_ptr<Storage> sole_storage() const;
    // Appends `count` frames that lie in a row in `storage` from `first` on,
    // sharing them; `last` says whether a short block may end the list.
    void append_shared_run(const std::shared_ptr<Storage>& storage, std::size_t first, std::size_t count, bool last);

    std::vector<std::shared_ptr<Block>> blocks_;
    std::size_t head_ = 0;  // frames of blocks_[0] already dropped
    std::size_t size_ = 0;
    SpareStorage spare_;
};

}  // namespace narvo
