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

// The text with the payload value of every "@" line's "data=" option (a run
// of hexadecimal digits, a comma list, or bytes with blanks between) replaced
// by "[{n} bytes redacted]" ("[bytes redacted]" when it is not bytes), the
// "command: @..." line of a result or error block as well; in a
// "[tool_error]" block, each word of its command's payload quoted by the
// other lines ("expected key=value: B2") becomes "[bytes redacted]". Other
// lines stay as they are.
std::string redact_payload_values(std::string_view text);

// Every local path that starts a word (after a blank, quote, bracket, '=' or
// ':' followed by a blank) cut to its file name: absolute ("/home/user/logs/
// run.dbc"), from the home folder ("~/logs/run.dbc"), from the current one
// ("./run.dbc", "../logs/run.dbc"), relative ("logs/run.dbc", when the last
// part names a file type), with blanks in its folders ("/home/user/my
// logs/run.dbc") and within quotes ("'my logs/run 2.dbc'"); an address
// ("narvo://...") and a ratio ("km/h") stay.
std::string strip_local_folders(std::string_view text);

}  // namespace narvo
