/*
 * Turns a bus's messages and their metadata into rows, merges and column widths, and hands the
 * sheets to the xlsx writer. Messages are first grouped into a map from category to positions in
 * the message list; the summary counts from that map and one sheet is built per entry, so the two
 * agree. Each signal becomes one row, with empty metadata standing in where none is found. Row and
 * column numbers in merges count from 1. Titles, signal cells and widths are built by separate
 * functions and must keep the same column order.
 */
#include "dbc/workbook.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <numeric>

#include "base/text_trim.hpp"

namespace narvo {
namespace {

using xlsx::WorkbookCell;
using xlsx::WorkbookSheet;

constexpr std::string_view kNoTransmitter = "Vector__XXX";
// One width per title of header_row, in its order: 11 before the ECU columns and 3 after them. A
// column added there needs a width here and a new count in category_sheet, where 14 is 11 + 3.
constexpr std::array<double, 11> kFixedColumnWidths = {12, 22, 30, 11, 12, 15, 28, 28, 30, 16, 18};
constexpr std::array<double, 3> kTrailingColumnWidths = {13, 32, 24};

// find_or returns references to these when a message or signal has no metadata, so they must
// outlive the calls; at namespace scope they do.
const NrvDbcMessageMeta kNoMessageMeta{};
const NrvDbcSignalMeta kNoSignalMeta{};

WorkbookCell cell(std::string text, std::uint8_t format) { return WorkbookCell{std::move(text), format}; }

std::size_t signal_count(const std::vector<Message>& messages, const std::vector<std::size_t>& indices) {
    return std::accumulate(indices.begin(), indices.end(), std::size_t{0},
                           [&](std::size_t sum, std::size_t i) { return sum + messages[i].signals.size(); });
}

// Only the letters A to Z are folded, whatever the locale; other bytes, such as those of UTF-8
// letters, must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Decimal digits, optionally after one "+", as an index.
std::optional<std::size_t> enumeration_index(std::string_view text) {
    // from_chars takes no leading '+', so it is removed first; a second one fails the digit test
    // below.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
    // A run of digits too large for size_t ends here and gives no index.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return index;
}

// With the labels Off and On, the value 1 shows On, while 2 lies past the list and shows 2. A
// quoted value is no index because of its quotes and falls through to the trimmed text.
std::string attribute_display_value(const MessageAttribute& attribute) {
    const auto index = enumeration_index(trim_unicode(attribute.value));
    if (index && *index < attribute.labels.size()) return attribute.labels[*index];
    return trim_dbc_value(attribute.value);
}

// The result refers to the map's entry or to `fallback` itself, so a temporary passed as
// `fallback` would leave it dangling.
template <typename T>
const T& find_or(const std::map<std::string, T>& map, const std::string& key, const T& fallback) {
    const auto it = map.find(key);
    return it == map.end() ? fallback : it->second;
}

// Sources in order of weight: a non-blank role from the metadata, returned as written; then S when
// the column is the transmitter; then R when it is among the receivers; else "-". Without a
// metadata role, a node that both sends and receives a signal therefore shows S.
std::string ecu_role(const std::string& column, const NrvDbcSignalMeta& meta, std::string_view transmitter,
                     const Signal& signal) {
    if (const auto it = meta.ecu_roles.find(column); it != meta.ecu_roles.end() && !is_blank(it->second)) {
        return it->second;
    }
    if (equals_ignoring_ascii_case(column, transmitter)) return "S";
    if (std::ranges::any_of(signal.receivers, [&](const std::string& r) { return equals_ignoring_ascii_case(r, column); })) {
        return "R";
    }
    return "-";
}

WorkbookSheet summary_sheet(const std::vector<Message>& messages, const NrvDbcDocument& document,
                            const std::map<std::string, std::vector<std::size_t>>& categories) {
    using namespace xlsx;
    WorkbookSheet sheet;
    sheet.name = "Summary";
    std::vector<std::size_t> all(messages.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    sheet.rows.push_back({cell("Narvo DBC Export Summary", kFormatTitle)});
    sheet.rows.push_back({cell("DBC", kFormatHeader), cell(document.dbc_file.value_or(""), kFormatBody)});
    sheet.rows.push_back({cell("Message Count", kFormatHeader), cell(std::to_string(messages.size()), kFormatBody)});
    sheet.rows.push_back(
        {cell("Signal Count", kFormatHeader), cell(std::to_string(signal_count(messages, all)), kFormatBody)});
    sheet.rows.emplace_back();
    sheet.rows.push_back(
        {cell("Category", kFormatHeader), cell("Messages", kFormatHeader), cell("Signals", kFormatHeader)});
    for (const auto& [name, indices] : categories) {
        sheet.rows.push_back({cell(name, kFormatBody), cell(std::to_string(indices.size()), kFormatBody),
                              cell(std::to_string(signal_count(messages, indices)), kFormatBody)});
    }
    sheet.merges.push_back({1, 1, 1, 3});
    sheet.column_widths = {24, 16, 16};
    // Rows 1 to 4 hold the title and totals, row 5 is empty and row 6 has the category titles.
    // Both numbers follow from the pushes above and must move with them.
    sheet.frozen_rows = 5;
    sheet.filter_header_row = 6;
    return sheet;
}

std::vector<double> category_column_widths(const std::vector<std::string>& ecu_columns) {
    std::vector<double> widths(kFixedColumnWidths.begin(), kFixedColumnWidths.end());
    // The length in bytes times 1.2, held between 9 and 18: 5 bytes would give 6 and become 9, 10
    // give 12, and 20 would give 24 and become 18.
    for (const auto& name : ecu_columns) widths.push_back(std::clamp(static_cast<double>(name.size()) * 1.2, 9.0, 18.0));
    widths.insert(widths.end(), kTrailingColumnWidths.begin(), kTrailingColumnWidths.end());
    return widths;
}

std::vector<WorkbookCell> header_row(const std::vector<std::string>& ecu_columns) {
    std::vector<std::string> titles = {"Message ID",   "Message Name",      "Message Attributes", "Byte Number",
                                       "Start Bit No", "Signal Length(Bit)", "Signal Name",        "Signal Description",
                                       "Value Table",  "Transmitter",        "Receiver"};
    titles.insert(titles.end(), ecu_columns.begin(), ecu_columns.end());
    titles.insert(titles.end(), {"Signal Initial", "Signal Explanation", "Note"});
    std::vector<WorkbookCell> row;
    for (auto& title : titles) row.push_back(cell(std::move(title), xlsx::kFormatHeader));
    return row;
}

// Description and note fall back to the message's when the signal's are blank; value table,
// initial value and explanation have no fallback. The cells must come in header_row's order.
std::vector<WorkbookCell> signal_row(const Message& message, const std::string& attribute_lines, const Signal& signal,
                                     const NrvDbcDocument& document) {
    using namespace xlsx;
    const std::string message_key = nrvdbc_message_key(message.message_id.value);
    const auto& message_meta = find_or(document.messages, message_key, kNoMessageMeta);
    const auto& signal_meta = find_or(document.signals, message_key + "." + signal.name, kNoSignalMeta);
    const std::string transmitter = message.transmitter.node_name.value_or(std::string(kNoTransmitter));

    std::string receivers;
    for (const auto& receiver : signal.receivers) {
        if (!receivers.empty()) receivers += ", ";
        receivers += receiver;
    }
    std::vector<WorkbookCell> row = {
        cell(message_key, kFormatMessage),
        cell(message.message_name, kFormatMessage),
        cell(attribute_lines, kFormatBody),
        cell(std::to_string(message.message_size), kFormatShortValue),
        cell(std::to_string(signal.start_bit), kFormatShortValue),
        cell(std::to_string(signal.signal_size), kFormatShortValue),
        cell(signal.name, kFormatBody),
        cell(is_blank(signal_meta.description) ? message_meta.description : signal_meta.description, kFormatBody),
        cell(signal_meta.value_table, kFormatBody),
        cell(transmitter, kFormatBody),
        cell(std::move(receivers), kFormatBody),
    };
    for (const auto& column : document.ecu_columns) {
        row.push_back(cell(ecu_role(column, signal_meta, transmitter, signal), kFormatEcuRole));
    }
    row.push_back(cell(signal_meta.initial, kFormatShortValue));
    row.push_back(cell(signal_meta.signal_explanation, kFormatBody));
    row.push_back(cell(is_blank(signal_meta.note) ? message_meta.note : signal_meta.note, kFormatBody));
    return row;
}

WorkbookSheet category_sheet(const std::string& category, const std::vector<std::size_t>& indices,
                             const DbcDatabase& database, const NrvDbcDocument& document) {
    using namespace xlsx;
    WorkbookSheet sheet;
    sheet.name = category;
    const auto column_count = static_cast<std::uint32_t>(14 + document.ecu_columns.size());
    sheet.rows.push_back({cell(fmt::format("Category: {}", category), kFormatTitle)});
    sheet.merges.push_back({1, 1, 1, column_count});
    sheet.rows.push_back(header_row(document.ecu_columns));
    for (const std::size_t index : indices) {
        const Message& message = database.dbc.messages[index];
        // DbcDatabase files attributes under the masked identifier, so the lookup needs the same
        // mask.
        const auto attributes = database.message_attributes.find(message.message_id.value & kFrameIdMask);
        const std::string attribute_lines =
            attributes == database.message_attributes.end() ? std::string() : message_attribute_lines(attributes->second);
        // Rows count from 1 and two stand above the first message, so with 3 signals it gets rows
        // 3 to 5, and its key, name and attributes are each merged over them.
        const auto first_row = static_cast<std::uint32_t>(sheet.rows.size() + 1);
        for (const Signal& signal : message.signals) sheet.rows.push_back(signal_row(message, attribute_lines, signal, document));
        const auto last_row = static_cast<std::uint32_t>(sheet.rows.size());
        // A message without signals adds no rows, which leaves last_row one less than first_row;
        // the test keeps such a range, and one of a single cell, out of the merges.
        if (message.signals.size() >= 2) {
            for (std::uint32_t column = 1; column <= 3; ++column) sheet.merges.push_back({first_row, column, last_row, column});
        }
    }
    sheet.column_widths = category_column_widths(document.ecu_columns);
    sheet.frozen_rows = 2;
    sheet.filter_header_row = 2;
    return sheet;
}

}  // namespace

// Trimming puts " Body " and "Body" into one category, while case still tells names apart. Each
// position is filed once, so the category counts on the summary add up to its totals.
std::map<std::string, std::vector<std::size_t>> group_messages_by_category(const std::vector<Message>& messages,
                                                                          const NrvDbcDocument& document) {
    std::map<std::string, std::vector<std::size_t>> categories;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& meta = find_or(document.messages, nrvdbc_message_key(messages[i].message_id.value), kNoMessageMeta);
        const std::string_view category = trim_unicode(meta.category);
        categories[category.empty() ? std::string(kUncategorized) : std::string(category)].push_back(i);
    }
    return categories;
}

std::string message_attribute_lines(const std::vector<MessageAttribute>& attributes) {
    std::string lines;
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        if (i > 0) lines += '\n';
        lines += fmt::format("{} = {}", attributes[i].name, attribute_display_value(attributes[i]));
    }
    return lines;
}

std::vector<xlsx::WorkbookSheet> dbc_workbook_sheets(const DbcDatabase& database, const NrvDbcDocument& document) {
    const auto& messages = database.dbc.messages;
    const auto categories = group_messages_by_category(messages, document);
    std::vector<WorkbookSheet> sheets;
    sheets.push_back(summary_sheet(messages, document, categories));
    for (const auto& [name, indices] : categories) sheets.push_back(category_sheet(name, indices, database, document));
    return sheets;
}

std::expected<void, std::string> export_dbc_xlsx(const std::filesystem::path& path, const DbcDatabase& database,
                                                 const NrvDbcDocument& document) {
    return xlsx::write_workbook(path, dbc_workbook_sheets(database, document));
}

}  // namespace narvo
