/*
 * Finds frame `index` by dividing `head_ + index` by the block size, so the appending paths must
 * leave no short block before the last. Appends either copy frames into the block
 * growable_last_block returns or pass one storage to append_shared_run, which cuts it into blocks.
 * The use counts of a block and its storage decide whether it is written in place or copied first,
 * which keeps snapshots unchanged. Storage dropped at the front goes to `spare_`, where
 * owned_block looks before it allocates.
 */
#include "measure/frame_list.hpp"

#include <algorithm>
#include <atomic>
#include <unordered_set>

namespace narvo {

// `from` may be null only with a count of 0, as the copy loop then never reads it. The copies land
// from index 0, so the new block has `first` 0 wherever the frames lay before.
std::shared_ptr<FrameList::Block> FrameList::owned_block(const Storage* from, std::size_t first, std::size_t count) {
    std::shared_ptr<Storage> storage;
    if (!spare_.kept.empty()) {
        storage = std::move(spare_.kept.back());
        spare_.kept.pop_back();
    } else {
        storage = std::make_shared<Storage>();
        storage->reserve(kBlockFrames);
    }
    for (std::size_t i = 0; i < count; ++i) storage->push_back_from(*from, first + i);
    return std::make_shared<Block>(Block{std::move(storage), 0, count});
}

// Storage grows only at its end, so a block that ends earlier would take in frames that are not
// its own. The room is measured from `first`: a block at 4096 in a storage with capacity 5000 has
// 904 places and is copied before it grows.
bool FrameList::grows_in_place(const std::shared_ptr<Block>& block) noexcept {
    const Storage& storage = *block->storage;
    // Nobody else sees the block or its storage, the block ends where the
    // storage does, and the storage has room for a full block.
    return block.use_count() == 1 && block->storage.use_count() == 1 &&
           block->first + block->size == storage.size() && storage.capacity() - block->first >= kBlockFrames &&
           block->size < kBlockFrames;
}

FrameList::Block& FrameList::writable_block(std::size_t block_index) {
    auto& block = blocks_[block_index];
    if (block.use_count() > 1 || block->storage.use_count() > 1) {
        // Blocks cut from one storage count as sharing it even within one list, so changing a
        // frame there copies that block alone. The old block stays alive until the copy is
        // complete.
        block = owned_block(block->storage.get(), block->first, block->size);
    }
    return *block;
}

// The reference holds only until `blocks_` changes, so append_each asks again for each block it
// fills.
FrameList::Block& FrameList::growable_last_block() {
    if (blocks_.empty() || blocks_.back()->size == kBlockFrames) {
        blocks_.push_back(owned_block(nullptr, 0, 0));
    } else if (!grows_in_place(blocks_.back())) {
        blocks_.back() = owned_block(blocks_.back()->storage.get(), blocks_.back()->first, blocks_.back()->size);
    }
    return *blocks_.back();
}

void FrameList::push_back(const CanFrame& frame) {
    Block& last = growable_last_block();
    last.storage->push_back(frame);
    ++last.size;
    ++size_;
    if (last.size == kBlockFrames) last.storage->shrink_side_pools();
}

// With 4000 frames in the last block and a count of 5000, the rounds take 96, 4096 and 808. `push`
// gets the running index over the whole count, not one per block.
template <typename Push>
void FrameList::append_each(std::size_t count, Push push) {
    std::size_t done = 0;
    while (done < count) {
        Block& last = growable_last_block();
        const std::size_t take = std::min(kBlockFrames - last.size, count - done);
        for (std::size_t i = 0; i < take; ++i) push(*last.storage, done + i);
        last.size += take;
        done += take;
        if (last.size == kBlockFrames) last.storage->shrink_side_pools();
    }
    size_ += count;
}

// Returns 0 when the list is empty or ends on a full block, so the caller's rest then starts a new
// block.
std::size_t FrameList::top_up_last_block(std::span<const CanFrame> frames) {
    if (blocks_.empty() || blocks_.back()->size == kBlockFrames) return 0;
    const std::size_t count = std::min(kBlockFrames - blocks_.back()->size, frames.size());
    append_each(count, [&](Storage& storage, std::size_t i) { storage.push_back(frames[i]); });
    return count;
}

void FrameList::append_in_own_storage(std::span<const CanFrame> frames, std::shared_ptr<Storage> storage) {
    if (storage) {
        storage->clear();
    } else {
        storage = std::make_shared<Storage>();
    }
    storage->append(frames);
    storage->shrink_side_pools();
    // The callers have topped up the last block or have an empty list, so nothing is copied a
    // second time here. The local pointer goes on return, leaving one reference per block, the
    // count sole_storage looks for.
    append_shared_run(storage, 0, storage->size(), true);
}

void FrameList::append(std::span<const CanFrame> frames) {
    // Every block but the last is full: a partly filled last block is topped up first.
    const auto rest = frames.subspan(top_up_last_block(frames));
    if (rest.size() >= kBlockFrames) {
        append_in_own_storage(rest);
    } else {
        append_each(rest.size(), [&](Storage& storage, std::size_t i) { storage.push_back(rest[i]); });
    }
}

// A list of 10000 frames in one storage has three blocks, so a use count of exactly 3 proves that
// no other holder exists. `storage` is a reference to the block's pointer and adds nothing to that
// count.
std::shared_ptr<FrameList::Storage> FrameList::sole_storage() const {
    if (blocks_.empty()) return nullptr;
    const std::shared_ptr<Storage>& storage = blocks_.front()->storage;
    const bool sole = std::ranges::all_of(blocks_, [&](const std::shared_ptr<Block>& block) {
        return block.use_count() == 1 && block->storage == storage;
    });
    if (!sole || storage.use_count() != static_cast<long>(blocks_.size())) return nullptr;
    // The counts are read relaxed: the fence orders every read another thread
    // made through its last reference before the storage is written again.
    std::atomic_thread_fence(std::memory_order_acquire);
    return storage;
}

void FrameList::append_reusing(std::span<const CanFrame> frames, FrameList&& spent) {
    std::shared_ptr<Storage> storage = spent.sole_storage();
    // Must follow sole_storage, which needs the blocks, and come before the storage is refilled,
    // so that no block of `spent` still points into it.
    spent.clear();
    if (storage && empty() && frames.size() >= kBlockFrames) {
        append_in_own_storage(frames, std::move(storage));
    } else {
        append(frames);
    }
}

void FrameList::append(std::vector<CanFrame>&& frames) {
    const std::vector<CanFrame> taken = std::move(frames);
    frames.clear();
    const auto rest = std::span<const CanFrame>(taken).subspan(top_up_last_block(taken));
    // Even a short rest gets its own storage here, unlike in the span overload.
    if (!rest.empty()) append_in_own_storage(rest);
}

void FrameList::append_shared_run(const std::shared_ptr<Storage>& storage, std::size_t first, std::size_t count,
                                  bool last) {
    // Every block but the last is full: a partly filled last block is topped up first.
    const auto copy = [&](std::size_t from, std::size_t frames) {
        append_each(frames, [&](Storage& target, std::size_t i) { target.push_back_from(*storage, from + i); });
    };
    if (!blocks_.empty() && blocks_.back()->size < kBlockFrames) {
        const std::size_t topped_up = std::min(kBlockFrames - blocks_.back()->size, count);
        copy(first, topped_up);
        first += topped_up;
        count -= topped_up;
    }
    // A run of 5000 onto a last block of 4000 copies 96 frames and shares 4096. The remaining 808
    // are shared if `last` is set, and otherwise copied so that the next run can fill up their
    // block.
    while (count >= kBlockFrames || (last && count > 0)) {
        const std::size_t take = std::min(kBlockFrames, count);
        blocks_.push_back(std::make_shared<Block>(Block{storage, first, take}));
        // Only shared frames are counted here; append_each adds the copied ones to `size_` itself.
        size_ += take;
        first += take;
        count -= take;
    }
    // A short remainder before more frames starts a block of the list's own.
    copy(first, count);
}

void FrameList::append(const FrameList& other) {
    // Appending to itself would change `blocks_` while the loop below holds references into it, so
    // a snapshot is read instead.
    if (&other == this) {
        const FrameList copy = other;
        append(copy);
        return;
    }
    // Runs of frames that lie in a row in one storage (the blocks of one
    // handed-over vector) are cut into blocks where they lie.
    std::size_t index = 0;
    while (index < other.blocks_.size()) {
        const Block& start = *other.blocks_[index];
        // Frames already dropped from the front of `other` are skipped, in its first block only.
        // With 100 dropped, the run starts at 100 with 3996 frames and still meets a next block at
        // 4096.
        const std::size_t skip = index == 0 ? other.head_ : 0;
        const std::size_t first = start.first + skip;
        std::size_t count = start.size - skip;
        ++index;
        while (index < other.blocks_.size() && other.blocks_[index]->storage == start.storage &&
               other.blocks_[index]->first == first + count) {
            count += other.blocks_[index]->size;
            ++index;
        }
        append_shared_run(start.storage, first, count, index == other.blocks_.size());
    }
}

FrameList FrameList::tail(std::size_t count) const {
    if (count >= size_) return *this;
    FrameList out;
    if (count == 0) return out;
    // For the last 3000 of 10000 frames with `head_` 0, `at` is 7000: the snapshot starts at block
    // 1 with a `head_` of 2904.
    const std::size_t at = head_ + (size_ - count);
    out.blocks_.assign(blocks_.begin() + static_cast<std::ptrdiff_t>(at / kBlockFrames), blocks_.end());
    out.head_ = at % kBlockFrames;
    out.size_ = count;
    return out;
}

void FrameList::replace(std::size_t index, const CanFrame& frame) {
    const std::size_t at = head_ + index;
    Block& block = writable_block(at / kBlockFrames);
    block.storage->replace(block.first + at % kBlockFrames, frame);
}

// Moving the storage out leaves the block without one, so the caller must erase it next. The
// capacity test keeps out storage of any other size, such as a larger one packed in bulk.
void FrameList::keep_spare_storage(std::shared_ptr<Block>& block) {
    if (spare_.kept.size() >= SpareStorage::kMaxKept || block.use_count() != 1 || block->storage.use_count() != 1 ||
        block->storage->capacity() != kBlockFrames) {
        return;
    }
    block->storage->clear();
    spare_.kept.push_back(std::move(block->storage));
}

void FrameList::drop_front(std::size_t count) {
    if (count >= size_) {
        clear();
        return;
    }
    // With `head_` 100 and 5000 frames dropped, `head_` becomes 5100: one whole block goes and
    // 1004 remains as the new offset.
    head_ += count;
    size_ -= count;
    const std::size_t whole = head_ / kBlockFrames;
    for (std::size_t i = 0; i < whole; ++i) keep_spare_storage(blocks_[i]);
    blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(whole));
    head_ %= kBlockFrames;
}

