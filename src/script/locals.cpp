/*
 * Searches, indexes and removes locals held in one vector, beside which a hash of their places
 * exists only past kLinearLocals. Once the hash exists a search trusts it alone, so changes must
 * keep both in step.
 */
#include "script/locals.hpp"

namespace narvo {

ScriptLocals::ScriptLocals(std::initializer_list<Entry> entries) {
    std::uint32_t slot = 0;
    for (const Entry& entry : entries) add(entry.first, entry.second, slot);
}

double* ScriptLocals::search(std::string_view name, std::uint32_t& slot) {
    if (places_) [[unlikely]] return search_hashed(name, slot);
    std::uint32_t place = 0;
    for (Entry& entry : entries_) {
        if (same_script_name(entry.first, name)) {
            script_name_comparison_count += place + 1;
            slot = place;
            return &entry.second;
        }
        ++place;
    }
    script_name_comparison_count += place;
    return nullptr;
}

double* ScriptLocals::search_hashed(std::string_view name, std::uint32_t& slot) {
    script_name_comparison_count += 1;
    const auto found = places_->find(name);
    if (found == places_->end()) return nullptr;
    slot = found->second;
    return &entries_[slot].second;
}

void ScriptLocals::index_last() {
    // The ninth local gets here first and hashes all nine; later ones add only themselves.
    if (!places_) {
        places_.emplace();
        for (std::size_t i = 0; i < entries_.size(); ++i) places_->emplace(entries_[i].first, static_cast<std::uint32_t>(i));
        return;
    }
    places_->emplace(entries_.back().first, static_cast<std::uint32_t>(entries_.size() - 1));
}

void ScriptLocals::remove(std::string_view name) {
    std::uint32_t place = 0;
    if (!search(name, place)) return;
    if (places_) {
        places_->erase(places_->find(name));
        // Must come before the move below empties the last entry's name. Removing place 3 of 10
        // sends the name at place 9 to 3.
        if (place + 1 < entries_.size()) places_->find(entries_.back().first)->second = place;
    }
    if (place + 1 < entries_.size()) entries_[place] = std::move(entries_.back());
    entries_.pop_back();
    // Back at 8 the walk takes over; a ninth local builds the hash anew.
    if (entries_.size() <= kLinearLocals) places_.reset();
}

}  // namespace narvo
