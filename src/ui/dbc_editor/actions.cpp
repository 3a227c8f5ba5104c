/*
 * Carries out the DBC editor's actions on the draft, the bus catalogue and the metadata documents.
 * A changed DBC goes through text: the draft is written out, parsed whole, and only then installed
 * in the catalogue, so a refused text leaves the bus's database in place. Actions that would
 * discard edits or replace a DBC first store a question in the draft, and the answer completes
 * them. The metadata functions work by key, so entries have to be moved when a message or signal
 * changes its key.
 */
#include "ui/dbc_editor/actions.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/quoted_name.hpp"
#include "base/text_trim.hpp"
#include "dbc/writer.hpp"
#include "platform/atomic_file.hpp"

namespace narvo {
namespace {

// The text parsed whole and built into a database, or the reason it is not one.
std::expected<DbcDatabase, std::string> database_from_text(const std::string& text, const std::filesystem::path& path) {
    auto parsed = parse_whole_dbc_text(text);
    if (!parsed) return std::unexpected(parsed.error());
    return DbcDatabase(std::move(*parsed), path, text);
}

// `suffix` must already be lower case, because only the end of `text` is lowered.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && ascii_lower(text.substr(text.size() - suffix.size())) == suffix;
}

// An empty DBC takes the same route as an edited one: written as text, then parsed. Until that
// succeeds only the status changes, so a failure keeps the draft's contents and leaves the form
// open.
bool create_dbc(DbcEditorDraft& draft, BusCatalogue& buses) {
    const auto text = write_dbc_text({}, {std::string(kPlaceholderNode)});
    auto database = text ? database_from_text(*text, {}) : std::unexpected(text.error());
    if (!database) {
        draft.status = fmt::format("Create failed: {}", database.error());
        return false;
    }
    const BusNumber bus = draft.new_dbc_bus;
    buses.set_database(bus, std::make_shared<const DbcDatabase>(std::move(*database)));
    // The old DBC's metadata belongs to messages that are gone.
    buses.drop_document(bus);
    draft.selected_bus = bus;
    // The draft is reset by hand to match the empty database. Pending entries and selections go
    // too, since they refer to the previous messages.
    draft.messages.clear();
    draft.nodes = {std::string(kPlaceholderNode)};
    draft.pending_message.reset();
    draft.pending_signal.reset();
    draft.selected_message.reset();
    draft.selected_signal_message.reset();
    draft.selected_signal.reset();
    draft.changed = false;
    draft.status = fmt::format("Created {}", quoted_name(draft.new_dbc_name));
    draft.new_dbc_form_open = false;
    return true;
}

// Moves one entry to a free key. If `to` is taken, that entry wins and the old one stays under
// `from`.
template <typename Map>
void move_entry(Map& map, const std::string& from, const std::string& to) {
    if (from == to || map.contains(to)) return;
    const auto found = map.find(from);
    if (found == map.end()) return;
    // The value has to be moved out before the erase, which invalidates `found`.
    auto entry = std::move(found->second);
    map.erase(found);
    map.emplace(to, std::move(entry));
}

}  // namespace

bool apply_draft(DbcEditorDraft& draft, BusCatalogue& buses) {
    if (!draft.selected_bus) return false;
    const DbcDatabase* current = buses.database(*draft.selected_bus);
    // The applied database keeps the file path of the one it replaces, although nothing is written
    // to disk here. The path is copied now, and `current` is not used after set_database.
    const std::filesystem::path path = current != nullptr ? current->path : std::filesystem::path();
    const auto text = draft.to_dbc_text(current);
    auto database = text ? database_from_text(*text, path) : std::unexpected(text.error());
    if (!database) {
        draft.status = fmt::format("Apply failed: {}", with_quoted_name(database.error(), path.string()));
        return false;
    }
    buses.set_database(*draft.selected_bus, std::make_shared<const DbcDatabase>(std::move(*database)));
    draft.changed = false;
    draft.status = "Applied to memory";
    return true;
}

std::filesystem::path dbc_save_path(const std::filesystem::path& chosen) {
    if (ends_with_ignoring_case(chosen.string(), ".dbc")) return chosen;
    std::filesystem::path out = chosen;
    // Appends instead of replacing the extension: "car.txt" becomes "car.txt.dbc".
    out += ".dbc";
    return out;
}

bool save_draft_as(DbcEditorDraft& draft, BusCatalogue& buses, const std::filesystem::path& chosen) {
    if (!draft.selected_bus) return false;
    const std::filesystem::path path = dbc_save_path(chosen);
    const auto text = draft.to_dbc_text(buses.database(*draft.selected_bus));
    auto database = text ? database_from_text(*text, path) : std::unexpected(text.error());
    if (!database) {
        draft.status = fmt::format("Save failed: {}", with_quoted_name(database.error(), path.string()));
        return false;
    }
    // The file receives the very text that was parsed above. The catalogue is updated only after
    // the write, so a failed write does not leave memory ahead of the disk.
    if (auto written = platform::write_file_atomically(path, *text); !written) {
        draft.status = fmt::format("Save failed: {}", with_quoted_name(written.error(), path.string()));
        return false;
    }
    buses.set_database(*draft.selected_bus, std::make_shared<const DbcDatabase>(std::move(*database)));
    draft.changed = false;
    draft.status = fmt::format("Saved {}", quoted_name(path.string()));
    return true;
}

