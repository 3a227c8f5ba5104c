#pragma once

// The DBC editor's working copy of one bus's DBC and the editor's view state.
// The window keeps one draft for its lifetime; it is never stored. Edits reach
// the bus only by writing the DBC text and parsing it again (Apply, Save As).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbc/database.hpp"
#include "dbc/draft.hpp"

namespace narvo {

enum class SortDirection : std::uint8_t { Ascending, Descending };

struct TableSort {
    std::size_t column = 0;
    SortDirection direction = SortDirection::Ascending;
    friend bool operator==(const TableSort&, const TableSort&) = default;
};

// A question the editor asks before it throws away unapplied edits or a bus's DBC.
enum class DbcEditorQuestion : std::uint8_t {
    DiscardForOtherDbc,  // a DBC row was clicked while the draft holds unapplied edits
    ReplaceBusDbc,       // New DBC on a bus that already has one
};

struct DbcEditorDraft {
    std::string file_search;
    std::string message_search;
    std::string signal_search;
    std::string new_dbc_name;
    std::vector<std::string> nodes;
    std::vector<DraftMessage> messages;
    std::optional<std::string> selected_signal;
    std::optional<DraftMessage> pending_message;
    std::optional<DraftSignal> pending_signal;
    std::optional<std::string> status;
    std::optional<BusNumber> selected_bus;
    std::optional<std::uint32_t> selected_message;
    std::optional<std::uint32_t> selected_signal_message;
    BusNumber new_dbc_bus = 0;
    std::optional<TableSort> file_sort;
    std::optional<TableSort> message_sort;
    std::optional<TableSort> signal_sort;
    bool new_dbc_form_open = false;
    bool changed = false;
    // The open question and the bus it is about; nothing happens until it is answered.
    std::optional<DbcEditorQuestion> question;
    BusNumber question_bus = 0;

    // Refills the messages and nodes from the selected bus's database (only
    // empties the messages when there is none) and clears the choice and `changed`.
    void load_from_database(const DbcDatabaseMap& databases);
    // The text for Apply and Save As: the loaded text unchanged while nothing
    // changed, the writer's text without a database, else the writer's text
    // spliced into the loaded one. Fails when the writer refuses the draft.
    [[nodiscard]] std::expected<std::string, std::string> to_dbc_text(const DbcDatabase* database) const;
    // Forgets the bus and everything loaded from it.
    void clear();

    // The first message with the identifier, or nullptr.
    DraftMessage* message_with_id(std::uint32_t id);
    // The chosen signal (selected_signal_message, selected_signal), or nullptr.
    DraftSignal* chosen_signal();
};

// Replaces a node name (compared ignoring ASCII case, after the identifier rule)
// in every transmitter and receivers text; every receivers text is rewritten
// joined by ",". Nothing changes when both names clean to the same identifier.
void rename_node_references(std::vector<DraftMessage>& messages, std::string_view old_name, std::string_view new_name);

// Node list edits. A rename is committed once (Enter or leaving the field):
// the typed name goes through the identifier rule; a name that another node
// already has is refused with a sentence and nothing changes.
std::expected<void, std::string> rename_node(DbcEditorDraft& draft, std::size_t index, std::string_view typed);
void add_node(DbcEditorDraft& draft);
// Removes the node; its references become "Vector__XXX". The placeholder stays.
void remove_node(DbcEditorDraft& draft, std::size_t index);

// Receivers check box of a node: ticks (appends) or unticks (removes every
// token equal ignoring ASCII case), then sorts, removes repeats and joins by ",".
void set_receiver(DraftSignal& signal, std::string_view node, bool ticked);
bool has_receiver(const DraftSignal& signal, std::string_view node);

// Toolbar Delete: the chosen signal, else every message with the chosen identifier.
void delete_selection(DbcEditorDraft& draft);

// Creation forms.
void start_new_message(DbcEditorDraft& draft);
void add_pending_message(DbcEditorDraft& draft);
void start_new_signal(DbcEditorDraft& draft);
void add_pending_signal(DbcEditorDraft& draft);
// "+" of the DBC files table: the form with "NewDBC" and the lowest free bus.
void start_new_dbc(DbcEditorDraft& draft, const DbcDatabaseMap& databases);

// Identifier field: identifiers within 29 bits, or with bit 31 set for an
// extended one; bits 29 and 30 would collide with another identifier once masked.
bool is_valid_message_id(std::uint32_t id);
// A typed identifier: hexadecimal digits with an optional sign and "0x"-less;
// nothing for other text or an identifier that is not valid.
std::optional<std::uint32_t> parse_message_id_text(std::string_view text);
// Factor field: 0 is refused (decoding divides by the factor).
bool is_valid_factor(double factor);

// Search and sort of the three tables (rows are copies made every frame).
std::string message_id_text(std::uint32_t id);  // upper-case hex, no prefix or padding

struct DbcFileRow {
    BusNumber bus = 0;
    std::string alias;
    std::string file_name;
};
struct DbcSignalRow {
    std::string message_name;
    std::string signal_name;
    std::uint64_t start_bit = 0;
    std::uint64_t size = 0;
    std::uint32_t message_id = 0;
    ByteOrder byte_order = ByteOrder::LittleEndian;
};

std::vector<DbcFileRow> dbc_file_rows(const DbcDatabaseMap& databases, const BusAliasMap& aliases,
                                      std::string_view search, const std::optional<TableSort>& sort);
std::vector<DraftMessage> dbc_message_rows(const DbcEditorDraft& draft);
std::vector<DbcSignalRow> dbc_signal_rows(const DbcEditorDraft& draft);
// Header click: none -> ascending -> descending -> none; another column starts ascending.
void cycle_sort(std::optional<TableSort>& sort, std::size_t column);

}  // namespace narvo
