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

namespace {

// Debug-style quoting: quote, backslash and control characters escaped.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(ch)));
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string optional_text(const std::optional<std::string>& text) {
    return text ? fmt::format("Some({})", debug_quoted(*text)) : std::string("None");
}

template <typename T, typename F>
std::string list_text(const std::vector<T>& items, F&& item_text) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += item_text(items[i]);
    }
    return out + "]";
}

template <typename T, typename F>
std::string map_text(const std::map<std::string, T>& items, F&& value_text) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : items) {
        if (!first) out += ", ";
        first = false;
        out += debug_quoted(key) + ": " + value_text(value);
    }
    return out + "}";
}

std::string message_text(const NrvDbcMessageMeta& meta) {
    return fmt::format("NrvDbcMessageMeta {{ category: {}, description: {}, note: {} }}", debug_quoted(meta.category),
                       debug_quoted(meta.description), debug_quoted(meta.note));
}

std::string signal_text(const NrvDbcSignalMeta& meta) {
    return fmt::format(
        "NrvDbcSignalMeta {{ description: {}, value_table: {}, signal_explanation: {}, note: {}, initial: {}, "
        "ecu_roles: {} }}",
        debug_quoted(meta.description), debug_quoted(meta.value_table), debug_quoted(meta.signal_explanation), debug_quoted(meta.note),
        debug_quoted(meta.initial), map_text(meta.ecu_roles, [](const std::string& role) { return debug_quoted(role); }));
}

}  // namespace

std::string debug_text(const NrvDbcDocument& document) {
    return fmt::format(
        "NrvDbcDocument {{ version: {}, dbc_file: {}, categories: {}, messages: {}, signals: {}, ecu_columns: {}, "
        "file_path: {} }}",
        document.version, optional_text(document.dbc_file),
        list_text(document.categories,
                  [](const NrvDbcCategory& c) { return fmt::format("NrvDbcCategory {{ name: {} }}", debug_quoted(c.name)); }),
        map_text(document.messages, message_text), map_text(document.signals, signal_text),
        list_text(document.ecu_columns, [](const std::string& name) { return debug_quoted(name); }),
        optional_text(document.file_path));
}

}  // namespace narvo
