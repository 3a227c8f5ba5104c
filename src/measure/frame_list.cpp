#include "measure/frame_list.hpp"

#include <algorithm>
#include <mutex>

namespace narvo {

namespace {

// Room of blocks let go, kept for the next new ones (enough for one live trim
// step of 10,000 frames), so a live list that trims at the front and grows at
// the back stays in memory that is already mapped.
constexpr std::size_t kSpareBlocks = 4;

template <typename Block>
struct SpareBlocks {
    std::mutex mutex;
    std::vector<Block*> blocks;

    static SpareBlocks& instance() {
        // Never destroyed: a list let go during exit may still hand a block back.
        static auto* spares = new SpareBlocks;
        return *spares;
    }
};

// An empty block with room for `capacity` frames, reusing the room of one let go.
template <typename Block>
std::shared_ptr<Block> new_block(std::size_t capacity) {
    auto& spares = SpareBlocks<Block>::instance();
    Block* block = nullptr;
    {
        std::lock_guard lock(spares.mutex);
        if (!spares.blocks.empty()) {
            block = spares.blocks.back();
            spares.blocks.pop_back();
        }
    }
    if (block == nullptr) {
        block = new Block;
        block->frames.reserve(capacity);
    }
    return std::shared_ptr<Block>(block, [capacity](Block* gone) {
        gone->frames.clear();
        auto& spares = SpareBlocks<Block>::instance();
        {
            std::lock_guard lock(spares.mutex);
            if (spares.blocks.size() < kSpareBlocks && gone->frames.capacity() == capacity) {
                spares.blocks.push_back(gone);
                return;
            }
        }
        delete gone;
    });
}

}  // namespace

FrameList::Block& FrameList::writable_block(std::size_t block_index) {
    auto& block = blocks_[block_index];
    if (block.use_count() > 1) {
        auto copy = new_block<Block>(kBlockFrames);
        copy->frames.assign(block->frames.begin(), block->frames.end());
        block = std::move(copy);
    }
    return *block;
}

void FrameList::push_back(CanFrame frame) {
    if (blocks_.empty() || blocks_.back()->frames.size() == kBlockFrames) blocks_.push_back(new_block<Block>(kBlockFrames));
    writable_block(blocks_.size() - 1).frames.push_back(std::move(frame));
    ++size_;
}

template <typename Iterator>
void FrameList::append_range(Iterator first, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        if (blocks_.empty() || blocks_.back()->frames.size() == kBlockFrames) blocks_.push_back(new_block<Block>(kBlockFrames));
        Block& last = writable_block(blocks_.size() - 1);
        const std::size_t take = std::min(kBlockFrames - last.frames.size(), count - done);
        const auto from = first + static_cast<std::ptrdiff_t>(done);
        last.frames.insert(last.frames.end(), from, from + static_cast<std::ptrdiff_t>(take));
        done += take;
    }
    size_ += count;
}

void FrameList::append(std::span<const CanFrame> frames) { append_range(frames.begin(), frames.size()); }

void FrameList::append(std::vector<CanFrame>&& frames) {
    append_range(std::make_move_iterator(frames.begin()), frames.size());
    frames.clear();
}

CanFrame& FrameList::mutable_at(std::size_t index) {
    const std::size_t at = head_ + index;
    return writable_block(at / kBlockFrames).frames[at % kBlockFrames];
}

void FrameList::drop_front(std::size_t count) {
    if (count >= size_) {
        clear();
        return;
    }
    head_ += count;
    size_ -= count;
    const std::size_t whole = head_ / kBlockFrames;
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
    const std::size_t last_block = (end - 1) / kBlockFrames;
    blocks_.resize(last_block + 1);
    writable_block(last_block).frames.resize(end - last_block * kBlockFrames);
    size_ = count;
}

void FrameList::clear() {
    blocks_.clear();
    head_ = 0;
    size_ = 0;
}

std::size_t FrameList::lower_bound_timestamp(std::uint64_t timestamp_us) const {
    std::size_t low = 0;
    std::size_t high = size_;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if ((*this)[mid].timestamp_us < timestamp_us) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

std::vector<CanFrame> FrameList::copy_range(std::size_t first, std::size_t count) const {
    std::vector<CanFrame> out;
    const std::size_t end = std::min(size_, first + count);
    if (first >= end) return out;
    out.reserve(end - first);
    for (std::size_t i = first; i < end; ++i) out.push_back((*this)[i]);
    return out;
}

bool FrameList::shares_storage_with(const FrameList& other) const noexcept {
    for (const auto& block : blocks_) {
        for (const auto& theirs : other.blocks_) {
            if (block == theirs) return true;
        }
    }
    return false;
}

}  // namespace narvo
