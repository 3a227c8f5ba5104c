#include "ai/shared_history.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/ascii_text.hpp"
#include "base/text_trim.hpp"
#include "command/payload_redaction.hpp"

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

std::string shareable_entry_text(const ChatMessage& message, AiProvider provider, bool redact) {
    if (message.stays_local && provider != AiProvider::Local) return std::string(kLocalEntryWithheld);
    if (redact && !message.from_user && !message.frame_bytes_redacted) return std::string(kUnredactedEntryWithheld);
    if (redact) return strip_local_folders(redact_payload_values(message.text));
    return strip_local_folders(message.text);
}

}  // namespace narvo
