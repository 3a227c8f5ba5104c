/*
 * Builds the message table of a DBC as one string and prints it. Rows are sorted through pointers,
 * so the caller's messages are neither copied nor reordered.
 */
#include "cli/dbc_listing.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "base/quoted_name.hpp"
#include "base/terminal_out.hpp"
#include "base/text_trim.hpp"

namespace narvo {

std::string format_dbc_messages(std::span<const Message> messages, const std::optional<std::string>& query) {
    std::string out = fmt::format("{:<10} {:<32} {:<8}\n", "ID", "Message", "Signals");
    out.append(50, '-');
    out.push_back('\n');
    std::vector<const Message*> sorted;
    sorted.reserve(messages.size());
    for (const Message& message : messages) sorted.push_back(&message);
    // Compares the stored value with its bits above the identifier still in place; messages with
    // equal values keep their order in the DBC.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Message* a, const Message* b) { return a->message_id.value < b->message_id.value; });
    // An empty query matches each name, as an empty text is found at position 0.
    const std::optional<std::string> needle = query ? std::optional(ascii_lower(*query)) : std::nullopt;
    for (const Message* message : sorted) {
        if (needle && ascii_lower(message->message_name).find(*needle) == std::string::npos) continue;
        // The mask removes the flag bits for display only; three digits are the minimum, so 0x12
        // prints as 0x012.
        fmt::format_to(std::back_inserter(out), "0x{:03X} {:<32} {:<8}\n", message->message_id.value & kFrameIdMask,
                       quoted_name(message->message_name), message->signals.size());
    }
    return out;
}

void print_dbc_messages(std::span<const Message> messages, const std::optional<std::string>& query) {
    print_lines(TerminalStream::Out, format_dbc_messages(messages, query));
}

}  // namespace narvo
