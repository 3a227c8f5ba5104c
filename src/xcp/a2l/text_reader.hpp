#pragma once

// The first stage of A2L reading: one file, with every file it pulls in with
// "/include", becomes one flat list of tokens. It decides the encoding
// (UTF-8, UTF-16 with a byte-order mark, else ISO-8859-1), removes comments,
// resolves the escapes of quoted strings and expands includes up to 16 levels
// deep, refusing cycles.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>
#include <set>
#include <string>
#include <vector>

namespace narvo {

// The most bytes one A2L file may hold.
inline constexpr std::uint64_t kA2lFileSizeCap = 1ULL << 30;

struct A2lToken {
    std::string_view text;  // UTF-8; a quoted string's text with its escapes resolved
    bool quoted = false;

    friend bool operator==(const A2lToken&, const A2lToken&) = default;
};

// The tokens of a read and the texts they view: each file's decoded text, and
// the quoted strings whose escapes were resolved (addresses never move).
struct A2lTokenList {
    std::vector<A2lToken> tokens;
    std::vector<std::unique_ptr<std::string>> storage;
};

// The canonical paths of the files of the include chain being read.
using A2lActiveFiles = std::set<std::filesystem::path>;

// The tokens of the file at `path`, read at nesting `depth` (the top file at 0),
// or the first error; `active` is left as it was.
std::expected<A2lTokenList, std::string> read_a2l_text(const std::filesystem::path& path,
                                                                A2lActiveFiles& active, unsigned depth);

// The bytes of an A2L file as UTF-8 text, or the encoding error.
std::expected<std::string, std::string> decode_a2l_bytes(std::string bytes);

// The tokens of decoded text, which the list keeps, or the first error (no include expanded).
std::expected<A2lTokenList, std::string> split_a2l_tokens(std::string text);

}  // namespace narvo
