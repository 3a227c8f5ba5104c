#pragma once

// The DBC grammar: turns the text of a DBC file into a `DBC` record.

#include <expected>
#include <string_view>

#include "parser/dbc_model.hpp"

namespace narvo {

struct GrammarSuccess {
    std::string_view rest;  // the unconsumed tail of the input (a view into it)
    DBC dbc;
};

// The strict grammar: reads the sections in their fixed order and stops in front
// of the first line that no section accepts at its turn.
std::expected<GrammarSuccess, GrammarError> dbc_grammar(std::string_view text);

// The grammar as used for loading files written by other tools. Where the strict
// grammar would stop, it goes on: a statement with a keyword the grammar does not
// know is skipped up to its terminating semicolon (quotes respected), and a block
// of a known section that stands out of the usual order is read where it stands,
// its items appended in file order. A malformed line of a known keyword still ends
// the reading there. A text that the strict grammar reads completely gives the
// same result here.
std::expected<GrammarSuccess, GrammarError> dbc_grammar_tolerant(std::string_view text);

}  // namespace narvo
