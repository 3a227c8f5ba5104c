#include "command/payload_redaction.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/ascii_text.hpp"
#include "base/text_trim.hpp"
#include "command/syntax.hpp"

namespace narvo {

namespace {

// The payload of a "data=" option with the tokens it took, on a command line
// or on a result block's "command: " line.
struct Payload {
    std::size_t from = 0;
    std::size_t to = 0;
    std::vector<std::string_view> tokens;
};

bool is_data_key(std::string_view word) { return ascii_lower(word) == "data"; }

// The payload tokens from `first` on: tokens that hold no "=" and are not the
// key of a "key = value" that follows.
std::size_t last_payload_token(const std::vector<std::string_view>& tokens, std::size_t first) {
    std::size_t last = first;
    while (last + 1 < tokens.size() && tokens[last + 1].find('=') == std::string_view::npos &&
           !(last + 2 < tokens.size() && tokens[last + 2].starts_with('='))) {
        ++last;
    }
    return last;
}

// The payloads of an "@" line, whether it parses or not: each "data=" or
// "data = " (blanks on either side of "=") with the value after it.
std::vector<Payload> command_payloads(std::string_view line, std::string_view command) {
    std::vector<Payload> found;
    std::string_view bare = command;
    while (bare.starts_with('`')) bare.remove_prefix(1);
    if (!bare.starts_with('@')) return found;
    const std::vector<std::string_view> tokens = split_unicode_whitespace(command);
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const std::size_t equals = tokens[i].find('=');
        std::size_t first = i;           // the token where the value begins
        std::string_view value_start;  // its value part
        if (equals != std::string_view::npos && is_data_key(trim_unicode(tokens[i].substr(0, equals)))) {
            value_start = tokens[i].substr(equals + 1);
        } else if (equals == std::string_view::npos && is_data_key(tokens[i]) && i + 1 < tokens.size() &&
                   tokens[i + 1].starts_with('=')) {
            first = i + 1;
            value_start = tokens[i + 1].substr(1);
        } else {
            continue;
        }
        if (value_start.empty()) {
            if (first + 1 >= tokens.size() || tokens[first + 1].find('=') != std::string_view::npos) continue;
            ++first;
            value_start = tokens[first];
        }
        const std::size_t last = last_payload_token(tokens, first);
        Payload payload;
        payload.from = static_cast<std::size_t>(value_start.data() - line.data());
        payload.to = static_cast<std::size_t>(tokens[last].data() + tokens[last].size() - line.data());
        while (payload.to > payload.from && line[payload.to - 1] == '`') --payload.to;
        if (payload.to == payload.from) continue;
        payload.tokens.push_back(value_start);
        for (std::size_t t = first + 1; t <= last; ++t) payload.tokens.push_back(tokens[t]);
        found.push_back(std::move(payload));
        i = last;
    }
    return found;
}

std::vector<Payload> payloads(std::string_view line) {
    std::string_view command = trim_unicode(line);
    if (command.starts_with("command:")) command = trim_unicode(command.substr(std::string_view("command:").size()));
    return command_payloads(line, command);
}

// Whether `line` quotes `token` as a value at `at`: whole between double
// quotes ("GG" is not a hexadecimal byte), or as the value a clause ends with
// after ": " (expected key=value: B2), the clauses of a message being joined
// by "; ".
bool quotes_token_at(std::string_view line, std::size_t at, std::string_view token) {
    if (token.empty() || line.substr(at, token.size()) != token) return false;
    const std::string_view after = line.substr(at + token.size());
    if (at >= 1 && line[at - 1] == '"' && after.starts_with('"')) return true;
    return at >= 2 && line.substr(at - 2, 2) == ": " && (after.empty() || after.starts_with("; "));
}

// `line` with each payload token replaced where the line quotes it as a
// value; a word of the line's own text that equals a token ("(00 to FF)",
// a hint's example) stays.
std::string without_quoted_tokens(std::string_view line, const std::vector<std::string>& tokens) {
    std::string out;
    for (std::size_t at = 0; at < line.size();) {
        const auto token = std::ranges::find_if(tokens, [&](const std::string& t) { return quotes_token_at(line, at, t); });
        if (token == tokens.end()) {
            out += line[at++];
            continue;
        }
        out += "[bytes redacted]";
        at += token->size();
    }
    return out;
}

std::vector<std::string_view> split_on(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find(separator, at);
        pieces.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) return pieces;
        at = end + 1;
    }
}

}  // namespace

std::string redact_payload_values(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The payload tokens of the command of the error block being read.
    std::vector<std::string> error_tokens;
    bool in_error_block = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::string_view ending = end == std::string_view::npos ? "" : "\n";
        const std::string_view bare = trim_unicode(line);
        if (bare.starts_with('[') && bare.ends_with(']')) {
            in_error_block = bare == "[tool_error]";
            error_tokens.clear();
        }
        const std::vector<Payload> found = payloads(line);
        if (found.empty()) {
            out.append(in_error_block ? without_quoted_tokens(line, error_tokens) : std::string(line)).append(ending);
            continue;
        }
        std::size_t copied = 0;
        for (const Payload& payload : found) {
            const std::string_view written = line.substr(payload.from, payload.to - payload.from);
            // A value redacted before stays as it is: a text redacted twice reads as redacted once.
            if (written.starts_with('[') && written.ends_with("bytes redacted]")) continue;
            const auto bytes = parse_data_bytes(unquote_value(written));
            out.append(line.substr(copied, payload.from - copied));
            out += bytes ? fmt::format("[{} bytes redacted]", bytes->size()) : std::string("[bytes redacted]");
            copied = payload.to;
            if (in_error_block) {
                for (std::string_view token : payload.tokens) {
                    while (token.ends_with('`')) token.remove_suffix(1);
                    const std::string value = unquote_value(token);
                    error_tokens.push_back(value);
                    // A message may quote one byte group of "D4E5F6,11" or "D4E5FA,".
                    for (std::string_view piece : split_on(value, ',')) {
                        if (!piece.empty() && piece != value) error_tokens.emplace_back(piece);
                    }
                }
            }
        }
        out.append(line.substr(copied)).append(ending);
    }
    return out;
}

}  // namespace narvo