void FrameList::truncate(std::size_t count) {
    if (count >= size_) return;
    if (count == 0) {
        clear();
        return;
    }
    const std::size_t end = head_ + count;  // one past the last kept frame
    // `end` counts from the start of the first block, dropped frames included. The `- 1` keeps an
    // `end` of 4096 in block 0 with all 4096 frames, rather than naming an empty block 1.
    const std::size_t last_block = (end - 1) / kBlockFrames;
    blocks_.resize(last_block + 1);
    auto& block = blocks_[last_block];
    const std::size_t keep = end - last_block * kBlockFrames;
    if (block.use_count() == 1 && block->storage.use_count() == 1) {
        // The list's own block: the cut frames go, so it can grow in place again.
        block->storage->truncate(block->first + keep);
    } else if (block.use_count() > 1) {
        // Shortening changes no frame: a shared block becomes a shorter view of the same frames.
        block = std::make_shared<Block>(*block);
    }
    // A block held alone on shared storage is only shortened; its frames stay, and grows_in_place
    // refuses it while the storage is shared.
    block->size = keep;
    size_ = count;
}

// Leaves `spare_` as it is, so a refilled list can still use the kept storage.
void FrameList::clear() {
    blocks_.clear();
    head_ = 0;
    size_ = 0;
}

