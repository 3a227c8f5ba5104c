/*
 * Turns A2L bytes into tokens, following include directives from file to file. Bytes are first
 * settled as UTF-8 or ISO-8859-1 text, with marked UTF-16 converted on the way. A tokenizer then
 * moves that text into the caller's storage and walks it with a single position. A stream keeps a
 * stack of such tokenizers, one for each open file: the top one supplies tokens, an include pushes
 * another, and the end of a file resumes its includer. Tokens are views into the shared storage,
 * so the storage has to outlive them; the set of active paths mirrors the stack and exposes
 * cycles.
 */
#include "xcp/a2l/text_reader.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "base/ascii_text.hpp"
#include "base/printable_text.hpp"
#include "base/utf8.hpp"
#include "platform/memory_pages.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"

namespace narvo {

namespace {

// The top file counts as depth 0, so a chain may hold it and sixteen nested files; opening one at
// depth 17 is refused.
constexpr unsigned kMaxIncludeDepth = 16;

// The lead byte carries the sequence length and the top bits, and each following byte carries six
// more. For example, U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9. Surrogates are not checked
// here; utf16_to_utf8 has joined or refused them before it calls.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The bytes above 0x7F: each widens to two bytes of UTF-8.
std::size_t high_bytes(std::string_view bytes) {
    std::size_t high = 0;
    // Shifting the unsigned byte by seven leaves 1 for 0x80 and above and 0 otherwise, so the sum
    // needs no branch.
    for (const char b : bytes) high += static_cast<unsigned char>(b) >> 7;
    return high;
}

// Tests eight bytes at once against a mask of their top bits, then the last seven or fewer singly.
// The memcpy makes the read valid at any alignment.
bool has_high_byte(std::string_view bytes) {
    std::size_t at = 0;
    for (; bytes.size() - at >= 8; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        if ((word & 0x8080808080808080ULL) != 0) return true;
    }
    for (; at < bytes.size(); ++at) {
        if (static_cast<unsigned char>(bytes[at]) >= 0x80) return true;
    }
    return false;
}

// Writes ISO-8859-1 bytes as UTF-8 to `to`, which has room for their size
// plus their high bytes.
void widen_latin1(std::string_view bytes, char* to) {
    std::size_t from = 0;
    std::size_t at = 0;
    while (from < bytes.size()) {
        // Eight ASCII bytes at a time where there are that many.
        if (bytes.size() - from >= 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + from, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                std::memcpy(to + at, &word, 8);
                from += 8;
                at += 8;
                continue;
            }
        }
        // A high byte somewhere in the next eight, or a tail shorter than eight, brings the loop
        // here for one byte; the following round tries the eight-byte step again from the new
        // position.
        const auto b = static_cast<unsigned char>(bytes[from++]);
        if (b < 0x80) {
            to[at++] = static_cast<char>(b);
        } else {
            to[at++] = static_cast<char>(0xC0 | (b >> 6));
            to[at++] = static_cast<char>(0x80 | (b & 0x3F));
        }
    }
}

// Appends ISO-8859-1 bytes to `out` as UTF-8, within its capacity when it has room.
void append_widened_latin1(std::string& out, std::string_view bytes) {
    const std::size_t at = out.size();
    // The callback gets the start of the whole buffer, with the old content still in front, hence
    // the offset by the old size. The size is computed exactly beforehand, because widen_latin1
    // does no bounds check of its own.
    out.resize_and_overwrite(at + bytes.size() + high_bytes(bytes), [&](char* to, std::size_t size) {
        widen_latin1(bytes, to + at);
        return size;
    });
}

std::expected<std::string, std::string> utf16_to_utf8(std::string_view bytes, bool little_endian) {
    const std::string_view name = little_endian ? "UTF-16LE" : "UTF-16BE";
    if (bytes.size() % 2 != 0) return std::unexpected(fmt::format("A2L file contains truncated {} text.", name));
    // Reads two bytes, which stays in range because odd sizes were refused above and the index
    // moves in steps of two.
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return little_endian ? static_cast<char32_t>(a | (b << 8)) : static_cast<char32_t>((a << 8) | b);
    };
    std::string out;
    // One output byte per unit suits ASCII, and the extra eighth leaves room for longer
    // characters. Text that needs more makes the string move to a larger buffer, which the advice
    // below does not cover.
    out.reserve(bytes.size() / 2 + bytes.size() / 8);
    platform::advise_huge_pages(out.data(), out.capacity());
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 2 >= bytes.size()) return std::unexpected(fmt::format("A2L file contains invalid {} text.", name));
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(fmt::format("A2L file contains invalid {} text.", name));
            // Each half of a surrogate pair supplies ten bits above 0x10000. D83D DE00 becomes
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step after it skips the low
            // half, which would otherwise be refused as unpaired on the next round.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::unexpected(fmt::format("A2L file contains invalid {} text.", name));
        }
        append_utf8(out, c);
    }
    return out;
}