void choose_dbc_row(DbcEditorDraft& draft, const DbcDatabaseMap& databases, BusNumber bus) {
    if (draft.changed) {
        draft.question = DbcEditorQuestion::DiscardForOtherDbc;
        // Remembers the clicked bus, because the selection stays on the old one until the question
        // is answered.
        draft.question_bus = bus;
        return;
    }
    draft.selected_bus = bus;
    draft.load_from_database(databases);
}

bool request_new_dbc(DbcEditorDraft& draft, BusCatalogue& buses) {
    // The second condition covers a bus without a database whose unapplied edits exist only in the
    // draft.
    if (buses.database(draft.new_dbc_bus) || (draft.changed && draft.selected_bus == draft.new_dbc_bus)) {
        draft.question = DbcEditorQuestion::ReplaceBusDbc;
        draft.question_bus = draft.new_dbc_bus;
        return false;
    }
    return create_dbc(draft, buses);
}

bool answer_editor_question(DbcEditorDraft& draft, BusCatalogue& buses, bool yes) {
    // Taking the question out first means it is answered once: a repeated call finds none and
    // returns false.
    const auto question = std::exchange(draft.question, std::nullopt);
    if (!question || !yes) return false;
    if (*question == DbcEditorQuestion::DiscardForOtherDbc) {
        draft.selected_bus = draft.question_bus;
        draft.load_from_database(buses.databases());
        // Only the draft was reloaded and no database was replaced, so this is false even though
        // the answer was yes.
        return false;
    }
    // Uses the bus the question was asked about, even if the form's field has changed since.
    draft.new_dbc_bus = draft.question_bus;
    return create_dbc(draft, buses);
}

void move_message_metadata(NrvDbcDocument& document, std::uint32_t old_id, std::uint32_t new_id) {
    const std::string from = nrvdbc_message_key(old_id);
    const std::string to = nrvdbc_message_key(new_id);
    if (from == to) return;
    move_entry(document.messages, from, to);
    // The dot stops a message key that is merely the beginning of another from matching that other
    // message's signals.
    const std::string prefix = from + ".";
    // Keys are collected first because move_entry erases and inserts, which must not happen while
    // the map is being iterated.
    std::vector<std::string> signal_keys;
    for (const auto& [key, meta] : document.signals) {
        if (key.starts_with(prefix)) signal_keys.push_back(key);
    }
    // What follows `from` in the key is the dot and the signal name, so both carry over unchanged.
    for (const std::string& key : signal_keys) move_entry(document.signals, key, to + key.substr(from.size()));
}

void move_signal_metadata(NrvDbcDocument& document, std::uint32_t message_id, std::string_view old_name,
                          std::string_view new_name) {
    move_entry(document.signals, nrvdbc_signal_key(message_id, old_name), nrvdbc_signal_key(message_id, new_name));
}

void commit_message_category(NrvDbcDocument& document, const std::string& message_key, std::string_view typed) {
    const std::string category(trim_unicode(typed));
    const auto entry = document.messages.find(message_key);
    // A blank category creates no entry for a message that has none, but it does clear the
    // category of an existing entry.
    if (entry == document.messages.end() && category.empty()) return;
    document.messages[message_key].category = category;
    if (category.empty()) return;
    const bool listed = std::any_of(document.categories.begin(), document.categories.end(),
                                    [&](const NrvDbcCategory& known) { return known.name == category; });
    if (!listed) document.categories.push_back({category});
}

std::expected<std::filesystem::path, std::string> save_metadata_file(NrvDbcDocument& document,
                                                                     const std::filesystem::path& chosen) {
    std::filesystem::path path = chosen;
    // This match is case-sensitive, unlike the one for ".dbc": "a.NRVDBC" becomes
    // "a.NRVDBC.nrvdbc".
    if (!chosen.string().ends_with(".nrvdbc")) path += ".nrvdbc";
    // Working on a copy keeps the tidied categories out of the open document, which only receives
    // its new path once the write has succeeded.
    NrvDbcDocument copy = document;
    copy.file_path.reset();
    copy.normalize_categories();
    if (auto written = platform::write_file_atomically(path, copy.to_json_text()); !written) {
        return std::unexpected(written.error());
    }
    document.file_path = path.string();
    return path;
}

void prune_signal_selection(std::vector<SignalSelection>& selection, BusNumber bus, const DbcDatabaseMap& databases) {
    const auto found = databases.find(bus);
    // A missing bus and a null database pointer are treated alike: the bus's entries are all
    // dropped.
    const DbcDatabase* database = found == databases.end() ? nullptr : found->second.get();
    std::erase_if(selection, [&](const SignalSelection& entry) {
        const auto& [entry_bus, id, name] = entry;
        if (entry_bus != bus) return false;
        if (database == nullptr) return true;
        // The first message whose 29-bit identifier matches.
        const auto& messages = database->dbc.messages;
        const auto message = std::find_if(messages.begin(), messages.end(), [id](const Message& m) {
            // Both sides are masked, so bits outside the mask do not prevent a match.
            return (m.message_id.value & kFrameIdMask) == (id & kFrameIdMask);
        });
        if (message == messages.end()) return true;
        return std::none_of(message->signals.begin(), message->signals.end(),
                            [&name](const Signal& signal) { return signal.name == name; });
    });
}

}  // namespace narvo
