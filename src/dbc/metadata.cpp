#include "dbc/metadata.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "dbc/metadata_json.hpp"
#include "base/text_trim.hpp"

namespace narvo {

std::vector<std::string> default_ecu_roles() {
    return {"VCU", "ACU", "BMS", "TFS", "MCU", "TMU", "MCU_MOWER", "MCU_POWER", "ACTUATOR_MOWER", "TBOX", "Diagnostic"};
}

std::string nrvdbc_message_key(std::uint32_t message_id) { return fmt::format("0x{:X}", message_id & 0x1FFFFFFFu); }

std::string nrvdbc_signal_key(std::uint32_t message_id, std::string_view signal_name) {
    return fmt::format("{}.{}", nrvdbc_message_key(message_id), signal_name);
}

std::expected<NrvDbcDocument, std::string> NrvDbcDocument::from_json_text(std::string_view text) {
    auto document = json::read_text<NrvDbcDocument>(text);
    if (!document) return std::unexpected(document.error().display());
    return std::move(*document);
}

std::string NrvDbcDocument::to_json_text() const { return json::to_pretty_text(*this); }

std::expected<std::map<std::int32_t, NrvDbcDocument>, std::string> NrvDbcDocument::from_json_value(
    const json::Value& value) {
    auto documents = json::read_value<std::map<std::int32_t, NrvDbcDocument>>(value);
    if (!documents) return std::unexpected(documents.error().display());
    return std::move(*documents);
}

void write_nrvdbc_documents_value(json::Value& project_object,
                                  const std::map<std::int32_t, NrvDbcDocument>& documents) {
    project_object.set("nrvdbc_documents", json::sorted_tree(json::to_value(documents)));
}

void NrvDbcDocument::normalize_categories() {
    std::set<std::string> names;
    for (const auto& category : categories) {
        const std::string_view trimmed = trim_unicode(category.name);
        if (!trimmed.empty()) names.emplace(trimmed);
    }
    for (auto& [key, meta] : messages) {
        meta.category = std::string(trim_unicode(meta.category));
        if (meta.category.empty()) meta.category = kUncategorized;
        names.insert(meta.category);
    }
    categories.clear();
    categories.reserve(names.size());
    for (const auto& name : names) categories.push_back(NrvDbcCategory{name});
}

}  // namespace narvo
