#pragma once

// Loading a DBC into one bus of the bus catalogue together with the bus's
// metadata document from the ".nrvdbc" sidecar beside it, and creating documents.
//
// Every outcome that the user should see goes to the console sink. All of it
// runs on the thread that owns the catalogue.

#include <filesystem>
#include <functional>
#include <string>

#include "base/console_line.hpp"
#include "dbc/bus_catalogue.hpp"

namespace narvo {

using DbcConsoleSink = std::function<void(ConsoleLevel, const std::string&)>;

// The sidecar of a DBC: the file name's extension replaced by "nrvdbc" (car.dbc ->
// car.nrvdbc, car.v2.dbc -> car.v2.nrvdbc); a name without one, or a dot file,
// gets ".nrvdbc" appended (car -> car.nrvdbc, .dbc -> .dbc.nrvdbc).
std::filesystem::path nrvdbc_sidecar_path(const std::filesystem::path& dbc_path);

// Reads a sidecar (valid UTF-8, one JSON document), records where it came from,
// normalises it, synchronises it with the bus's database when there is one and
// stores it as the bus's document. Reports "NRVDBC loaded from ..." or, keeping
// the previous document, "NRVDBC load skipped for Bus ...: ...".
bool load_nrvdbc_sidecar(const std::string& path, BusNumber bus, BusCatalogue& buses, const DbcConsoleSink& console);

// Makes sure the bus has a document: an existing one is synchronised with the
// bus's database and kept; otherwise a new one is made from the database.
// False when the bus has neither a document nor a database. Reports nothing.
bool create_nrvdbc_document(BusNumber bus, BusCatalogue& buses);

// Loads the DBC at `path` into the bus, replacing its database, and its sidecar
// when one exists (else the bus's document is dropped). True when the database
// was replaced: the caller then empties every cache decoded with the old one.
// On failure ("Failed to load DBC: ...") nothing of the bus changes.
bool load_dbc_for_bus(const std::string& path, BusNumber bus, BusCatalogue& buses, const DbcConsoleSink& console);

}  // namespace narvo
