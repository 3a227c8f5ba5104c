#pragma once

// The messages the Signal Tree marks as logged: the store's seen messages in
// order, sorted again only when they change, not on every drawn frame (a log
// may hold hundreds of thousands of distinct messages).

#include <cstddef>
#include <cstdint>
#include <set>

#include "measure/frame_store.hpp"
#include "views/signal_tree/tree.hpp"

namespace narvo {

class LoggedMessages {
public:
    // The seen messages of `store`, in order.
    const std::set<TreeMessageKey>& of(const FrameStore& store);

private:
    std::set<TreeMessageKey> keys_;
    // What the keys were taken from: the store's list generation and its count of seen messages
    // (they only grow while the generation stays; a clear or a load starts a new generation).
    std::uint64_t generation_ = 0;
    std::size_t count_ = 0;
    bool taken_ = false;
};

}  // namespace narvo
