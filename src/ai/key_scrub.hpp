#pragma once

// Taking an API key out of a text a service sent back (a status line, an
// error body, a redirect's Location, a provider's message), in every
// spelling a service may echo it in.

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
// where it runs to 8 characters or more. An empty key leaves the text as it is.
std::string scrub_key(std::string_view text, std::string_view key);

}  // namespace narvo
