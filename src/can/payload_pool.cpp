#include "can/payload_pool.hpp"

#include <mutex>
#include <new>
#include <vector>

namespace narvo {

#if defined(__SANITIZE_ADDRESS__)

// Under AddressSanitizer every block is its own allocation, so a use after
// release is still caught.
std::uint8_t* acquire_payload_block() { return new std::uint8_t[kPayloadBlockBytes]; }
void release_payload_block(std::uint8_t* block) noexcept { delete[] block; }

#else

namespace {

struct FreeBlock {
    FreeBlock* next;
};
static_assert(sizeof(FreeBlock) <= kPayloadBlockBytes);

// A singly linked list of free blocks.
struct Chain {
    FreeBlock* head = nullptr;
    std::size_t count = 0;

    [[nodiscard]] bool empty() const noexcept { return head == nullptr; }
    void push(FreeBlock* block) noexcept {
        block->next = head;
        head = block;
        ++count;
    }
    FreeBlock* pop() noexcept {
        FreeBlock* block = head;
        head = block->next;
        --count;
        return block;
    }
};

constexpr std::size_t kChainBlocks = 256;
constexpr std::size_t kSlabBlocks = 16 * kChainBlocks;  // 256 KiB

class SharedPool {
public:
    Chain take_chain() {
        std::lock_guard lock(mutex_);
        if (chains_.empty()) add_slab();
        const Chain chain = chains_.back();
        chains_.pop_back();
        return chain;
    }
    void give_chain(Chain chain) {
        if (chain.empty()) return;
        std::lock_guard lock(mutex_);
        chains_.push_back(chain);
    }

private:
    void add_slab() {
        auto* slab = static_cast<std::uint8_t*>(
            ::operator new(kSlabBlocks * kPayloadBlockBytes, std::align_val_t{kPayloadBlockBytes}));
        slabs_.push_back(slab);
        for (std::size_t first = 0; first < kSlabBlocks; first += kChainBlocks) {
            Chain chain;
            for (std::size_t i = first; i < first + kChainBlocks; ++i) {
                chain.push(reinterpret_cast<FreeBlock*>(slab + i * kPayloadBlockBytes));
            }
            chains_.push_back(chain);
        }
    }

    std::mutex mutex_;
    std::vector<Chain> chains_;
    std::vector<std::uint8_t*> slabs_;  // kept for the life of the process
};

// Never destroyed: threads give their blocks back while the process exits.
SharedPool& shared_pool() {
    static SharedPool* const pool = new SharedPool;
    return *pool;
}

// The calling thread's blocks: `current` serves both directions; a full
// `current` becomes `spill`, and a full `spill` goes to the shared pool.
// Trivially destructible, so frames dropped late in the thread's exit (by
// other thread-local or static objects) still find it; once the thread's
// blocks have been given back, such blocks go straight to the shared pool.
struct ThreadBlocks {
    Chain current;
    Chain spill;
    bool exit_registered = false;
    bool exited = false;
};

thread_local ThreadBlocks thread_blocks;

struct ThreadExit {
    ~ThreadExit() {
        ThreadBlocks& blocks = thread_blocks;
        shared_pool().give_chain(blocks.current);
        shared_pool().give_chain(blocks.spill);
        blocks = ThreadBlocks{.current = {}, .spill = {}, .exit_registered = true, .exited = true};
    }
};

thread_local ThreadExit thread_exit;

ThreadBlocks& blocks_of_this_thread() {
    ThreadBlocks& blocks = thread_blocks;
    if (!blocks.exit_registered) {
        blocks.exit_registered = true;
        static_cast<void>(&thread_exit);  // registers the give-back at thread exit
    }
    return blocks;
}

}  // namespace

std::uint8_t* acquire_payload_block() {
    ThreadBlocks& blocks = blocks_of_this_thread();
    if (blocks.exited) {
        Chain chain = shared_pool().take_chain();
        auto* block = reinterpret_cast<std::uint8_t*>(chain.pop());
        shared_pool().give_chain(chain);
        return block;
    }
    if (blocks.current.empty()) {
        if (!blocks.spill.empty()) {
            blocks.current = blocks.spill;
            blocks.spill = {};
        } else {
            blocks.current = shared_pool().take_chain();
        }
    }
    return reinterpret_cast<std::uint8_t*>(blocks.current.pop());
}

void release_payload_block(std::uint8_t* block) noexcept {
    if (block == nullptr) return;
    ThreadBlocks& blocks = blocks_of_this_thread();
    if (blocks.exited) {
        Chain chain;
        chain.push(reinterpret_cast<FreeBlock*>(block));
        shared_pool().give_chain(chain);
        return;
    }
    if (blocks.current.count >= kChainBlocks) {
        shared_pool().give_chain(blocks.spill);
        blocks.spill = blocks.current;
        blocks.current = {};
    }
    blocks.current.push(reinterpret_cast<FreeBlock*>(block));
}

#endif

}  // namespace narvo
