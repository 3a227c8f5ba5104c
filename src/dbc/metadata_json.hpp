#pragma once

// How the metadata records are stored as JSON. A record that holds documents
// (the project's "nrvdbc_documents") includes this to read and write them with
// the same rules as the sidecar.

#include "dbc/metadata.hpp"
#include "json/record.hpp"

namespace narvo::json {

template <>
struct Record<NrvDbcCategory> {
    static constexpr std::string_view name = "NrvDbcCategory";
    static constexpr auto fields = std::make_tuple(field("name", &NrvDbcCategory::name, kRequired));
};

template <>
struct Record<NrvDbcMessageMeta> {
    static constexpr std::string_view name = "NrvDbcMessageMeta";
    static constexpr auto fields = std::make_tuple(field("category", &NrvDbcMessageMeta::category, kDefault),
                                                   field("description", &NrvDbcMessageMeta::description, kDefault),
                                                   field("note", &NrvDbcMessageMeta::note, kDefault));
};

template <>
struct Record<NrvDbcSignalMeta> {
    static constexpr std::string_view name = "NrvDbcSignalMeta";
    static constexpr auto fields =
        std::make_tuple(field("description", &NrvDbcSignalMeta::description, kDefault),
                        field("value_table", &NrvDbcSignalMeta::value_table, kDefault),
                        field("signal_explanation", &NrvDbcSignalMeta::signal_explanation, kDefault),
                        field("note", &NrvDbcSignalMeta::note, kDefault),
                        field("initial", &NrvDbcSignalMeta::initial, kDefault),
                        field("ecu_roles", &NrvDbcSignalMeta::ecu_roles, kDefault));
};

template <>
struct Record<NrvDbcDocument> {
    static constexpr std::string_view name = "NrvDbcDocument";
    static constexpr auto fields = std::make_tuple(field("version", &NrvDbcDocument::version, kDefault),
                                                   field("dbc_file", &NrvDbcDocument::dbc_file, kOptional),
                                                   field("categories", &NrvDbcDocument::categories, kDefault),
                                                   field("messages", &NrvDbcDocument::messages, kDefault),
                                                   field("signals", &NrvDbcDocument::signals, kDefault),
                                                   field("ecu_columns", &NrvDbcDocument::ecu_columns, kDefault),
                                                   field("file_path", &NrvDbcDocument::file_path, kOptional));
};

}  // namespace narvo::json
