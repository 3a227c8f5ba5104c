#pragma once

// The Signal Tree's columns: which exist, their stored names and header
// labels, and the layout kept with the project (order, hidden set, widths).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

enum class SignalColumn : std::uint8_t { Name = 0, CH = 1, ID = 2, Min = 3, Max = 4 };
using SignalColumnWidths = std::map<SignalColumn, float>;

inline constexpr SignalColumn kAllSignalColumns[] = {SignalColumn::Name, SignalColumn::CH, SignalColumn::ID, SignalColumn::Min,
                                                      SignalColumn::Max};

// "Name", "CH", "ID", "Min", "Max": the project file's and the table id's name.
std::string_view signal_column_name(SignalColumn column);
// "Msg Name", "Bus", "Id(h)", "Min", "Max": shown in the header and the Columns menu.
std::string_view signal_column_label(SignalColumn column);
// The narrowest a column may be made: 100 points for "Msg Name", 40 for "Bus",
// and 72 for "Id(h)", "Min" and "Max", which hold a bit range such as
// "16[b16-31]" or a value such as "-2000.00" whole.
float signal_column_min_width(SignalColumn column);

std::vector<SignalColumn> default_signal_columns();
SignalColumnWidths default_signal_column_widths();

// Appends every column the order lacks, in code order; present ones keep their place.
void ensure_signal_columns(std::vector<SignalColumn>& order);

// The stored layout of the table.
struct SignalColumnLayout {
    std::vector<SignalColumn> order = default_signal_columns();
    std::set<SignalColumn> hidden;
    SignalColumnWidths widths = default_signal_column_widths();
};

// Every frame before drawing: the order holds every column, and a hidden set
// that hides them all is emptied. Returns the visible columns in order.
std::vector<SignalColumn> normalize_signal_columns(SignalColumnLayout& layout);

// "signal_table_{load count}_[Name, CH, ID, Min, Max]": the full order, so a
// project load or a move starts the table afresh; hiding keeps the id.
std::string signal_table_id(std::uint64_t project_load_count, const std::vector<SignalColumn>& order);

// The width a column starts with: the recorded one (at least its minimum), else 100.
float signal_column_start_width(const SignalColumnWidths& widths, SignalColumn column);

}  // namespace narvo
