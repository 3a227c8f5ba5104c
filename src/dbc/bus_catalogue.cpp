/*
 * Looks up and changes per-bus entries in three independent maps, with a null pointer standing for
 * a bus without an entry. The pointers refer to what the maps hold, so a caller must not keep one
 * across the removal or replacement of that entry.
 */
#include "dbc/bus_catalogue.hpp"

namespace narvo {

const DbcDatabase* BusCatalogue::database(BusNumber bus) const noexcept {
    const auto found = databases_.find(bus);
    return found == databases_.end() ? nullptr : found->second.get();
}

const NrvDbcDocument* BusCatalogue::document(BusNumber bus) const noexcept {
    const auto found = documents_.find(bus);
    return found == documents_.end() ? nullptr : &found->second;
}

NrvDbcDocument* BusCatalogue::document(BusNumber bus) noexcept {
    const auto found = documents_.find(bus);
    return found == documents_.end() ? nullptr : &found->second;
}

const std::string* BusCatalogue::alias(BusNumber bus) const noexcept {
    const auto found = aliases_.find(bus);
    return found == aliases_.end() ? nullptr : &found->second;
}

// Erasing on null keeps a bus without a DBC out of the map, so an entry that is found holds a
// database.
void BusCatalogue::set_database(BusNumber bus, std::shared_ptr<const DbcDatabase> database) {
    if (database) {
        databases_.insert_or_assign(bus, std::move(database));
    } else {
        databases_.erase(bus);
    }
}

void BusCatalogue::set_document(BusNumber bus, NrvDbcDocument document) {
    documents_.insert_or_assign(bus, std::move(document));
}

void BusCatalogue::drop_dbc(BusNumber bus) {
    databases_.erase(bus);
    documents_.erase(bus);
}

void BusCatalogue::drop_all_dbcs() {
    databases_.clear();
    documents_.clear();
}

}  // namespace narvo