// The length of the white-space character at `i`, or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c < 0xC2) return 0;
    // Bytes past the end read as 0, which matches no continuation byte, so a character cut off by
    // the end of the text is not taken for white space.
    const auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    if (c == 0xC2) return at(1) == 0x85 || at(1) == 0xA0 ? 2 : 0;
    if (c == 0xE1) return at(1) == 0x9A && at(2) == 0x80 ? 3 : 0;  // U+1680
    if (c == 0xE2 && at(1) == 0x80) {
        const unsigned d = at(2);
        if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000..200A, 2028, 2029, 202F
        return 0;
    }
    if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
    return 0;
}

// A slash alone is part of a word, which is what keeps "/begin" or "a/b" in one piece.
bool opens_comment(std::string_view s, std::size_t i) {
    return s[i] == '/' && i + 1 < s.size() && (s[i + 1] == '/' || s[i + 1] == '*');
}

// What a byte can start or end inside a word: nothing (most bytes), ASCII
// white space, a '/' that may open a comment, or the lead byte of a Unicode
// white-space character; in ISO-8859-1 text, a byte that widens to two.
enum ByteClass : unsigned char { kPlain, kBlank, kSlash, kWideBlankLead, kHigh };

constexpr std::array<ByteClass, 256> kByteClasses = [] {
    // Value initialisation sets each entry to kPlain, the enumerator with value 0, so just the
    // exceptions are filled in.
    std::array<ByteClass, 256> classes{};
    for (const std::size_t c : {0x20U, 0x09U, 0x0AU, 0x0BU, 0x0CU, 0x0DU}) classes[c] = kBlank;
    classes['/'] = kSlash;
    for (const std::size_t c : {0xC2U, 0xE1U, 0xE2U, 0xE3U}) classes[c] = kWideBlankLead;
    return classes;
}();

// The same for ISO-8859-1 text, where U+0085 and U+00A0 are single bytes.
constexpr std::array<ByteClass, 256> kLatin1ByteClasses = [] {
    std::array<ByteClass, 256> classes{};
    for (std::size_t c = 0x80; c < 0x100; ++c) classes[c] = kHigh;
    // Has to follow the loop above: 0x85 and 0xA0 are marked kHigh there and become blanks here.
    for (const std::size_t c : {0x20U, 0x09U, 0x0AU, 0x0BU, 0x0CU, 0x0DU, 0x85U, 0xA0U}) classes[c] = kBlank;
    classes['/'] = kSlash;
    return classes;
}();

// The room widened tokens are appended to is taken this much at a time.
constexpr std::size_t kWidenedBlockBytes = 64 * 1024;

}  // namespace

