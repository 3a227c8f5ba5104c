#pragma once

// The bus catalogue: what the window, or a command-line session, knows of each
// logical bus: the DBC loaded for it, its ".nrvdbc" metadata document (with the
// sidecar the document was read from, its `file_path`) and its alias. Its owner
// changes it; every view reads it through a const reference.

#include <map>
#include <memory>
#include <string>

#include "can/bus_number.hpp"
#include "dbc/database.hpp"
#include "dbc/metadata.hpp"

namespace narvo {

using NrvDbcDocumentMap = std::map<BusNumber, NrvDbcDocument>;

class BusCatalogue {
public:
    [[nodiscard]] const DbcDatabaseMap& databases() const noexcept { return databases_; }
    [[nodiscard]] const NrvDbcDocumentMap& documents() const noexcept { return documents_; }
    [[nodiscard]] const BusAliasMap& aliases() const noexcept { return aliases_; }

    // The bus's DBC, metadata document or alias, or null when it has none.
    [[nodiscard]] const DbcDatabase* database(BusNumber bus) const noexcept;
    [[nodiscard]] const NrvDbcDocument* document(BusNumber bus) const noexcept;
    [[nodiscard]] NrvDbcDocument* document(BusNumber bus) noexcept;
    [[nodiscard]] const std::string* alias(BusNumber bus) const noexcept;

    // Puts the database in place of the bus's; a null database removes it.
    void set_database(BusNumber bus, std::shared_ptr<const DbcDatabase> database);
    void set_document(BusNumber bus, NrvDbcDocument document);
    void set_documents(NrvDbcDocumentMap documents) { documents_ = std::move(documents); }
    void drop_document(BusNumber bus) { documents_.erase(bus); }
    // Removes the bus's DBC and its document; the alias stays.
    void drop_dbc(BusNumber bus);
    // Removes every DBC and document; the aliases stay.
    void drop_all_dbcs();

    // Any text, also an empty one, is the bus's alias.
    void set_alias(BusNumber bus, std::string alias) { aliases_.insert_or_assign(bus, std::move(alias)); }
    void drop_alias(BusNumber bus) { aliases_.erase(bus); }
    void set_aliases(BusAliasMap aliases) { aliases_ = std::move(aliases); }

private:
    DbcDatabaseMap databases_;
    NrvDbcDocumentMap documents_;
    BusAliasMap aliases_;
};

}  // namespace narvo
