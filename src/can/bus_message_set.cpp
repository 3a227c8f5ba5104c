#include "can/bus_message_set.hpp"

#include <algorithm>
#include <iterator>

namespace narvo {

BusMessageSet::BusMessageSet(std::initializer_list<BusMessage> messages) {
    messages_.reserve(messages.size());
    for (const BusMessage& message : messages) (void)insert(message);
}

std::pair<BusMessageSet::const_iterator, bool> BusMessageSet::insert(const BusMessage& message) {
    if (const auto found = messages_.find(message); found != messages_.end()) return {const_iterator(found), false};
    (void)messages_[message];
    return {const_iterator(std::prev(messages_.end())), true};
}

bool operator==(const BusMessageSet& a, const BusMessageSet& b) {
    return a.size() == b.size() && std::all_of(a.begin(), a.end(), [&b](const BusMessage& message) { return b.contains(message); });
}

}  // namespace narvo
