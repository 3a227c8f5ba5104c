/*
 * Implements the editable copy of a bus's DBC: loading it from a database, changing its nodes,
 * messages and signals, turning it back into text, and building the filtered, sorted table rows.
 * Edits change the draft in place and set `changed`, which decides whether the source text is
 * returned as it is or rebuilt. New messages and signals wait in pending slots until they are
 * added. Selections are stored as ids and names and looked up at each use, so the vectors can grow
 * or be reordered without leaving stale pointers.
 */
#include "ui/dbc_editor/draft.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "base/utf8.hpp"
#include "dbc/splice.hpp"
#include "dbc/writer.hpp"

namespace narvo {
namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string joined_tokens(const std::vector<std::string>& tokens) {
    std::string out;
    for (const std::string& token : tokens) {
        if (!out.empty()) out += ',';
        out += token;
    }
    return out;
}

// `query` must already be lower case, since only the haystack is lowered here; callers lower it
// once per table. An empty query matches every row.
bool contains_lowered(std::string_view haystack, std::string_view query) {
    return query.empty() || unicode_lower(haystack).find(query) != std::string::npos;
}

// Leaves the rows alone when no sort is chosen. Descending order is the ascending result reversed,
// so ties are reversed as well: equal rows A, B come out as B, A.
template <typename Row, typename Less>
void sort_rows(std::vector<Row>& rows, const std::optional<TableSort>& sort, Less less) {
    if (!sort) return;
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) { return less(a, b, sort->column); });
    if (sort->direction == SortDirection::Descending) std::reverse(rows.begin(), rows.end());
}

}  // namespace

void DbcEditorDraft::load_from_database(const DbcDatabaseMap& databases) {
    // Cleared before the lookups, so a bus without a database ends up with an empty message list.
    messages.clear();
    if (!selected_bus) return;
    const auto found = databases.find(*selected_bus);
    if (found == databases.end() || !found->second) return;
    nodes = draft_nodes_from_database(*found->second);
    messages = draft_messages_from_database(*found->second);
    // Ordering by name within an id keeps messages that share an id in a predictable order.
    std::stable_sort(messages.begin(), messages.end(), [](const DraftMessage& a, const DraftMessage& b) {
        return a.id != b.id ? a.id < b.id : a.name < b.name;
    });
    selected_message.reset();
    selected_signal_message.reset();
    selected_signal.reset();
    changed = false;
    status = "Draft loaded";
}

// An unchanged draft gives back the source text as it is, so saving it causes no reformatting.
// Without a database the whole text is generated; with one, only the regenerated sections are
// spliced into its source. A writer error is passed on to the caller.
std::expected<std::string, std::string> DbcEditorDraft::to_dbc_text(const DbcDatabase* database) const {
    if (database != nullptr && !changed) return database->source_text;
    if (database == nullptr) return write_dbc_text(messages, nodes);
    auto sections = write_dbc_sections(messages, nodes);
    if (!sections) return std::unexpected(sections.error());
    return splice_dbc_text(database->source_text, *sections);
}

// Drops the loaded content, the selections and any open question, while the table searches and
// sort choices stay.
void DbcEditorDraft::clear() {
    selected_bus.reset();
    selected_message.reset();
    selected_signal_message.reset();
    selected_signal.reset();
    messages.clear();
    nodes.clear();
    changed = false;
    status.reset();
    question.reset();
}

// Returns the first match, or null. The pointer goes into `messages`, so it must not be kept
// across anything that adds, removes or reorders messages.
DraftMessage* DbcEditorDraft::message_with_id(std::uint32_t id) {
    const auto found = std::find_if(messages.begin(), messages.end(), [id](const DraftMessage& m) { return m.id == id; });
    return found == messages.end() ? nullptr : &*found;
}

// Null when nothing is selected or the selection no longer matches. The lookup is by name, so code
// that renames the signal must update `selected_signal` too.
DraftSignal* DbcEditorDraft::chosen_signal() {
    if (!selected_signal || !selected_signal_message) return nullptr;
    DraftMessage* message = message_with_id(*selected_signal_message);
    if (message == nullptr) return nullptr;
    for (DraftSignal& signal : message->signals) {
        if (signal.name == *selected_signal) return &signal;
    }
    return nullptr;
}

