#include "ai/shared_history.hpp"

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

}  // namespace

std::string strip_local_folders(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '/' || !starts_word(text, i)) {
            out += text[i++];
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !ends_path(text[end])) ++end;
        std::string_view path = text.substr(i, end - i);
        // A path ending a sentence keeps its full stop or colon outside the name.
        std::size_t trail = path.size();
        while (trail > 0 && (path[trail - 1] == '.' || path[trail - 1] == ':' || path[trail - 1] == ';')) --trail;
        std::string_view name_part = path.substr(0, trail);
        while (name_part.size() > 1 && name_part.ends_with('/')) name_part.remove_suffix(1);
        const auto slash = name_part.rfind('/');
        if (slash == 0 || name_part.size() < 2) {  // "/" alone or "/x": no folder to hide
            out.append(path);
        } else {
            out.append(name_part.substr(slash + 1));
            out.append(path.substr(trail));
        }
        i = end;
    }
    return out;
}

std::string redact_payload_values(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::string_view ending = end == std::string_view::npos ? "" : "\n";
        if (!parse_command_line(line)) {
            out.append(line).append(ending);
            continue;
        }
        // The command word first, then key=value tokens; the tokens after a
        // "data=" that hold no "=" are more of its bytes.
        const std::vector<std::string_view> tokens = split_unicode_whitespace(line);
        std::size_t copied = 0;
        for (std::size_t i = 1; i < tokens.size(); ++i) {
            const std::size_t equals = tokens[i].find('=');
            if (equals == std::string_view::npos || ascii_lower(trim_unicode(tokens[i].substr(0, equals))) != "data") continue;
            std::size_t last = i;
            while (last + 1 < tokens.size() && tokens[last + 1].find('=') == std::string_view::npos) ++last;
            const std::size_t from = static_cast<std::size_t>(tokens[i].data() - line.data()) + equals + 1;
            std::size_t to = static_cast<std::size_t>(tokens[last].data() + tokens[last].size() - line.data());
            while (to > from && line[to - 1] == '`') --to;  // a line written as code
            const auto bytes = parse_data_bytes(unquote_value(line.substr(from, to - from)));
            out.append(line.substr(copied, from - copied));
            out += bytes ? fmt::format("[{} bytes redacted]", bytes->size()) : std::string("[bytes redacted]");
            copied = to;
            i = last;
        }
        out.append(line.substr(copied)).append(ending);
    }
    return out;
}

std::string shareable_entry_text(const ChatMessage& message, AiProvider provider, bool redact) {
    if (message.stays_local && provider != AiProvider::Local) return std::string(kLocalEntryWithheld);
    if (redact && !message.from_user && !message.frame_bytes_redacted) return std::string(kUnredactedEntryWithheld);
    if (redact && message.from_user) return strip_local_folders(redact_payload_values(message.text));
    return strip_local_folders(message.text);
}

}  // namespace narvo