std::expected<A2lText, std::string> read_a2l_encoding(std::string bytes) {
    if (is_valid_utf8(bytes)) {
        // Repeated byte-order marks are all dropped, since a leftover one would stick to the first
        // token.
        std::size_t marks = 0;
        while (std::string_view(bytes).substr(marks).starts_with("\xEF\xBB\xBF")) marks += 3;
        bytes.erase(0, marks);
        return A2lText{std::move(bytes), A2lTextEncoding::Utf8};
    }
    const auto decoded = [](std::expected<std::string, std::string> text) -> std::expected<A2lText, std::string> {
        if (!text) return std::unexpected(text.error());
        return A2lText{std::move(*text), A2lTextEncoding::Utf8};
    };
    // The bytes FF and FE never occur in valid UTF-8, so text with a UTF-16 mark fails the first
    // test and arrives here. Without a mark the bytes are taken as ISO-8859-1, where every byte is
    // a character and decoding cannot fail.
    if (bytes.starts_with("\xFF\xFE")) return decoded(utf16_to_utf8(std::string_view(bytes).substr(2), true));
    if (bytes.starts_with("\xFE\xFF")) return decoded(utf16_to_utf8(std::string_view(bytes).substr(2), false));
    return A2lText{std::move(bytes), A2lTextEncoding::Latin1};
}

std::expected<std::string, std::string> decode_a2l_bytes(std::string bytes) {
    auto read = read_a2l_encoding(std::move(bytes));
    if (!read) return std::unexpected(read.error());
    if (read->encoding == A2lTextEncoding::Utf8) return std::move(read->text);
    std::string out;
    append_widened_latin1(out, read->text);
    return out;
}

A2lTokenizer::A2lTokenizer(std::string text, A2lTextStorage& storage, A2lTextEncoding encoding)
    : storage_(&storage), encoding_(encoding) {
    // The text moves into its own heap string before it is viewed, so the view holds when the
    // storage vector grows or the tokenizer is copied or moved.
    storage.push_back(std::make_unique<std::string>(std::move(text)));
    text_ = *storage.back();
}

// Earlier tokens view the current block, so it must not reallocate: when the free capacity is too
// small, a new block is started and the old one stays as it is. A token larger than the usual
// block gets a block of its own size.
std::string_view A2lTokenizer::widened(std::string_view text) {
    const std::size_t size = text.size() + high_bytes(text);
    if (widened_ == nullptr || widened_->capacity() - widened_->size() < size) {
        storage_->push_back(std::make_unique<std::string>());
        widened_ = storage_->back().get();
        widened_->reserve(std::max(size, kWidenedBlockBytes));
    }
    const std::size_t at = widened_->size();
    append_widened_latin1(*widened_, text);
    return std::string_view(*widened_).substr(at, size);
}

std::expected<bool, std::string> A2lTokenizer::next(A2lToken& token) {
    return encoding_ == A2lTextEncoding::Latin1 ? next_in<A2lTextEncoding::Latin1>(token)
                                                : next_in<A2lTextEncoding::Utf8>(token);
}

