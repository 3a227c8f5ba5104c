#pragma once

// Stored JSON forms of the Signal Tree's columns: a column by its name, and
// the width table as an object from column name to number.

#include <array>

#include "json/record.hpp"
#include "views/signal_tree/columns.hpp"

namespace narvo::json {

template <>
struct Enum<SignalColumn> {
    static constexpr std::string_view name = "SignalColumn";
    static constexpr std::array variants = {
        variant("Name", SignalColumn::Name), variant("CH", SignalColumn::CH), variant("ID", SignalColumn::ID),
        variant("Min", SignalColumn::Min),   variant("Max", SignalColumn::Max),
    };
};

// A width that is not finite is written as null and read back as no recorded width.
template <>
struct Codec<SignalColumnWidths> {
    static Result<SignalColumnWidths> read(const Value& v, const ReadContext& ctx);
    static Value write(const SignalColumnWidths& widths);
};

}  // namespace narvo::json
