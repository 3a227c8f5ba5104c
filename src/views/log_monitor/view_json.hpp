/*
 * Teaches the generic JSON layer the Log Monitor's types through template specialisations. Enum
 * pairs column values with texts, Record pairs stored keys with struct members, and Codec spells
 * out the width table by hand. The quoted keys are the stored form: changing one changes what is
 * read from existing data, whereas a C++ member can be renamed without touching it.
 */
#pragma once

// Stored JSON forms of the Log Monitor's view settings: filters, presets,
// message filter lists, columns, hidden sets and width tables.

#include "json/record.hpp"
#include "views/log_monitor/columns.hpp"
#include "views/log_monitor/filter.hpp"

namespace narvo::json {

template <>
struct Enum<LogColumn> {
    static constexpr std::string_view name = "LogColumn";
    static constexpr std::array variants = {
        variant("Time", LogColumn::Time), variant("CH", LogColumn::CH),   variant("Dir", LogColumn::Dir),
        variant("ID", LogColumn::ID),     variant("DLC", LogColumn::DLC), variant("Data", LogColumn::Data),
    };
};

// A width table is an object from column name to number. A width that is not
// finite is stored as the column's default, so the table always reads back.
template <>
struct Codec<LogColumnWidths> {
    static Result<LogColumnWidths> read(const Value& v, const ReadContext& ctx) {
        return read_named_key_map<LogColumn, float>(v, ctx);
    }
    // Writes one member per entry of the map. The key must be a name the reader above accepts, and
    // the number goes through storable_log_column_width because JSON cannot express NaN or
    // infinity.
    static Value write(const LogColumnWidths& widths) {
        Value::Object out;
        for (const auto& [column, width] : widths) {
            out.push_back(Member{std::string(log_column_name(column)), Value(storable_log_column_width(column, width)), {}});
        }
        return Value(std::move(out));
    }
};

// The selected_channels field names StoredBusNumber as its stored element type, so channels share
// the form of the bus in LogMessageFilterEntry.
template <>
struct Record<LogFilter> {
    static constexpr std::string_view name = "LogFilter";
    static constexpr auto fields = std::make_tuple(
        field("start_time_s", &LogFilter::start_time_s), field("end_time_s", &LogFilter::end_time_s),
        field_as<std::set<StoredBusNumber>>("selected_channels", &LogFilter::selected_channels),
        field("id_query", &LogFilter::id_query),
        field("data_query", &LogFilter::data_query), field("include_normal", &LogFilter::include_normal),
        field("include_error", &LogFilter::include_error));
};

// The filter is nested whole, so a field added to Record<LogFilter> reaches presets too.
template <>
struct Record<LogFilterPreset> {
    static constexpr std::string_view name = "LogFilterPreset";
    static constexpr auto fields =
        std::make_tuple(field("name", &LogFilterPreset::name), field("filter", &LogFilterPreset::filter));
};

// Here kDefault marks enabled alone; bus, id and name go without it.
template <>
struct Record<LogMessageFilterEntry> {
    static constexpr std::string_view name = "LogMessageFilterEntry";
    static constexpr auto fields = std::make_tuple(
        field_as<StoredBusNumber>("bus", &LogMessageFilterEntry::bus), field("id", &LogMessageFilterEntry::id),
        field("name", &LogMessageFilterEntry::name), field("enabled", &LogMessageFilterEntry::enabled, kDefault));
};

template <>
struct Record<LogMessageFilterState> {
    static constexpr std::string_view name = "LogMessageFilterState";
    static constexpr auto fields = std::make_tuple(
        field("panel_open", &LogMessageFilterState::panel_open, kDefault),
        field("pass_messages", &LogMessageFilterState::pass_messages, kDefault),
        field("stop_messages", &LogMessageFilterState::stop_messages, kDefault));
};

}  // namespace narvo::json