// Starts at at_, skips blanks and comments, and stops at the first string or word. The encoding is
// a template parameter, so the class table and the widening are chosen once per call rather than
// per byte. Each exit stores at_, from which the next call continues.
template <A2lTextEncoding kEncoding>
std::expected<bool, std::string> A2lTokenizer::next_in(A2lToken& token) {
    constexpr bool kLatin1 = kEncoding == A2lTextEncoding::Latin1;
    constexpr const std::array<ByteClass, 256>& kClasses = kLatin1 ? kLatin1ByteClasses : kByteClasses;
    const std::string_view s = text_;
    const auto utf8 = [this](std::string_view text) {
        if constexpr (kLatin1) {
            if (has_high_byte(text)) return widened(text);
        }
        return text;
    };
    std::size_t i = at_;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const ByteClass kind = kClasses[c];
        if (kind == kBlank) {
            ++i;
            continue;
        }
        if (kind == kWideBlankLead) {
            // A lead byte may also begin an ordinary character: the degree sign is C2 B0, gives 0
            // here and falls through to the word scan.
            if (const std::size_t blank = white_space_at(s, i); blank != 0) {
                i += blank;
                continue;
            }
        }
        if (c == '"') {
            ++i;
            const std::size_t start = i;
            // Most strings hold no escape: the closing quote ends them.
            if (const std::size_t close = s.find('"', i); close != std::string_view::npos &&
                                                           s.substr(i, close - i).find('\\') == std::string_view::npos) {
                // With no backslash before it, the first quote found cannot be an escaped one. An
                // empty string yields an empty token, which the quoted flag marks as a string.
                token = A2lToken{utf8(s.substr(start, close - start)), true};
                at_ = close + 1;
                return true;
            }
            std::string* resolved = nullptr;  // made at the first escape
            bool closed = false;
            while (i < s.size()) {
                const char d = s[i];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\\' && i + 1 < s.size()) {
                    if (resolved == nullptr) {
                        // The text before the first escape is copied once; from then on each
                        // character is appended, because the result no longer matches a stretch of
                        // the file.
                        storage_->push_back(std::make_unique<std::string>(s.substr(start, i - start)));
                        resolved = storage_->back().get();
                    }
                    const char e = s[i + 1];
                    resolved->push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e);
                    i += 2;
                    continue;
                }
                if (resolved != nullptr) resolved->push_back(d);
                ++i;
            }
            at_ = i;
            if (!closed) return std::unexpected(std::string("A2L file contains an unterminated string."));
            token = A2lToken{utf8(resolved != nullptr ? std::string_view(*resolved) : s.substr(start, i - start)), true};
            at_ = i + 1;
            return true;
        }
        if (kind == kSlash && i + 1 < s.size() && s[i + 1] == '/') {
            i += 2;
            while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
            continue;
        }
        if (kind == kSlash && i + 1 < s.size() && s[i + 1] == '*') {
            const std::size_t close = s.find("*/", i + 2);
            at_ = i;
            if (close == std::string_view::npos) return std::unexpected(std::string("A2L file contains an unterminated comment."));
            i = close + 2;
            continue;
        }
        // The checks above have ruled out a blank or a comment at this byte, so the word takes at
        // least one byte and the loop advances. A quote inside a word is an ordinary byte: ab"c is
        // one token.
        const std::size_t start = i;
        bool high = false;
        while (i < s.size()) {
            const ByteClass inside = kClasses[static_cast<unsigned char>(s[i])];
            if (inside == kPlain) {
                ++i;
            } else if (inside == kBlank || (inside == kSlash && opens_comment(s, i)) ||
                       (inside == kWideBlankLead && white_space_at(s, i) != 0)) {
                break;
            } else {
                if constexpr (kLatin1) high |= inside == kHigh;
                ++i;
            }
        }
        token = A2lToken{high ? widened(s.substr(start, i - start)) : s.substr(start, i - start), false};
        at_ = i;
        return true;
    }
    at_ = i;
    return false;
}

// Runs a copy of the tokenizer to the end, so this one keeps its position. The copy gets scratch
// storage and no widening block; otherwise it would append to the block the original is still
// filling.
std::expected<void, std::string> A2lTokenizer::check_rest() const {
    A2lTextStorage scratch;
    A2lTokenizer ahead = *this;
    ahead.storage_ = &scratch;
    ahead.widened_ = nullptr;
    A2lToken token;
    while (true) {
        auto got = ahead.next(token);
        if (!got) return std::unexpected(got.error());
        if (!*got) return {};
    }
}

// Opens nothing yet: the first call to next does, as it can return an error. The active set and
// the storage are held by reference and must outlive the stream.
A2lTokenStream::A2lTokenStream(std::filesystem::path path, A2lActiveFiles& active, unsigned depth, A2lTextStorage& storage)
    : first_path_(std::move(path)), active_(active), depth_(depth), storage_(storage) {}

A2lTokenStream::~A2lTokenStream() { close_all(); }

void A2lTokenStream::close_all() {
    while (!files_.empty()) {
        // Erased before the pop, because the path used as the key lives in the entry being
        // removed.
        active_.erase(files_.back().canonical);
        files_.pop_back();
    }
}

