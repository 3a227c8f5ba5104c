#pragma once

// What of the transcript a provider call may carry: each entry as it may be
// sent to the selected provider under the privacy settings of the moment.

#include <string>
#include <string_view>
#include <vector>

#include "ai/turn_records.hpp"
#include "project/settings.hpp"

namespace narvo {

// Sent in place of an entry made with the Local provider when a hosted one is selected.
inline constexpr std::string_view kLocalEntryWithheld = "[An entry made with the Local provider stays on this device.]";
// Sent in place of an assistant entry that may hold raw frame bytes while redaction is on.
inline constexpr std::string_view kUnredactedEntryWithheld =
    "[An entry that may hold raw CAN frame bytes is not shared: frame data redaction is on.]";

// The text of `message` as it may go to `provider`: withheld when it was made
// with the Local provider and `provider` is hosted, or when `redact` is on and
// it is an answer or command output made while redaction was off; otherwise
// the text with every local path cut to its file name, and with `redact` on,
// its payload values redacted.
std::string shareable_entry_text(const ChatMessage& message, AiProvider provider, bool redact);

// Every local path cut to its file name. A path is a word (of letters and
// digits in any script and "_-.~/@+%", after any other character) that
// starts with "/", "~/", "./", "../" or "file://", or holds two or more "/",
// or one "/" before a file name with an extension ("logs/run.asc",
// "Kunde_Müller/x.dbc"); an anchored path goes on over blanks into folders
// with blanks ("/home/user/my logs/run.dbc"), and a quoted one runs to its
// quote ("'my logs/run 2.dbc'"). "/name", a unit ("km/h", "m/s^2"), one
// folder before a name without an extension and an address ("narvo://...")
// stay.
std::string strip_local_folders(std::string_view text);

}  // namespace narvo
