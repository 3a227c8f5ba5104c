#pragma once

// Taking an API key out of a text a service sent back (a status line, an
// error body, a redirect's Location, a provider's message), in every
// spelling a service may echo it in.

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace narvo {

// `text` with each occurrence of `key` replaced by "***". An occurrence is the
// key's characters one after the other, each in any of these spellings, mixed
// freely: as typed in any ASCII letter case; percent-encoded ("%2F" or
// "%2f", and "+" for a blank); JSON-escaped ("\/", "\"", "\\", "\n",
// "\u00e9", a surrogate pair); and, for a "%XX" typed into the key, the byte
// it decodes to. The same holds in the text with its percent-encoding,
// character references ("&amp;", "&#47;") and JSON escapes decoded, again and
// again until nothing is left to decode ("%252F" is a "/"). The key may be
// split over two adjacent quoted strings ("sk-li" "ve", 'sk-li' + 've'). The
// base64 of the key and of ":" + key, in the standard and the URL-safe
// alphabet and at any position inside longer encoded data, is taken out too
// where it runs to 8 characters or more. So is the key's hexadecimal form
// (either case, its byte pairs run together or parted by one of " :-_,").
// Beyond whole spellings, any run of 12 or more of the key's characters one
// after the other (the whole key when it is shorter), wherever in the key it
// starts, is taken out: a key cut short ("...", "***", "[truncated]"), all but
// its last characters, its middle. That search reads each decoded text
// folded: in ASCII lower case, with format characters (zero-width space and
// joiners, soft hyphen, bidirectional marks and controls) and zero bytes (a
// UTF-16 text read as UTF-8) passed over; what is kept of the text keeps all
// its characters. An empty key leaves the text as it is.
std::string scrub_key(std::string_view text, std::string_view key);

// What a scrub that may be stopped watches.
struct ScrubWatch {
    // Looked at between two decoding passes: once set, the scrub gives up.
    const std::atomic<bool>* stop = nullptr;
    // Tests only: told of each decoding pass and the bytes it decodes.
    std::function<void(std::size_t bytes)> on_pass;
};

// As scrub_key; nothing once `watch.stop` is set.
std::optional<std::string> scrub_key_unless_stopped(std::string_view text, std::string_view key, const ScrubWatch& watch);

}  // namespace narvo
