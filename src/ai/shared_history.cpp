#include "ai/shared_history.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "command/syntax.hpp"

namespace narvo {

namespace {

bool starts_word(std::string_view text, std::size_t at) {
    if (at == 0) return true;
    const char before = text[at - 1];
    return before == ' ' || before == '\t' || before == '\n' || before == '"' || before == '\'' || before == '(' ||
           before == '[' || before == '=' || before == '`';
}

bool ends_path(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == ')' || c == ']' || c == ',' ||
           c == '`';
}

bool is_quote(char c) { return c == '"' || c == '\''; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_ascii_letter_or_digit(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

// The path's end after trailing full stops, colons and semicolons: a path
// ending a sentence keeps them outside its name.
std::size_t name_end(std::string_view path) {
    std::size_t trail = path.size();
    while (trail > 0 && (path[trail - 1] == '.' || path[trail - 1] == ':' || path[trail - 1] == ';')) --trail;
    return trail;
}

// The last part of a path, trailing slashes and sentence marks left out.
std::string_view last_part(std::string_view path) {
    path = path.substr(0, name_end(path));
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    return path.substr(path.rfind('/') + 1);
}

bool names_a_file_type(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && dot + 1 < name.size() && is_ascii_letter(name[dot + 1]);
}

// A path that leads from the root, the home folder or the current folder.
bool is_anchored_path(std::string_view path) {
    return path.starts_with('/') || path.starts_with("~/") || path.starts_with("./") || path.starts_with("../");
}

// Whether `text` is a local path with a folder in it: an anchored path other
// than "/name", or a relative one of plain file-name characters (blanks too
// when `quoted`) whose last part names a file type ("logs/run.asc"); never an
// address ("narvo://...").
bool is_folder_path(std::string_view text, bool quoted) {
    if (text.find('/') == std::string_view::npos || text.find("://") != std::string_view::npos) return false;
    std::string_view named = text.substr(0, name_end(text));
    while (named.size() > 1 && named.ends_with('/')) named.remove_suffix(1);
    if (named.starts_with('/')) return named.rfind('/') > 0;
    if (is_anchored_path(named)) return true;
    const bool plain = std::ranges::all_of(named, [quoted](char c) {
        return is_ascii_letter_or_digit(c) || c == '_' || c == '-' || c == '.' || c == '/' || c == '+' || (quoted && c == ' ');
    });
    return plain && names_a_file_type(last_part(named));
}

// The length of the path that starts at `at`, or 0: a quoted path runs to its
// closing quote; an anchored one goes on over a blank while its last part
// names no file type and the next word holds a folder ("/home/ana/my logs/a.asc").
std::size_t path_length(std::string_view text, std::size_t at) {
    if (at > 0 && is_quote(text[at - 1])) {
        const std::size_t close = text.find(text[at - 1], at);
        const std::size_t line_end = text.find('\n', at);
        if (close != std::string_view::npos && close < line_end && is_folder_path(text.substr(at, close - at), true)) {
            return close - at;
        }
    }
    const auto word_end = [&](std::size_t from) {
        while (from < text.size() && !ends_path(text[from])) ++from;
        return from;
    };
    std::size_t end = word_end(at);
    if (!is_folder_path(text.substr(at, end - at), false)) return 0;
    if (!is_anchored_path(text.substr(at))) return end - at;
    while (end < text.size() && text[end] == ' ' && !names_a_file_type(last_part(text.substr(at, end - at)))) {
        const std::size_t next = word_end(end + 1);
        const std::string_view word = text.substr(end + 1, next - end - 1);
        if (word.find('/') == std::string_view::npos || word.find("://") != std::string_view::npos) break;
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

std::vector<Payload> payloads(std::string_view line) {
    std::string_view command = line;
    if (const std::string_view bare = trim_unicode(line); bare.starts_with("command:")) {
        command = trim_unicode(bare.substr(std::string_view("command:").size()));
    }
    std::vector<Payload> found;
    if (!parse_command_line(command)) return found;
    // The command word first, then key=value tokens; the tokens after a
    // "data=" that hold no "=" are more of its bytes.
    const std::vector<std::string_view> tokens = split_unicode_whitespace(command);
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const std::size_t equals = tokens[i].find('=');
        if (equals == std::string_view::npos || ascii_lower(trim_unicode(tokens[i].substr(0, equals))) != "data") continue;
        std::size_t last = i;
        while (last + 1 < tokens.size() && tokens[last + 1].find('=') == std::string_view::npos) ++last;
        Payload payload;
        payload.from = static_cast<std::size_t>(tokens[i].data() - line.data()) + equals + 1;
        payload.to = static_cast<std::size_t>(tokens[last].data() + tokens[last].size() - line.data());
        while (payload.to > payload.from && line[payload.to - 1] == '`') --payload.to;  // a line written as code
        payload.tokens.push_back(tokens[i].substr(equals + 1));
        for (std::size_t t = i + 1; t <= last; ++t) payload.tokens.push_back(tokens[t]);
        found.push_back(std::move(payload));
        i = last;
    }
    return found;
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
        const std::size_t length = starts_word(text, i) ? path_length(text, i) : 0;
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
