/*
 * Reads a DBC and its metadata sidecar from disk and puts both into the bus catalogue.
 * load_dbc_for_bus installs the database first and then hands the sidecar to load_nrvdbc_sidecar,
 * which looks the database up in the catalogue again to synchronise the document. Read and parse
 * failures come back as values and become console lines.
 */
#include "dbc/bus_loading.hpp"

#include <fmt/format.h>

#include <span>
#include <system_error>

#include "base/quoted_name.hpp"
#include "base/utf8.hpp"
#include "dbc/load_warnings.hpp"
#include "platform/read_file.hpp"

namespace narvo {
namespace {

std::expected<NrvDbcDocument, std::string> read_sidecar(const std::string& path) {
    auto bytes = platform::read_file_bytes(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // Lossy decoding replaces malformed sequences, so any difference from the input means the
    // bytes were not valid UTF-8.
    if (utf8_lossy(std::span<const char>(bytes->data(), bytes->size())) != *bytes) {
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    }
    return NrvDbcDocument::from_json_text(*bytes);
}

}  // namespace

std::filesystem::path nrvdbc_sidecar_path(const std::filesystem::path& dbc_path) {
    std::filesystem::path sidecar = dbc_path;
    sidecar.replace_extension("nrvdbc");
    return sidecar;
}

bool load_nrvdbc_sidecar(const std::string& path, BusNumber bus, BusCatalogue& buses, const DbcConsoleSink& console) {
    auto document = read_sidecar(path);
    if (!document) {
        console(ConsoleLevel::Warning, fmt::format("NRVDBC load skipped for Bus {}: {}", bus, with_quoted_name(document.error(), path)));
        return false;
    }
    // The document is completed locally before it is stored, and a failed read has already
    // returned, so it leaves the catalogue untouched.
    document->file_path = path;
    document->normalize_categories();
    if (const DbcDatabase* database = buses.database(bus)) document->sync_with_dbc(*database);
    buses.set_document(bus, std::move(*document));
    console(ConsoleLevel::Normal, fmt::format("NRVDBC loaded from {} for Bus {}", quoted_name(path), bus));
    return true;
}

bool create_nrvdbc_document(BusNumber bus, BusCatalogue& buses) {
    const DbcDatabase* database = buses.database(bus);
    if (NrvDbcDocument* existing = buses.document(bus)) {
        if (database) existing->sync_with_dbc(*database);
        return true;
    }
    if (!database) return false;
    NrvDbcDocument document;
    // A path with no file name leaves dbc_file at its default.
    if (const auto name = database->path.filename(); !name.empty()) document.dbc_file = name.string();
    document.sync_with_dbc(*database);
    buses.set_document(bus, std::move(document));
    return true;
}

bool load_dbc_for_bus(const std::string& path, BusNumber bus, BusCatalogue& buses, const DbcConsoleSink& console) {
    auto database = load_dbc_file(path);
    if (!database) {
        console(ConsoleLevel::Error, fmt::format("Failed to load DBC: {}", with_quoted_name(database.error(), path)));
        return false;
    }
    // The warnings are read here because the next statement moves the database away.
    for (const std::string& line : dbc_warning_lines(database->warnings)) console(ConsoleLevel::Warning, line);
    buses.set_database(bus, std::make_shared<const DbcDatabase>(std::move(*database)));

    const std::filesystem::path sidecar = nrvdbc_sidecar_path(path);
    std::error_code error;
    // The error_code overload reports failure without throwing; a missing sidecar and one whose
    // status cannot be read both lead to dropping the bus's document.
    const auto status = std::filesystem::status(sidecar, error);
    if (!error && std::filesystem::exists(status)) {
        // A sidecar that fails to load only adds a warning; the database is already replaced, so
        // the function still returns true.
        load_nrvdbc_sidecar(sidecar.string(), bus, buses, console);
    } else {
        buses.drop_document(bus);
    }
    console(ConsoleLevel::Normal, fmt::format("DBC loaded from {} for Bus {}", quoted_name(path), bus));
    return true;
}

}  // namespace narvo
