/*
 * Turns the JSON reply of a provider into answer text and decides whether a local model's answer
 * has to be asked for again. Extraction parses the reply, looks the text up by JSON pointer at the
 * place the provider uses, then removes think blocks and outer whitespace. The completeness check
 * takes both the raw reply, for its finish reason, and the extracted text, for its wording. When
 * it asks for a retry, the retry body is made by editing the original request. The functions share
 * no state; absent or wrongly typed JSON values mostly come back as null or nothing.
 */
#include "ai/reply.hpp"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "command/syntax.hpp"
#include "base/utf8.hpp"

namespace narvo {
namespace {

constexpr std::string_view kThinkOpen = "<think>";
constexpr std::string_view kThinkClose = "</think>";

// Copies what lies outside the think tags, moving the view past each closing tag.
// "a<think>x</think>b" gives "ab".
std::string remove_think_blocks(std::string_view text) {
    std::string out;
    for (;;) {
        const auto open = text.find(kThinkOpen);
        if (open == std::string_view::npos) {
            out += text;
            break;
        }
        out += text.substr(0, open);
        const auto close = text.find(kThinkClose, open + kThinkOpen.size());
        // A block that is never closed runs to the end of the text, so a reply cut off while
        // thinking keeps only what came before the tag.
        if (close == std::string_view::npos) break;
        text.remove_prefix(close + kThinkClose.size());
    }
    return out;
}

// Null both when the pointer leads nowhere and when the value there is not a string. The result
// points into the document, which must outlive it.
const std::string* string_at(const json::Value& document, std::string_view pointer) {
    const json::Value* value = value_at(document, pointer);
    return value && value->is_string() ? &value->as_string() : nullptr;
}

std::optional<std::string> raw_reply_text(AiProvider provider, const json::Value& document) {
    switch (provider) {
        case AiProvider::Claude:
            if (const auto* text = string_at(document, "/content/0/text")) return *text;
            return std::nullopt;
        case AiProvider::Gemini: {
            const json::Value* parts = value_at(document, "/candidates/0/content/parts");
            if (!parts || !parts->is_array()) return std::nullopt;
            // The first part that is not a thought wins; only when there is none does the last
            // part with a text count, even if it is a thought.
            return last_text_part(pick_content_parts(parts->as_array()), parts->as_array());
        }
        // The other providers share one path that tries three reply shapes in turn, and the first
        // string found is the answer, even an empty one.
        default:
            if (const auto* text = string_at(document, "/choices/0/message/content")) return *text;
            if (const auto* text = string_at(document, "/message/content")) return *text;
            if (const auto* text = string_at(document, "/response")) return *text;
            return std::nullopt;
    }
}

// The lines are views into the text, which must outlive them. An empty text gives one empty line,
// and a text ending in a newline gives an empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (;;) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A carriage return is dropped only in front of a newline; one at the very end of the text
        // stays.
        if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Steps back over the continuation bytes and then onto the lead byte: for a three-byte character
// at the end, from 3 to 1 and then to 0. The caller passes a word that is not empty.
char32_t last_code_point(std::string_view text) {
    std::size_t start = text.size();
    while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
    if (start > 0) --start;
    std::size_t pos = start;
    return utf8_next(text, pos);
}

// Takes off one quote mark per call and tells whether it did, so the caller loops until none is
// left. The curly quotes take several bytes, hence the removal by the size of the quote.
bool strip_quote_prefix(std::string_view& word) {
    for (std::string_view quote : {"\"", "'", "\u2018", "\u2019", "\u201C", "\u201D"}) {
        if (word.starts_with(quote)) {
            word.remove_prefix(quote.size());
            return true;
        }
    }
    return false;
}

bool strip_quote_suffix(std::string_view& word) {
    for (std::string_view quote : {"\"", "'", "\u2018", "\u2019", "\u201C", "\u201D"}) {
        if (word.ends_with(quote)) {
            word.remove_suffix(quote.size());
            return true;
        }
    }
    return false;
}

// Whether an answer (markers removed) stops in the middle of a sentence.
bool ends_unfinished(std::string_view answer) {
    const std::string whole = strip_final_marker(answer);
    // Nothing left once the marker is gone counts as unfinished, so a reply of only the marker is
    // asked for again.
    if (whole.empty()) return true;
    std::string_view last;
    for (std::string_view line : split_lines(whole)) {
        if (!is_blank(line)) last = trim_unicode(line);
    }
    while (!last.empty() && std::string_view(" #*_`").find(last.back()) != std::string_view::npos) last.remove_suffix(1);
    // Markdown signs at the end are already gone, so "**Done.**" is judged by its full stop. A
    // last line made of such signs alone is unfinished.
    last = trim_unicode(last);
    if (last.empty()) return true;
    // These signs announce more text, as in "The values are:", and decide before the last word is
    // looked at.
    if (std::string_view(":;(,[{/\\").find(last.back()) != std::string_view::npos) return true;
    const auto words = split_unicode_whitespace(last);
    std::string_view word = words.empty() ? last : words.back();
    while (strip_quote_prefix(word)) {
    }
    while (strip_quote_suffix(word)) {
    }
    // The last word was nothing but quote marks, which counts as a finished sentence.
    if (word.empty()) return false;
    static constexpr std::array<std::string_view, 23> kOpenWords = {
        "a", "an", "or", "to", "of", "at", "in", "on", "as", "is", "be", "the",
        "and", "for", "are", "was", "with", "from", "were", "been", "that", "being", "which"};
    // The word list comes before the check of the last character, because that check accepts an s:
    // "was" is unfinished, while "results" is finished.
    const std::string lower = ascii_lower(word);
    for (std::string_view open : kOpenWords) {
        if (lower == open) return true;
    }
    const char32_t d = last_code_point(word);
    static constexpr std::u32string_view kFinishing =
        U".!?\u2026\u3002\uFF01\uFF1F\uB2E4\uC694\uAE4C\uC8E0\uB124\uC74C\uC784\uD568\uB428)]}%0123456789Ss\uCD08\uD68C\uC624\uAC74\uAC1C\uBC88";
    // A full stop, a closing bracket, a digit or one of the listed Korean syllables ends the
    // answer properly. This must come before the Korean endings below, which would otherwise get a
    // say in such words.
    if (kFinishing.find(d) != std::u32string_view::npos) return false;
    // The size is in bytes. A Hangul syllable takes three in UTF-8, so a shorter word cannot have
    // one of the endings below.
    if (word.size() < 3) return false;
    // Korean particles and connecting words that call for more text. A word that matches none of
    // them is taken as finished, so an ordinary English word without a full stop does not cause a
    // retry.
    static constexpr std::array<std::string_view, 18> kOpenEndings = {
        "은", "는", "이", "가", "을", "를", "와", "과", "의", "에", "로", "에서", "으로", "또는", "그리고", "따라서", "총", "약"};
    for (std::string_view ending : kOpenEndings) {
        if (word.ends_with(ending)) return true;
    }
    return false;
}

}  // namespace

// Walks down one token per round. The empty pointer gives the document itself; a pointer without a
// leading slash, a missing key or a step into a plain value gives null.
const json::Value* value_at(const json::Value& document, std::string_view pointer) {
    const json::Value* at = &document;
    while (!pointer.empty()) {
        if (pointer.front() != '/') return nullptr;
        pointer.remove_prefix(1);
        const auto end = pointer.find('/');
        std::string token(pointer.substr(0, end));
        pointer = end == std::string_view::npos ? std::string_view{} : pointer.substr(end);
        // Undoes the escapes "~0" and "~1" in one pass. The search goes on after the replaced
        // character, so "~01" becomes "~1" and is not decoded again into a slash.
        for (auto p = token.find('~'); p != std::string::npos; p = token.find('~', p + 1)) {
            if (p + 1 < token.size() && (token[p + 1] == '0' || token[p + 1] == '1')) {
                token.replace(p, 2, token[p + 1] == '0' ? "~" : "/");
            }
        }
        if (at->is_object()) {
            at = at->find(token);
        } else if (at->is_array()) {
            std::size_t index = 0;
            const auto [rest, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
            // The whole token must be a number inside the array: "1x", "-" and, for an array of
            // two, "2" all give null.
            if (ec != std::errc{} || rest != token.data() + token.size() || index >= at->as_array().size()) return nullptr;
            at = &at->as_array()[index];
        } else {
            return nullptr;
        }
        if (!at) return nullptr;
    }
    return at;
}

std::optional<std::string> extract_reply_text(AiProvider provider, std::string_view reply) {
    const auto document = json::parse(reply);
    if (!document) return std::nullopt;
    if (provider == AiProvider::Gemini) {
        // The error text is returned as if it were an answer, so the user sees the reason instead
        // of a parse failure.
        if (const auto* message = string_at(*document, "/error/message")) return fmt::format("Gemini API Error: {}", *message);
    }
    const auto raw = raw_reply_text(provider, *document);
    if (!raw) return std::nullopt;
    return std::string(trim_unicode(remove_think_blocks(*raw)));
}

std::optional<std::string> pick_content_parts(const json::Value::Array& parts) {
    for (const json::Value& part : parts) {
        if (!part.is_object()) continue;
        const json::Value* thought = part.find("thought");
        // Only a "thought" that is the boolean true skips the part; another type or false leaves
        // it usable.
        if (thought && thought->is_bool() && thought->as_bool()) continue;
        const json::Value* text = part.find("text");
        if (text && text->is_string()) return text->as_string();
    }
    return std::nullopt;
}

std::optional<std::string> last_text_part(std::optional<std::string> first, const json::Value::Array& parts) {
    if (first) return first;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!it->is_object()) continue;
        const json::Value* text = it->find("text");
        if (text && text->is_string()) return text->as_string();
    }
    return std::nullopt;
}