// Frames below `low` are earlier than the time sought, those from `high` on are not. For 20 in 10,
// 20, 20, 30 it returns 1, the first of the equals, and the size when every frame is earlier.
std::size_t FrameList::lower_bound_timestamp(std::uint64_t timestamp_us) const {
    std::size_t low = 0;
    std::size_t high = size_;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (this->timestamp_us(mid) < timestamp_us) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

// A range reaching past the end is cut to the size, and one starting there gives an empty vector.
std::vector<CanFrame> FrameList::copy_range(std::size_t first, std::size_t count) const {
    std::vector<CanFrame> out;
    const std::size_t end = std::min(size_, first + count);
    if (first >= end) return out;
    out.reserve(end - first);
    for (std::size_t i = first; i < end; ++i) out.push_back((*this)[i]);
    return out;
}

// One common storage is enough, so a snapshot still counts as sharing after some of its blocks
// were copied for a change.
bool FrameList::shares_storage_with(const FrameList& other) const noexcept {
    for (const auto& block : blocks_) {
        for (const auto& theirs : other.blocks_) {
            if (block->storage == theirs->storage) return true;
        }
    }
    return false;
}

// Storage shared with other lists is counted in full here, so sums over several lists can count it
// repeatedly. Storage in `spare_` is left out.
std::size_t FrameList::bytes_held() const {
    std::unordered_set<const Storage*> counted;
    std::size_t bytes = blocks_.capacity() * sizeof(std::shared_ptr<Block>);
    for (const auto& block : blocks_) {
        bytes += sizeof(Block);
        if (counted.insert(block->storage.get()).second) bytes += sizeof(Storage) + block->storage->bytes_held();
    }
    return bytes;
}

}  // namespace narvo
