#pragma once

// The metadata document kept beside a DBC: categories of messages, notes and
// explanations per message and signal, and the role of each ECU per signal.
// One document per bus lives in the window; it is stored in a ".nrvdbc" sidecar
// file next to the DBC and in the project under "nrvdbc_documents".
//
// Messages are keyed "0x" + the 29-bit identifier in upper-case hex ("0x1A0"),
// signals by the message key, "." and the signal name ("0x1A0.EngineSpeed").
// Keys are exact texts: nothing normalises them when reading.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace narvo {

struct DbcDatabase;

inline constexpr std::string_view kUncategorized = "Uncategorized";

// The ECU columns of a new document, in display order.
std::vector<std::string> default_ecu_roles();

struct NrvDbcCategory {
    std::string name;
    friend bool operator==(const NrvDbcCategory&, const NrvDbcCategory&) = default;
};

struct NrvDbcMessageMeta {
    std::string category;
    std::string description;
    std::string note;
    friend bool operator==(const NrvDbcMessageMeta&, const NrvDbcMessageMeta&) = default;
};

struct NrvDbcSignalMeta {
    std::string description;
    std::string value_table;
    std::string signal_explanation;
    std::string note;
    std::string initial;
    std::map<std::string, std::string> ecu_roles;  // ECU column name -> role text
    friend bool operator==(const NrvDbcSignalMeta&, const NrvDbcSignalMeta&) = default;
};

struct NrvDbcDocument {
    std::uint32_t version = 1;
    std::optional<std::string> dbc_file;  // file name of the DBC the document was made for
    std::vector<NrvDbcCategory> categories;
    std::map<std::string, NrvDbcMessageMeta> messages;  // message key -> metadata
    std::map<std::string, NrvDbcSignalMeta> signals;    // signal key -> metadata
    std::vector<std::string> ecu_columns = default_ecu_roles();
    std::optional<std::string> file_path;  // sidecar the document was last loaded from

    friend bool operator==(const NrvDbcDocument&, const NrvDbcDocument&) = default;

    // Reads one document from JSON text. The error is the reader's text with its
    // position ("missing field `name` at line 3 column 5").
    static std::expected<NrvDbcDocument, std::string> from_json_text(std::string_view text);
    // The sidecar text: two-space indented JSON, every key, no final line end.
    [[nodiscard]] std::string to_json_text() const;
    // Reads the project value of "nrvdbc_documents": documents by bus number.
    static std::expected<std::map<std::int32_t, NrvDbcDocument>, std::string> from_json_value(
        const json::Value& value);

    // Trims and sorts the category list, drops blank and repeated names, gives
    // blank message categories "Uncategorized" and lists every message category.
    void normalize_categories();
    // Adds entries for every message and signal of the DBC, fills blank
    // descriptions from its comments and blank value tables from its value
    // descriptions, then normalises the categories. Never removes an entry.
    void sync_with_dbc(const DbcDatabase& database);
};

// Adds "nrvdbc_documents" to a project object being built: buses by decimal key,
// every object's keys in byte order.
void write_nrvdbc_documents_value(json::Value& project_object, const std::map<std::int32_t, NrvDbcDocument>& documents);

// "0x" + the identifier masked to 29 bits in upper-case hex without padding.
std::string nrvdbc_message_key(std::uint32_t message_id);
// The message key, "." and the signal name as written in the DBC.
std::string nrvdbc_signal_key(std::uint32_t message_id, std::string_view signal_name);

}  // namespace narvo
