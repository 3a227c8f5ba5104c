#pragma once

// Diagnostic text of the DBC records: records as "Name { field: value, ... }",
// wrappers and tuple variants as "Name(value)", lists as "[...]", texts quoted
// with escapes, floats in their shortest round-trip form.

#include <string>
#include <string_view>

#include "dbc/model.hpp"

namespace narvo {

// A double in its shortest round-trip form: "100.0", "1.5", "0.0001", exponent
// form below 1e-4 or from 1e16 on ("1e-5", "1e16"), "NaN", "inf", "-inf".
std::string render_f64(double value);
// A text in double quotes with \" \\ \n \r \t \0 and \u{..} escapes.
std::string render_text(std::string_view text);

std::string render_signal(const Signal& signal);
std::string render_dbc(const DBC& dbc);
// The code word of a grammar failure ("Tag", "Char", ...).
std::string_view grammar_code_name(GrammarCode code);
std::string render_grammar_error(const GrammarError& error);
// The full diagnostic form of a parse error (the whole DBC for Incomplete).
std::string render_parse_error(const DbcParseError& error);

}  // namespace narvo