bool is_reasoning_text(std::string_view text) {
    const std::string lower = ascii_lower(text);
    int found = 0;
    for (std::string_view phrase : {"thinking process:", "analyze the request:", "determine the response:",
                                    "drafting the response:", "final polish", "internal markers:"}) {
        if (lower.find(phrase) != std::string::npos) ++found;
    }
    // A single phrase may turn up in an ordinary answer, so it takes two different ones. Repeats
    // of the same phrase count once.
    return found >= 2;
}

std::optional<std::string> filter_reasoning_text(std::optional<std::string> text) {
    if (text && is_reasoning_text(*text)) return std::nullopt;
    return text;
}

std::string strip_final_marker(std::string_view text) {
    std::string out(text);
    // The search resumes at the place of the erased marker, so markers that follow each other
    // directly are all removed.
    for (auto at = out.find(kFinalMarker); at != std::string::npos; at = out.find(kFinalMarker, at)) {
        out.erase(at, kFinalMarker.size());
    }
    return std::string(trim_unicode(out));
}

std::string read_usage(std::string_view reply) {
    std::string finish = "unknown", prompt = "unknown", completion = "unknown";
    if (const auto document = json::parse(reply)) {
        if (const auto* reason = string_at(*document, "/choices/0/finish_reason")) finish = *reason;
        const auto count = [&](std::string_view pointer, std::string& out) {
            const json::Value* value = value_at(*document, pointer);
            // Only an unsigned integer is taken; any other kind leaves "unknown" in place.
            if (value && value->kind() == json::Kind::U64) out = std::to_string(value->as_u64());
        };
        count("/usage/prompt_tokens", prompt);
        count("/usage/completion_tokens", completion);
    }
    return fmt::format("finish_reason={}, prompt_tokens={}, completion_tokens={}", finish, prompt, completion);
}

