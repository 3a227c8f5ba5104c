#include "xcp/a2l/text_reader.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "platform/os_error.hpp"
#include "platform/read_file.hpp"

namespace narvo {

namespace {

constexpr unsigned kMaxIncludeDepth = 16;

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

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (const char b : bytes) append_utf8(out, static_cast<unsigned char>(b));
    return out;
}

std::expected<std::string, std::string> utf16_to_utf8(std::string_view bytes, bool little_endian) {
    const std::string_view name = little_endian ? "UTF-16LE" : "UTF-16BE";
    if (bytes.size() % 2 != 0) return std::unexpected(fmt::format("A2L file contains truncated {} text.", name));
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return little_endian ? static_cast<char32_t>(a | (b << 8)) : static_cast<char32_t>((a << 8) | b);
    };
    std::string out;
    out.reserve(bytes.size() / 2 + bytes.size() / 8);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 2 >= bytes.size()) return std::unexpected(fmt::format("A2L file contains invalid {} text.", name));
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(fmt::format("A2L file contains invalid {} text.", name));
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

bool opens_comment(std::string_view s, std::size_t i) {
    return s[i] == '/' && i + 1 < s.size() && (s[i + 1] == '/' || s[i + 1] == '*');
}

bool is_include_directive(std::string_view text) {
    constexpr std::string_view kDirective = "/include";
    if (text.size() != kDirective.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kDirective[i]) return false;
    }
    return true;
}

// Takes `path` out of the active set when the reading of its file ends.
struct ActiveEntry {
    A2lActiveFiles& active;
    std::filesystem::path path;
    ~ActiveEntry() { active.erase(path); }
};

}  // namespace

std::expected<std::string, std::string> decode_a2l_bytes(std::string bytes) {
    if (is_valid_utf8(bytes)) {
        std::size_t marks = 0;
        while (std::string_view(bytes).substr(marks).starts_with("\xEF\xBB\xBF")) marks += 3;
        bytes.erase(0, marks);
        return bytes;
    }
    if (bytes.size() < 2) return latin1_to_utf8(bytes);
    if (bytes.starts_with("\xFF\xFE")) return utf16_to_utf8(bytes.substr(2), true);
    if (bytes.starts_with("\xFE\xFF")) return utf16_to_utf8(bytes.substr(2), false);
    return latin1_to_utf8(bytes);
}

std::expected<A2lTokenList, std::string> split_a2l_tokens(std::string text) {
    A2lTokenList list;
    list.storage.push_back(std::make_unique<std::string>(std::move(text)));
    const std::string_view s = *list.storage.front();
    auto& tokens = list.tokens;
    tokens.reserve(s.size() / 8);
    std::size_t i = 0;
    while (i < s.size()) {
        if (const std::size_t blank = white_space_at(s, i); blank != 0) {
            i += blank;
            continue;
        }
        const char c = s[i];
        if (c == '"') {
            ++i;
            const std::size_t start = i;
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
                        list.storage.push_back(std::make_unique<std::string>(s.substr(start, i - start)));
                        resolved = list.storage.back().get();
                    }
                    const char e = s[i + 1];
                    resolved->push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e);
                    i += 2;
                    continue;
                }
                if (resolved != nullptr) resolved->push_back(d);
                ++i;
            }
            if (!closed) return std::unexpected(std::string("A2L file contains an unterminated string."));
            tokens.push_back(A2lToken{resolved != nullptr ? std::string_view(*resolved) : s.substr(start, i - start), true});
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            i += 2;
            while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            const std::size_t close = s.find("*/", i + 2);
            if (close == std::string_view::npos) return std::unexpected(std::string("A2L file contains an unterminated comment."));
            i = close + 2;
            continue;
        }
        const std::size_t start = i;
        while (i < s.size() && white_space_at(s, i) == 0 && !opens_comment(s, i)) ++i;
        tokens.push_back(A2lToken{s.substr(start, i - start), false});
    }
    return list;
}

std::expected<A2lTokenList, std::string> read_a2l_text(const std::filesystem::path& path,
                                                                A2lActiveFiles& active, unsigned depth) {
    if (depth > kMaxIncludeDepth) {
        return std::unexpected(fmt::format("A2L include nesting exceeds the supported depth of {}.", kMaxIncludeDepth));
    }
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    if (ec) {
        return std::unexpected(
            fmt::format("Failed to resolve A2L file {}: {}", path.string(), platform::os_error_text(ec.value())));
    }
    if (!active.insert(canonical).second) {
        return std::unexpected(fmt::format("Cyclic A2L include detected at {}.", path.string()));
    }
    const ActiveEntry entry{active, canonical};
    auto bytes = platform::read_file_bytes(canonical, kA2lFileSizeCap);
    if (!bytes) return std::unexpected(fmt::format("Failed to read A2L file {}: {}", path.string(), bytes.error()));
    auto text = decode_a2l_bytes(std::move(*bytes));
    if (!text) return std::unexpected(text.error());
    auto tokens = split_a2l_tokens(std::move(*text));
    if (!tokens) return std::unexpected(tokens.error());

    const std::filesystem::path base = canonical.has_parent_path() ? canonical.parent_path() : std::filesystem::path(".");
    bool has_include = false;
    for (const auto& token : tokens->tokens) has_include = has_include || is_include_directive(token.text);
    if (!has_include) return tokens;

    A2lTokenList out;
    out.storage = std::move(tokens->storage);
    const auto& own = tokens->tokens;
    out.tokens.reserve(own.size());
    for (std::size_t i = 0; i < own.size(); ++i) {
        if (!is_include_directive(own[i].text)) {
            out.tokens.push_back(own[i]);
            continue;
        }
        if (i + 1 >= own.size()) return std::unexpected(fmt::format("A2L /include in {} has no file name.", path.string()));
        const std::filesystem::path included = base / std::string(own[i + 1].text);
        auto nested = read_a2l_text(included, active, depth + 1);
        if (!nested) return std::unexpected(nested.error());
        out.tokens.insert(out.tokens.end(), nested->tokens.begin(), nested->tokens.end());
        for (auto& owned : nested->storage) out.storage.push_back(std::move(owned));
        ++i;
    }
    return out;
}

}  // namespace narvo
