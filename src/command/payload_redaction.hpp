#pragma once

// What frame-data redaction leaves of a text built from "@" lines: the
// transcript entries shared with a provider and the blocks the command runner
// reports.

#include <string>
#include <string_view>

namespace narvo {

// The text with the payload value of every "@" line's "data=" option (a run
// of hexadecimal digits, a comma list, or bytes with blanks between) replaced
// by "[{n} bytes redacted]" ("[bytes redacted]" when it is not bytes), the
// "command: @..." line of a result or error block as well, whether the line
// parses or not, and with blanks around "=" ("data = D4E5F6"); in a
// "[tool_error]" block, a piece of its command's payload becomes "[bytes
// redacted]" where the other lines quote it as a value (between double
// quotes, or closing a clause after ": ": "expected key=value: B2"), and the
// lines' own words stay, though one equal a piece ("(00 to FF)", the hint's
// example). Other lines stay as they are.
std::string redact_payload_values(std::string_view text);

}  // namespace narvo
