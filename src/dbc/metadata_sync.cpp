// Bringing a metadata document in line with the DBC it describes.

#include <algorithm>

#include "dbc/metadata.hpp"
#include "dbc/database.hpp"
#include "base/text_trim.hpp"

namespace narvo {
namespace {

// The CM_ BO_ comment of a message (identifier compared as stored), or empty.
std::string message_comment(const DBC& dbc, MessageId id) {
    for (const auto& comment : dbc.comments) {
        if (const auto* message = std::get_if<CommentMessage>(&comment); message && message->message_id == id) {
            return message->comment;
        }
    }
    return {};
}

// The CM_ SG_ comment of a signal, or empty.
std::string signal_comment(const DBC& dbc, MessageId id, std::string_view signal_name) {
    for (const auto& comment : dbc.comments) {
        if (const auto* signal = std::get_if<CommentSignal>(&comment);
            signal && signal->message_id == id && signal->signal_name == signal_name) {
            return signal->comment;
        }
    }
    return {};
}

}  // namespace

void NrvDbcDocument::sync_with_dbc(const DbcDatabase& database) {
    const DBC& dbc = database.dbc;
    const bool had_uncategorized = std::ranges::any_of(
        categories, [](const NrvDbcCategory& category) { return category.name == kUncategorized; });
    if (!dbc.messages.empty() && !had_uncategorized) categories.push_back(NrvDbcCategory{std::string(kUncategorized)});

    for (const Message& message : dbc.messages) {
        const std::string message_key = nrvdbc_message_key(message.message_id.value);
        auto [entry, added] = messages.try_emplace(message_key);
        if (added) entry->second.category = kUncategorized;
        if (is_blank(entry->second.description)) entry->second.description = message_comment(dbc, message.message_id);

        for (const Signal& signal : message.signals) {
            NrvDbcSignalMeta& meta = signals[message_key + "." + signal.name];
            if (is_blank(meta.description)) meta.description = signal_comment(dbc, message.message_id, signal.name);
            if (is_blank(meta.value_table)) {
                meta.value_table = database.value_description_text(message.message_id.value, signal.name);
            }
        }
    }
    normalize_categories();
}

}  // namespace narvo
