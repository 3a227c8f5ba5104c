#pragma once

// The DBC grammar: turns the text of a DBC file into a `DBC` record.

#include <expected>
#include <string_view>

#include "dbc/model.hpp"

namespace narvo {

struct GrammarSuccess {
    std::string_view rest;  // the unconsumed tail of the input (a view into it)
    DBC dbc;
};

// The strict grammar: reads the sections in their fixed order and stops in front
// of the first line that no section accepts at its turn.
std::expected<GrammarSuccess, GrammarError> dbc_grammar(std::string_view text);

// The grammar as used for loading files written by other tools. A text that the
// strict grammar reads completely gives exactly its result. Otherwise the text is
// read leniently (tabs wherever a space may stand, blanks before ":" and ";" and
// at line ends, "m0:" and "M:" without the blank, names starting with a digit,
// a CM_ or VAL_ statement whose ";" is missing at its line end, node names
// continued on indented lines after "BU_:"), and where that stops it goes on:
// - a statement with a keyword the grammar does not know is skipped up to its
//   terminating semicolon (quotes respected), but never across a line that
//   begins with a statement keyword;
// - a block of a known section that stands out of the usual order is read where
//   it stands, its items appended in file order;
// - a "//" comment is skipped to the end of its line (outside quotes);
// - forms that other tools write are read as their own form (the line repairs):
//   "NS_:" without the blank, receivers separated by a comma and blanks, an
//   empty signal group written ":;", an access type "DUMMY_NODE_VECTOR8000"..
//   "8003" (the string flag is dropped), a comment text with \" for a double
//   quote, a signal type's value table after a comma;
// - a file without a VERSION line has an empty version text, one without an
//   "NS_ :" header no new symbols;
// - any other statement that no rule reads is skipped and listed in the DBC's
//   `skipped_statements` with its lines and the start of its first line as
//   written: a message line with the signal lines below it, a signal line alone
//   (its message's later signals are still read), other statements up to their
//   semicolon or the end of their line outside quotes. A malformed number fails
//   its statement like any other mismatch.
// A text in which nothing is read is refused with the failure where the reading
// first stopped (a malformed number's failure when that came first), quoting the
// text as written. On success the rest is blank.
std::expected<GrammarSuccess, GrammarError> dbc_grammar_tolerant(std::string_view text);

}  // namespace narvo