void rename_node_references(std::vector<DraftMessage>& messages, std::string_view old_name, std::string_view new_name) {
    const std::string from = sanitize_dbc_identifier(old_name);
    const std::string to = sanitize_dbc_identifier(new_name);
    // This comparison is exact, unlike those below, so a change of letter case alone, such as
    // "ecu" to "ECU", still reaches the references.
    if (from == to) return;
    for (DraftMessage& message : messages) {
        if (equal_ignoring_ascii_case(message.transmitter, from)) message.transmitter = to;
        for (DraftSignal& signal : message.signals) {
            std::vector<std::string> tokens = dbc_node_tokens(signal.receivers);
            for (std::string& token : tokens) {
                if (equal_ignoring_ascii_case(token, from)) token = to;
            }
            // The list is rebuilt even when no token matched, so its separators become plain
            // commas.
            signal.receivers = joined_tokens(tokens);
        }
    }
}

// An index out of range and an unchanged name both count as success and leave `changed` alone. The
// name is stored in its sanitized form, which may differ from what was typed.
std::expected<void, std::string> rename_node(DbcEditorDraft& draft, std::size_t index, std::string_view typed) {
    if (index >= draft.nodes.size()) return {};
    const std::string name = sanitize_dbc_identifier(typed);
    // Has to be a copy: the element is overwritten before the references are renamed.
    const std::string old_name = draft.nodes[index];
    if (name == old_name) return {};
    for (std::size_t i = 0; i < draft.nodes.size(); ++i) {
        // Both names are compared sanitized, as different spellings can end up as the same
        // identifier. Skipping `index` allows a node to change only its letter case.
        if (i != index && equal_ignoring_ascii_case(sanitize_dbc_identifier(draft.nodes[i]), name)) {
            return std::unexpected(fmt::format("Node {} already exists; choose another name.", name));
        }
    }
    draft.nodes[index] = name;
    rename_node_references(draft.messages, old_name, name);
    draft.changed = true;
    return {};
}

void add_node(DbcEditorDraft& draft) {
    // Starting at the count plus one usually finds a free number at once. With nodes "A" and
    // "Node_3" it starts at 3, finds that taken and settles on "Node_4".
    std::size_t n = draft.nodes.size() + 1;
    while (std::find(draft.nodes.begin(), draft.nodes.end(), fmt::format("Node_{}", n)) != draft.nodes.end()) ++n;
    draft.nodes.push_back(fmt::format("Node_{}", n));
    draft.changed = true;
}

void remove_node(DbcEditorDraft& draft, std::size_t index) {
    // The placeholder itself cannot be removed, because references to removed nodes are redirected
    // to it.
    if (index >= draft.nodes.size() || equal_ignoring_ascii_case(draft.nodes[index], kPlaceholderNode)) return;
    // Copied before the erase, as the name is still needed to redirect the references.
    const std::string removed = draft.nodes[index];
    draft.nodes.erase(draft.nodes.begin() + static_cast<std::ptrdiff_t>(index));
    rename_node_references(draft.messages, removed, kPlaceholderNode);
    draft.changed = true;
}

bool has_receiver(const DraftSignal& signal, std::string_view node) {
    for (const std::string& token : dbc_node_tokens(signal.receivers)) {
        // Comparing whole tokens keeps "ECU" from being found in "ECU2".
        if (equal_ignoring_ascii_case(token, node)) return true;
    }
    return false;
}

// Ticking may add a token that is already there; the sort and unique below drop the copy.
// Unticking removes the node in any letter case.
void set_receiver(DraftSignal& signal, std::string_view node, bool ticked) {
    std::vector<std::string> tokens = dbc_node_tokens(signal.receivers);
    if (ticked) {
        tokens.emplace_back(node);
    } else {
        std::erase_if(tokens, [node](const std::string& token) { return equal_ignoring_ascii_case(token, node); });
    }
    // unique only drops neighbours, so the sort must come first: B, A and a newly ticked A become
    // A, A, B and end as "A,B".
    std::sort(tokens.begin(), tokens.end());
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    signal.receivers = joined_tokens(tokens);
}

// A selected signal takes precedence, so the message is deleted only when no signal is selected.
// If the signal's message can't be found, nothing changes.
void delete_selection(DbcEditorDraft& draft) {
    if (draft.selected_signal) {
        DraftMessage* message = draft.selected_signal_message ? draft.message_with_id(*draft.selected_signal_message) : nullptr;
        if (message == nullptr) return;
        const std::string name = *draft.selected_signal;
        std::erase_if(message->signals, [&name](const DraftSignal& signal) { return signal.name == name; });
        draft.selected_signal_message.reset();
        draft.selected_signal.reset();
        draft.changed = true;
        return;
    }
    if (!draft.selected_message) return;
    const std::uint32_t id = *draft.selected_message;
    std::erase_if(draft.messages, [id](const DraftMessage& message) { return message.id == id; });
    // Selection moves to the first remaining message, or to none when the list is empty.
    draft.selected_message = draft.messages.empty() ? std::nullopt : std::optional(draft.messages.front().id);
    // `selected_signal` is already empty on this path, so only the message half needs resetting.
    draft.selected_signal_message.reset();
    draft.changed = true;
}

