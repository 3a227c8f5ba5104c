#include "views/signal_tree/logged.hpp"

namespace narvo {

const std::set<TreeMessageKey>& LoggedMessages::of(const FrameStore& store) {
    if (taken_ && store.generation == generation_ && store.seen_messages.size() == count_) return keys_;
    if (!taken_ || store.generation != generation_ || store.seen_messages.size() < count_) keys_.clear();
    for (const auto& [bus, id] : store.seen_messages) keys_.insert({bus, id});
    generation_ = store.generation;
    count_ = store.seen_messages.size();
    taken_ = true;
    return keys_;
}

}  // namespace narvo