// The active set and the stack change only after every check and the read have succeeded, so a
// failed open leaves nothing to undo.
std::expected<void, std::string> A2lTokenStream::open(const std::filesystem::path& path) {
    const unsigned depth = depth_ + static_cast<unsigned>(files_.size());
    if (depth > kMaxIncludeDepth) {
        return std::unexpected(fmt::format("A2L include nesting exceeds the supported depth of {}.", kMaxIncludeDepth));
    }
    std::error_code ec;
    // Resolves links and dot segments, so different spellings of one file meet the same entry in
    // the active set.
    std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    if (ec) {
        return std::unexpected(
            printable_text(fmt::format("Failed to resolve A2L file {}: {}", path.string(), platform::os_error_text(ec.value()))));
    }
    // The set holds just the files open at the moment. A file may thus be included twice in
    // succession, but not from within itself.
    if (active_.contains(canonical)) {
        return std::unexpected(printable_text(fmt::format("Cyclic A2L include detected at {}.", path.string())));
    }
    auto bytes = platform::read_file_bytes(canonical, kA2lFileSizeCap);
    if (!bytes) return std::unexpected(printable_text(fmt::format("Failed to read A2L file {}: {}", path.string(), bytes.error())));
    auto text = read_a2l_encoding(std::move(*bytes));
    if (!text) return std::unexpected(text.error());
    active_.insert(canonical);
    // May move the stack's elements, so a File reference taken before this call must not be used
    // after it; next fetches its own afresh on every round.
    files_.push_back(File{path, std::move(canonical), A2lTokenizer(std::move(text->text), storage_, text->encoding)});
    return {};
}

// Opens the file an include directive names. A file's own text is read to its
// end before the first file it includes is opened, so its own faults come
// before those of the files it includes.
std::expected<void, std::string> A2lTokenStream::include(File& file) {
    // One check covers the file to its end, so its later includes need no second one.
    if (!file.rest_checked) {
        if (auto rest = file.tokenizer.check_rest(); !rest) return rest;
        file.rest_checked = true;
    }
    A2lToken name;
    auto named = file.tokenizer.next(name);
    if (!named) return std::unexpected(named.error());
    if (!*named) return std::unexpected(printable_text(fmt::format("A2L /include in {} has no file name.", file.path.string())));
    // Names are resolved against the including file's real directory, not the working directory;
    // an absolute name replaces the base altogether.
    const std::filesystem::path base = file.canonical.has_parent_path() ? file.canonical.parent_path() : std::filesystem::path(".");
    return open(base / std::string(name.text));
}

std::expected<bool, std::string> A2lTokenStream::next(A2lToken& token) {
    if (!started_) {
        started_ = true;
        if (auto opened = open(first_path_); !opened) return std::unexpected(opened.error());
    }
    while (!files_.empty()) {
        File& file = files_.back();
        auto got = file.tokenizer.next(token);
        if (!got) {
            // Empties the stack and takes its paths out of the active set, after which further
            // calls report the end.
            close_all();
            return std::unexpected(got.error());
        }
        // The includer's tokenizer still stands just after the file name, so the next round
        // carries on from there.
        if (!*got) {
            active_.erase(file.canonical);
            files_.pop_back();
            continue;
        }
        if (!equals_lower_ascii(token.text, "/include")) return true;
        if (auto included = include(file); !included) {
            close_all();
            return std::unexpected(included.error());
        }
    }
    return false;
}

// An include directive and its file name come out as ordinary tokens here. Returning the list
// moves the storage, and the tokens stay valid because the strings themselves keep their heap
// addresses.
std::expected<A2lTokenList, std::string> split_a2l_tokens(std::string text, A2lTextEncoding encoding) {
    A2lTokenList list;
    A2lTokenizer tokenizer(std::move(text), list.storage, encoding);
    A2lToken token;
    while (true) {
        auto got = tokenizer.next(token);
        if (!got) return std::unexpected(got.error());
        if (!*got) return list;
        list.tokens.push_back(token);
    }
}

std::expected<A2lTokenList, std::string> read_a2l_text(const std::filesystem::path& path,
                                                                A2lActiveFiles& active, unsigned depth) {
    A2lTokenList list;
    // Writes the texts straight into the list that is returned, so the tokens outlast the stream.
    // Its destructor clears this read's entries from the active set on the error path too.
    A2lTokenStream stream(path, active, depth, list.storage);
    A2lToken token;
    while (true) {
        auto got = stream.next(token);
        if (!got) return std::unexpected(got.error());
        if (!*got) return list;
        list.tokens.push_back(token);
    }
}

}  // namespace narvo
