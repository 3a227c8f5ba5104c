#include "ai/shared_history.hpp"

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

std::string shareable_entry_text(const ChatMessage& message, AiProvider provider, bool redact) {
    if (message.stays_local && provider != AiProvider::Local) return std::string(kLocalEntryWithheld);
    if (redact && !message.from_user && !message.frame_bytes_redacted) return std::string(kUnredactedEntryWithheld);
    return strip_local_folders(message.text);
}

}  // namespace narvo
