#pragma once

// Putting the writer's text into a loaded DBC text so that everything the
// editor does not model survives: the node line, the messages and the
// statements the writer owns (message and signal comments, message attribute
// definitions and values, signal value descriptions) are replaced; every other
// statement stays where it was, byte for byte apart from line ends.
//
// The text is handled statement by statement: a line whose quoted text is not
// closed continues on the following lines until it is, and such a statement is
// kept or replaced whole, never in part.

#include <string>
#include <string_view>

#include "dbc/writer.hpp"

namespace narvo {

// Whether a line (leading white space removed) starts a statement that the
// writer produces: "CM_ BO_ ", "CM_ SG_ ", "BA_DEF_ BO_ ", "BA_ \"...\" BO_ "
// or a signal's "VAL_ <message id> ". A VAL_ of an environment variable names
// the variable, not a message, and is not the writer's.
bool is_editor_owned_line(std::string_view line);

// The loaded text with the writer's sections in place of the parts it owns;
// line feeds only, one final line feed.
std::string splice_dbc_text(std::string_view loaded_text, const DbcTextSections& sections);

}  // namespace narvo
