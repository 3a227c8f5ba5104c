#pragma once

// The state of one Transmit tab: the editor fields of the message last loaded
// into it, its list of message rows, the widths of its two tables and the
// working fields used while the tab is drawn (never stored).

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "can/bus_number.hpp"

namespace narvo {

enum class TxMode : std::uint8_t { Manual, Periodic };
enum class TxDataFormat : std::uint8_t { Hex, Decimal };

// Eight texts "00": the byte texts of a new message.
std::vector<std::string> default_tx_data_bytes();
// "100": the period text of a new editor.
std::string default_period_text();

struct TxMessageRow {
    std::uint64_t no = 0;
    BusNumber bus = 1;
    std::uint32_t id = 0;
    std::string name;
    std::uint64_t dlc = 8;
    std::vector<std::string> data_bytes = default_tx_data_bytes();
    TxDataFormat data_format = TxDataFormat::Hex;
    std::vector<bool> auto_increment_bytes;
    bool dbc_message = false;
    bool id_set = true;
    bool is_extended = false;
    TxMode mode = TxMode::Manual;
    std::uint64_t period_ms = 100;
    std::string comment;
    // Working field: a Periodic row is scheduled only while armed.
    bool periodic_armed = false;

    [[nodiscard]] bool armed_for_periodic_sending() const { return mode == TxMode::Periodic && periodic_armed; }

    // Fits the byte texts and auto-increment flags to min(dlc, 64) entries
    // (texts "00" and false appended); a DBC-message row loses every mark.
    void fit_data_to_dlc();

    friend bool operator==(const TxMessageRow&, const TxMessageRow&) = default;
};

// Signal of the signal editor: rows of one tab with the same bus and
// identifier share their value texts.
struct TxSignalKey {
    BusNumber bus = 0;
    std::uint32_t id = 0;
    std::string name;
    friend auto operator<=>(const TxSignalKey&, const TxSignalKey&) = default;
};
// Message loaded into the editor: (bus, identifier).
using TxMessageKey = std::pair<BusNumber, std::uint32_t>;

inline constexpr std::array<float, 7> kDefaultTxColumnWidths{26, 37, 130, 100, 38, 65, 32};
inline constexpr std::array<float, 7> kDefaultTxSignalColumnWidths{110, 80, 80, 46, 40, 40, 40};
inline constexpr std::uint8_t kTxUnsorted = 7;

struct TxEditorState {
    // Stored fields.
    BusNumber bus = 1;
    std::string id_text = "100";
    std::uint64_t dlc = 8;
    std::vector<std::string> data_bytes = default_tx_data_bytes();
    TxDataFormat data_format = TxDataFormat::Hex;
    bool is_extended = false;
    TxMode mode = TxMode::Manual;
    std::uint64_t period_ms = 100;
    std::vector<TxMessageRow> rows;
    std::optional<std::size_t> selected_row;
    bool show_raw_data = false;
    bool dry_run = false;
    std::array<float, 7> column_widths = kDefaultTxColumnWidths;
    std::array<float, 7> signal_column_widths = kDefaultTxSignalColumnWidths;

    // Working fields.
    std::string bus_text = "1";
    std::string dlc_text = "8";
    std::string period_text = default_period_text();
    std::string tx_status = "Ready";
    // Why the last typed value was refused; empty once a typed value is taken.
    std::string input_message;
    bool new_message_open = false;
    std::string new_message_name = "Raw Message";
    std::uint64_t new_message_dlc = 8;
    std::uint64_t next_message_no = 1;
    std::optional<TxMessageKey> editor_message_key;
    bool periodic_armed = false;
    std::string dbc_search_text;
    std::optional<std::size_t> note_edit_row;
    std::string note_edit_text;
    // The note editor of `note_edit_row` opens when its row is next drawn (a
    // pick in the Message Notes Summary, which is drawn apart from the list).
    bool note_editor_to_open = false;
    bool notes_summary_open = false;
    std::map<TxSignalKey, std::string> signal_phys_texts;
    std::map<TxSignalKey, std::string> signal_raw_texts;
    std::uint8_t message_sort_column = kTxUnsorted;
    bool message_sort_descending = false;
    std::uint8_t signal_sort_column = kTxUnsorted;
    bool signal_sort_descending = false;

    // Numbers the unnumbered rows; returns the largest row number.
    std::uint64_t assign_row_numbers();
    // Copies row `index` into the editor fields; nothing when out of range.
    void load_row(std::size_t index);
    // Establishes the invariants the tab relies on before it is drawn.
    void normalize();

    friend bool operator==(const TxEditorState&, const TxEditorState&) = default;
};

// The working fields a state read from a project starts with (the project
// loader then sets the status to "Ready").
void reset_tx_working_fields_after_read(TxEditorState& state);

}  // namespace narvo