// Prepares a message with the first free id from 0x100: with 0x100 and 0x101 taken it gets 0x102
// and the name "NewMessage_102". It stays out of `messages`, and `changed` is not set, until
// add_pending_message.
void start_new_message(DbcEditorDraft& draft) {
    DraftMessage message;
    message.id = 0x100;
    while (std::any_of(draft.messages.begin(), draft.messages.end(), [&](const DraftMessage& m) { return m.id == message.id; })) {
        ++message.id;
    }
    message.name = fmt::format("NewMessage_{:X}", message.id);
    draft.pending_message = std::move(message);
}

void add_pending_message(DbcEditorDraft& draft) {
    if (!draft.pending_message) return;
    // The id has to be read before the message is moved into the list.
    draft.selected_message = draft.pending_message->id;
    draft.messages.push_back(std::move(*draft.pending_message));
    draft.pending_message.reset();
    draft.selected_signal_message.reset();
    draft.selected_signal.reset();
    draft.changed = true;
}

void start_new_signal(DbcEditorDraft& draft) {
    if (!draft.selected_message) return;
    const DraftMessage* message = draft.message_with_id(*draft.selected_message);
    DraftSignal signal;
    // The number follows the signal count, so a message with two signals is offered "NewSignal_3".
    signal.name = fmt::format("NewSignal_{}", (message != nullptr ? message->signals.size() : 0) + 1);
    signal.receivers = std::string(kPlaceholderNode);
    draft.pending_signal = std::move(signal);
}

// If the selected message no longer exists, the pending signal is kept and nothing is marked as
// changed.
void add_pending_signal(DbcEditorDraft& draft) {
    if (!draft.pending_signal || !draft.selected_message) return;
    DraftMessage* message = draft.message_with_id(*draft.selected_message);
    if (message == nullptr) return;
    draft.selected_signal_message = message->id;
    // The name is copied before the next step moves the signal away.
    draft.selected_signal = draft.pending_signal->name;
    message->signals.push_back(std::move(*draft.pending_signal));
    draft.pending_signal.reset();
    draft.changed = true;
}

// Only fills in the form; the DBC itself is created through request_new_dbc.
void start_new_dbc(DbcEditorDraft& draft, const DbcDatabaseMap& databases) {
    draft.new_dbc_form_open = true;
    draft.new_dbc_name = "NewDBC";
    BusNumber bus = 1;
    while (databases.contains(bus)) ++bus;
    // Suggests the lowest free bus from 1, capped at 32. With buses 1 to 32 all in use it offers
    // 32, and request_new_dbc then asks before replacing that DBC.
    draft.new_dbc_bus = std::min<BusNumber>(bus, 32);
}

// Bits 29 and 30 must be clear, while bit 31 is allowed: 0x80000123 passes and 0x20000000 does
// not.
bool is_valid_message_id(std::uint32_t id) { return (id & 0x60000000U) == 0; }

