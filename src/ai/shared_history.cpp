#include "ai/shared_history.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/ascii_text.hpp"
#include "base/text_trim.hpp"
#include "command/syntax.hpp"

namespace narvo {

namespace {

// A byte that may belong to a path: letters and digits (any script), and "_-.~/\\@+%".
bool is_path_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == '~' || c == '/' || c == '\\' || c == '@' || c == '+' || c == '%';
}

// What parts the folders of a path: "/", and "\\" in a Windows path.
constexpr std::string_view kSeparators = "/\\";

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool starts_word(std::string_view text, std::size_t at) { return at == 0 || !is_path_byte(text[at - 1]); }

bool is_quote(char c) { return c == '"' || c == '\''; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_ascii_letter_or_digit(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

constexpr std::string_view kFileScheme = "file://";

bool starts_file_url(std::string_view text) {
    return text.size() >= kFileScheme.size() && equals_lower_ascii(text.substr(0, kFileScheme.size()), kFileScheme);
}

// Whether `text` starts with a drive and a separator ("C:\\", "d:/").
bool starts_with_drive(std::string_view text) {
    return text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' && is_separator(text[2]);
}

// The length of an address ("narvo://log.go/1", "https://...") at the start of `text`, or 0.
std::size_t address_length(std::string_view text) {
    std::size_t scheme = 0;
    while (scheme < text.size() && (is_ascii_letter_or_digit(text[scheme]) || text[scheme] == '+' || text[scheme] == '-' ||
                                    text[scheme] == '.')) {
        ++scheme;
    }
    if (scheme == 0 || !is_ascii_letter(text.front()) || !text.substr(scheme).starts_with("://")) return 0;
    std::size_t end = scheme + 3;
    while (end < text.size() && !is_ascii_white_space(text[end]) && !is_quote(text[end]) && text[end] != '`' &&
           text[end] != '>' && text[end] != ')') {
        ++end;
    }
    return end;
}

// The path's end after trailing full stops, colons and semicolons: a path
// ending a sentence keeps them outside its name.
std::size_t name_end(std::string_view path) {
    std::size_t trail = path.size();
    while (trail > 0 && (path[trail - 1] == '.' || path[trail - 1] == ':' || path[trail - 1] == ';')) --trail;
    return trail;
}

// The last part of a path, trailing separators and sentence marks left out.
std::string_view last_part(std::string_view path) {
    path = path.substr(0, name_end(path));
    while (path.size() > 1 && is_separator(path.back())) path.remove_suffix(1);
    return path.substr(path.find_last_of(kSeparators) + 1);
}

// A file name with an extension: a dot and letters or digits after it, in a
// name that holds a letter (so "2.5" is a number, not a file).
bool names_a_file_type(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= name.size()) return false;
    if (!std::ranges::all_of(name.substr(dot + 1), is_ascii_letter_or_digit)) return false;
    return std::ranges::any_of(name, [](char c) { return is_ascii_letter(c) || static_cast<unsigned char>(c) >= 0x80; });
}

// A path that leads from the root, the home folder, the current folder or a drive.
bool is_anchored_path(std::string_view path) {
    return path.starts_with('/') || path.starts_with("~/") || path.starts_with("./") || path.starts_with("../") ||
           starts_file_url(path) || starts_with_drive(path);
}

// Whether `text` is a local path with a folder in it: an anchored path
// (other than "/name", which has no folder to leave out), a file:// address,
// or folders before a file name with an extension ("logs/run.asc",
// "logs\\run.blf"); units and dates ("km/h", "m/s/s", "24/12/2026") and
// folders before a name without an extension ("CAN/CAN-FD/LIN") stay.
bool is_folder_path(std::string_view text) {
    if (starts_file_url(text)) return true;
    if (text.find_first_of(kSeparators) == std::string_view::npos) return false;
    std::string_view named = text.substr(0, name_end(text));
    while (named.size() > 1 && is_separator(named.back())) named.remove_suffix(1);
    if (named.starts_with('/')) return named.rfind('/') > 0;
    if (starts_with_drive(named)) return named.size() > 3;
    if (is_anchored_path(named)) return true;
    return names_a_file_type(last_part(named));
}

// The length of the path that starts at `at`, or 0: a quoted path runs to its
// closing quote; an anchored one goes on over a blank while its last part
// names no file type and the next word holds a folder ("/home/ana/my logs/a.asc").
std::size_t path_length(std::string_view text, std::size_t at) {
    if (at > 0 && is_quote(text[at - 1])) {
        const std::size_t close = text.find(text[at - 1], at);
        const std::size_t line_end = text.find('\n', at);
        if (close != std::string_view::npos && close < line_end) {
            // Quoted words with blanks are a path only when they end in a file name.
            const std::string_view quoted = text.substr(at, close - at);
            const bool words = quoted.find(' ') != std::string_view::npos;
            if (is_folder_path(quoted) && (!words || is_anchored_path(quoted) || names_a_file_type(last_part(quoted)))) {
                return close - at;
            }
        }
    }
    const auto word_end = [&](std::size_t from) {
        while (from < text.size() && is_path_byte(text[from])) ++from;
        return from;
    };
    const std::string_view rest = text.substr(at);
    std::size_t end = word_end(starts_file_url(rest) ? at + kFileScheme.size() : (starts_with_drive(rest) ? at + 3 : at));
    if (!is_folder_path(text.substr(at, end - at))) return 0;
    if (!is_anchored_path(text.substr(at))) return end - at;
    while (end < text.size() && text[end] == ' ' && !names_a_file_type(last_part(text.substr(at, end - at)))) {
        const std::size_t next = word_end(end + 1);
        const std::string_view word = text.substr(end + 1, next - end - 1);
        if (word.find_first_of(kSeparators) == std::string_view::npos || (next < text.size() && text.substr(next).starts_with("://"))) break;
        end = next;
    }
    return end - at;
}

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

// `line` with every whole-word occurrence of a payload token replaced.
std::string without_tokens(std::string_view line, const std::vector<std::string>& tokens) {
    std::string out;
    for (std::size_t at = 0; at < line.size();) {
        const bool word_start = at == 0 || !is_ascii_letter_or_digit(line[at - 1]);
        const auto token = std::ranges::find_if(tokens, [&](const std::string& t) {
            const std::size_t end = at + t.size();
            return word_start && !t.empty() && line.substr(at, t.size()) == t &&
                   (end == line.size() || !is_ascii_letter_or_digit(line[end]));
        });
        if (token == tokens.end()) {
            out += line[at++];
            continue;
        }
        out += "[bytes redacted]";
        at += token->size();
    }
    return out;
}

}  // namespace

std::string strip_local_folders(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const bool word = starts_word(text, i);
        if (const std::size_t address = word && !starts_file_url(text.substr(i)) ? address_length(text.substr(i)) : 0) {
            out.append(text.substr(i, address));
            i += address;
            continue;
        }
        const std::size_t length = word ? path_length(text, i) : 0;
        if (length == 0) {
            out += text[i++];
            continue;
        }
        const std::string_view path = text.substr(i, length);
        out.append(last_part(path));
        out.append(path.substr(name_end(path)));
        i += length;
    }
    return out;
}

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
            out.append(in_error_block ? without_tokens(line, error_tokens) : std::string(line)).append(ending);
            continue;
        }
        std::size_t copied = 0;
        for (const Payload& payload : found) {
            const auto bytes = parse_data_bytes(unquote_value(line.substr(payload.from, payload.to - payload.from)));
            out.append(line.substr(copied, payload.from - copied));
            out += bytes ? fmt::format("[{} bytes redacted]", bytes->size()) : std::string("[bytes redacted]");
            copied = payload.to;
            if (in_error_block) {
                for (std::string_view token : payload.tokens) {
                    while (token.ends_with('`')) token.remove_suffix(1);
                    error_tokens.push_back(unquote_value(token));
                }
            }
        }
        out.append(line.substr(copied)).append(ending);
    }
    return out;
}

std::string shareable_entry_text(const ChatMessage& message, AiProvider provider, bool redact) {
    if (message.stays_local && provider != AiProvider::Local) return std::string(kLocalEntryWithheld);
    if (redact && !message.from_user && !message.frame_bytes_redacted) return std::string(kUnredactedEntryWithheld);
    if (redact) return strip_local_folders(redact_payload_values(message.text));
    return strip_local_folders(message.text);
}

}  // namespace narvo