bool check_local_completion(std::string_view reply, const std::optional<std::string>& text) {
    bool cut_off = false;
    if (const auto document = json::parse(reply)) {
        const auto* reason = string_at(*document, "/choices/0/finish_reason");
        cut_off = reason && (*reason == "length" || *reason == "max_tokens");
    }
    if (!text) return true;
    for (std::string_view line : split_lines(*text)) {
        // The first command line settles the verdict. Commands need not end like a sentence, so
        // the check for an unfinished ending is skipped for them.
        if (parse_command_line(line)) return cut_off || is_reasoning_text(*text);
    }
    if (cut_off || ends_unfinished(*text) || is_blank(*text)) return true;
    return is_reasoning_text(*text);
}

// The result points into the given list, so the caller can edit the message in place, and it is
// valid only while the list is not changed.
json::Value* find_system_message(json::Value::Array& messages) {
    for (json::Value& entry : messages) {
        if (!entry.is_object()) continue;
        const json::Value* role = entry.find("role");
        if (role && role->is_string() && role->as_string() == "system") return &entry;
    }
    return nullptr;
}

std::expected<std::string, std::string> build_local_retry_payload(std::string_view body) {
    auto document = json::parse(body);
    if (!document) return std::unexpected(fmt::format("Failed to prepare local AI retry: {}", document.error().display()));
    if (!document->is_object()) return std::unexpected(std::string("Failed to prepare local AI retry payload."));
    json::Value& request = *document;
    request.set("think", json::Value(false));
    request.set("max_tokens", json::Value(std::uint64_t{512}));
    // With thinking turned off the budget is dropped from the request, whichever value it had.
    std::erase_if(request.as_object(), [](const json::Member& member) { return member.key == "thinking_budget_tokens"; });
    json::Value kwargs = json::Value::object();
    kwargs.set("enable_thinking", json::Value(false));
    request.set("chat_template_kwargs", std::move(kwargs));
    // Without a system message whose content is a string, the request still goes out with the
    // other changes but without the added instruction.
    if (json::Value* messages = request.find("messages"); messages && messages->is_array()) {
        if (json::Value* system = find_system_message(messages->as_array())) {
            if (json::Value* content = system->find("content"); content && content->is_string()) {
                *content = json::Value(fmt::format(
                    "{}\n\nRewrite the response as one complete final user-facing answer. Include every requested result "
                    "from the tool memory, finish all sentences, and end with `{}` on its own line. Do not reveal "
                    "internal reasoning or request a command that already ran.",
                    content->as_string(), kFinalMarker));
            }
        }
    }
    return json::write_compact(request);
}

}  // namespace narvo