// Reads hexadecimal without a prefix: " 1a0 " gives 0x1A0, but "0x100" is refused because parsing
// stops at the x and the whole text must be used.
std::optional<std::uint32_t> parse_message_id_text(std::string_view text) {
    text = trim_ascii(text);
    bool negative = false;
    // For an unsigned type from_chars accepts neither sign, so one is stripped by hand. As a
    // result "-0" is still read as zero, while other negative values are refused below.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (negative && value != 0) return std::nullopt;
    // The range is checked on the 64-bit value before narrowing; otherwise 0x100000100 would wrap
    // to 0x100 and be accepted. 0x9FFFFFFF is the largest value that is_valid_message_id lets
    // through.
    if (value > 0x9FFFFFFFULL || !is_valid_message_id(static_cast<std::uint32_t>(value))) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// A zero factor would give every raw value the same physical value. NaN passes the first test, so
// isfinite is what rejects it.
bool is_valid_factor(double factor) { return factor != 0.0 && std::isfinite(factor); }

// Upper-case hexadecimal without a prefix, a form parse_message_id_text can read back.
std::string message_id_text(std::uint32_t id) { return fmt::format("{:X}", id); }

std::vector<DbcFileRow> dbc_file_rows(const DbcDatabaseMap& databases, const BusAliasMap& aliases,
                                      std::string_view search, const std::optional<TableSort>& sort) {
    const std::string query = unicode_lower(search);
    std::vector<DbcFileRow> rows;
    for (const auto& [bus, database] : databases) {
        DbcFileRow row;
        row.bus = bus;
        const auto alias = aliases.find(bus);
        row.alias = alias != aliases.end() ? alias->second : fmt::format("Bus {}", bus);
        const std::string file = database && !database->path.empty() ? database->path.filename().string() : std::string();
        // File names need not be valid UTF-8, so the bytes are converted before they are searched
        // and displayed. A null database or an empty path gives "Unsaved DBC".
        row.file_name = file.empty() ? "Unsaved DBC" : utf8_lossy(std::span<const char>(file.data(), file.size()));
        // The search covers the alias, the file name and "ch" with the bus number, so typing "ch
        // 2" also finds buses such as 20.
        if (contains_lowered(fmt::format("{} {} ch {}", row.alias, row.file_name, bus), query)) rows.push_back(std::move(row));
    }
    sort_rows(rows, sort, [](const DbcFileRow& a, const DbcFileRow& b, std::size_t column) {
        if (column == 1) return a.alias < b.alias;
        if (column == 2) return a.file_name < b.file_name;
        return a.bus < b.bus;
    });
    return rows;
}

// The rows are copies, so sorting and filtering leave the draft's own message order untouched.
std::vector<DraftMessage> dbc_message_rows(const DbcEditorDraft& draft) {
    const std::string query = unicode_lower(draft.message_search);
    std::vector<DraftMessage> rows;
    for (const DraftMessage& message : draft.messages) {
        if (contains_lowered(fmt::format("{} {} {}", message_id_text(message.id), message.name, message.size), query)) {
            rows.push_back(message);
        }
    }
    // Added messages sit at the end of the draft, so the default order by id is established here.
    // sort_rows does nothing in this case.
    if (!draft.message_sort) {
        std::stable_sort(rows.begin(), rows.end(), [](const DraftMessage& a, const DraftMessage& b) { return a.id < b.id; });
    }
    sort_rows(rows, draft.message_sort, [](const DraftMessage& a, const DraftMessage& b, std::size_t column) {
        if (column == 1) return a.name < b.name;
        if (column == 2) return a.size < b.size;
        return a.id < b.id;
    });
    return rows;
}

std::vector<DbcSignalRow> dbc_signal_rows(const DbcEditorDraft& draft) {
    const std::string query = unicode_lower(draft.signal_search);
    std::vector<DbcSignalRow> rows;
    const auto add = [&](const DraftMessage& message) {
        for (const DraftSignal& signal : message.signals) {
            // The message id and signal name identify the signal again later, in the same form as
            // the draft's selection.
            DbcSignalRow row{message.name, signal.name, signal.start_bit, signal.size, message.id, signal.byte_order};
            const std::string text = fmt::format("{} {} {} {} {}", row.signal_name, row.message_name,
                                                 message_id_text(row.message_id), row.start_bit, row.size);
            if (contains_lowered(text, query)) rows.push_back(std::move(row));
        }
    };
    // A selected message limits the table to its own signals. If that message no longer exists the
    // table is empty; it does not fall back to showing all signals.
    if (draft.selected_message) {
        const auto found = std::find_if(draft.messages.begin(), draft.messages.end(),
                                        [&](const DraftMessage& m) { return m.id == *draft.selected_message; });
        if (found != draft.messages.end()) add(*found);
    } else {
        for (const DraftMessage& message : draft.messages) add(message);
    }
    if (!draft.signal_sort) {
        std::stable_sort(rows.begin(), rows.end(), [](const DbcSignalRow& a, const DbcSignalRow& b) {
            // Default order is by message, then start bit, with the name settling ties between
            // signals that start at the same bit.
            if (a.message_id != b.message_id) return a.message_id < b.message_id;
            if (a.start_bit != b.start_bit) return a.start_bit < b.start_bit;
            return a.signal_name < b.signal_name;
        });
    }
    sort_rows(rows, draft.signal_sort, [](const DbcSignalRow& a, const DbcSignalRow& b, std::size_t column) {
        switch (column) {
            case 1: return a.message_id < b.message_id;
            case 2: return a.start_bit < b.start_bit;
            case 3: return a.size < b.size;
            // "BE" before "LE".
            case 4: return a.byte_order == ByteOrder::BigEndian && b.byte_order == ByteOrder::LittleEndian;
            default: return a.signal_name < b.signal_name;
        }
    });
    return rows;
}

// Repeated calls for one column go from ascending to descending to no sort, which brings back the
// table's default order. Another column starts again at ascending.
void cycle_sort(std::optional<TableSort>& sort, std::size_t column) {
    if (!sort || sort->column != column) {
        sort = TableSort{column, SortDirection::Ascending};
    } else if (sort->direction == SortDirection::Ascending) {
        sort->direction = SortDirection::Descending;
    } else {
        sort.reset();
    }
}

}  // namespace narvo
