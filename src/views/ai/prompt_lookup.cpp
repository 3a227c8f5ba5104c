/*
 * Finds the "#m:" or "#s:" trigger being typed in a draft, matches the characters after it against
 * names and ids from the loaded DBCs, and works out the popup's selection, its rectangle and the
 * draft after a pick. In a frame, the query from find_lookup_query is normalised for
 * LookupIndex::collect, which needs an up-to-date index, and the number of rows found goes to
 * step_lookup. Trigger and cursor positions count characters, as the editor's cursor does, and
 * become byte offsets only where text is cut. Matching is a plain substring search on ASCII
 * lower-cased text.
 */
#include "views/ai/prompt_lookup.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ai/provider.hpp"
#include "base/utf8.hpp"

namespace narvo {
namespace {

// The code points with Unicode's White_Space property, so a no-break space (0xA0) or an
// ideographic space (0x3000) ends a query just as a blank does.
bool is_white_space(char32_t c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool holds_white_space(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (is_white_space(utf8_next(text, pos))) return true;
    }
    return false;
}

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string trim_white_space(std::string_view text) {
    std::size_t first = 0;
    std::size_t pos = 0;
    std::size_t last = 0;
    bool started = false;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const bool blank = is_white_space(utf8_next(text, pos));
        if (!blank && !started) {
            first = at;
            started = true;
        }
        // `pos` already stands behind the decoded character, so the end kept here takes in all
        // bytes of a multi-byte one.
        if (!blank) last = pos;
    }
    return started ? std::string(text.substr(first, last - first)) : std::string();
}

}  // namespace

std::optional<LookupQuery> find_lookup_query(std::string_view text, std::size_t cursor) {
    const std::string_view before = text.substr(0, utf8_offset_of_character(text, cursor));
    const std::size_t message = before.rfind("#m:");
    const std::size_t signal = before.rfind("#s:");
    if (message == std::string_view::npos && signal == std::string_view::npos) return std::nullopt;
    // npos is the largest size_t, so a missing signal trigger has to be ruled out before the
    // comparison or it would count as the later one. In "#m:ab #s:rp" the triggers stand at 0 and
    // 6, so the signal lookup wins with the query "rp".
    const bool is_signal =
        message == std::string_view::npos || (signal != std::string_view::npos && signal > message);
    const std::size_t at = is_signal ? signal : message;
    LookupQuery query;
    query.query = std::string(before.substr(at + 3));
    if (holds_white_space(query.query)) return std::nullopt;
    query.kind = is_signal ? LookupKind::Signal : LookupKind::Message;
    query.trigger_index = count_characters(before.substr(0, at));
    query.cursor_index = count_characters(before);
    return query;
}

// Ids are indexed as bare hex digits, so the prefix has to go: "0x1A" becomes "1a", which is found
// in the text of id 1A0.
std::string normalize_lookup_query(std::string_view query) {
    std::string text = trim_white_space(query);
    std::string_view rest = text;
    while (rest.starts_with("0x")) rest.remove_prefix(2);
    return ascii_lower(std::string(rest));
}

void LookupIndex::update(const DbcDatabaseMap& databases) {
    // Databases are compared by pointer, not by content, so one edited in place would not cause a
    // rebuild. `source_` shares their ownership, which keeps an old address from being reused by a
    // new database.
    const bool same = source_.size() == databases.size() &&
                      std::equal(source_.begin(), source_.end(), databases.begin(),
                                 [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; });
    if (same) return;
    source_.assign(databases.begin(), databases.end());
    last_.reset();
    messages_.clear();
    signals_.clear();
    for (const auto& [bus, database] : databases) {
        // A bus with a null database adds no entries but stays in `source_`, so the comparison
        // above still matches next time.
        if (!database) continue;
        for (const Message& message : database->dbc.messages) {
            const std::string id = fmt::format("{:X}", message.message_id.value & kFrameIdMask);
            messages_.push_back({ascii_lower(fmt::format("{} {}", id, message.message_name)),
                                 {message.message_name, message.message_name,
                                  fmt::format("Bus {} 0x{}  {} signals", bus, id, message.signals.size())}});
            for (const Signal& signal : message.signals) {
                // The message's name and id are part of a signal's match text, so "#s:1a0" lists
                // the signals of message 0x1A0 as well.
                signals_.push_back({ascii_lower(fmt::format("{} {} {}", signal.name, message.message_name, id)),
                                    {signal.name, signal.name, fmt::format("Bus {} 0x{}  {}", bus, id, message.message_name)}});
            }
        }
    }
}

// `normalized_query` must be lower-cased like the match texts. An empty one is found in every
// text, so a bare trigger lists the first entries. The reference lasts until a call with another
// query, kind or limit, or until update rebuilds the index.
const std::vector<LookupCandidate>& LookupIndex::collect(LookupKind kind, std::string_view normalized_query,
                                                         std::uint64_t limit) {
    if (last_ && last_->kind == kind && last_->query == normalized_query && last_->limit == limit) return last_->rows;
    const std::uint64_t wanted = std::max<std::uint64_t>(limit, 1);
    std::vector<LookupCandidate> rows;
    for (const Entry& entry : kind == LookupKind::Message ? messages_ : signals_) {
        if (rows.size() >= wanted) break;
        if (entry.match.find(normalized_query) != std::string::npos) rows.push_back(entry.row);
    }
    last_ = Answer{kind, std::string(normalized_query), limit, std::move(rows)};
    return last_->rows;
}

std::optional<LookupFrame> step_lookup(PromptLookupState& state, const LookupQuery& query, std::size_t count,
                                       LookupKey key) {
    const std::string query_key = fmt::format("{}:{}", query.kind == LookupKind::Message ? 'm' : 's', query.query);
    const std::pair<std::string, std::size_t> place{query_key, query.cursor_index};
    // Escape holds for one query at one cursor position; typing or moving the caret lets the popup
    // open again.
    if (state.dismissed && *state.dismissed != place) state.dismissed.reset();
    if (count == 0 || state.dismissed) {
        // The prompt bar takes navigation keys only while `key` is not empty, so clearing it gives
        // Enter and the arrows back to the editor.
        state.key.clear();
        state.selected = 0;
        return std::nullopt;
    }
    if (query_key != state.key) {
        state.key = query_key;
        state.selected = 0;
    }
    // The rows can shrink while the query stays the same, for instance after other DBCs are
    // loaded. `count` is not 0 here, so the subtraction cannot wrap.
    state.selected = std::min(state.selected, count - 1);
    LookupFrame frame;
    switch (key) {
        case LookupKey::Down: state.selected = (state.selected + 1) % count; break;
        // Adding `count` first keeps the unsigned value from going below 0: from row 0 of 5, (0 +
        // 5 - 1) % 5 gives row 4.
        case LookupKey::Up: state.selected = (state.selected + count - 1) % count; break;
        case LookupKey::Close:
            state.key.clear();
            state.selected = 0;
            state.dismissed = place;
            return std::nullopt;
        case LookupKey::Pick: frame.picked = true; break;
        case LookupKey::None: break;
    }
    frame.highlighted = state.selected;
    return frame;
}

// `query` must come from this same `text`, or its positions cut at the wrong place. Picking "rpm"
// in "#s:rp" with trigger 0 and cursor 5 gives "rpm " and the caret 0 + 3 + 1 = 4.
PickedText apply_lookup_pick(std::string_view text, const LookupQuery& query, std::string_view insert) {
    const std::size_t first = utf8_offset_of_character(text, query.trigger_index);
    const std::size_t last = utf8_offset_of_character(text, query.cursor_index);
    PickedText picked;
    picked.text = std::string(text.substr(0, first)) + std::string(insert) + " " + std::string(text.substr(last));
    picked.caret = query.trigger_index + count_characters(insert) + 1;
    return picked;
}

float lookup_row_height(const AiPromptMetrics& m) {
    if (!m.lookup_popup_auto_row_height) return m.lookup_popup_row_height;
    // The row must reach below both text lines: with a set height of 30, a title ending at 17 and
    // a detail ending at 30.5, the result is 31 + 2 = 33.
    const float largest = std::max({m.lookup_popup_row_height, m.lookup_popup_title_offset_y + m.lookup_popup_title_font_size,
                                    m.lookup_popup_detail_offset_y + m.lookup_popup_detail_font_size});
    return std::ceil(largest) + 2.0f;
}

LookupRect lookup_popup_rect(const LookupRect& editor, const LookupRect& screen, std::size_t rows,
                             const AiPromptMetrics& m) {
    const float height = static_cast<float>(rows) * lookup_row_height(m) + m.lookup_popup_header_height +
                         2 * m.lookup_popup_inner_margin + m.lookup_popup_height_adjust;
    float top = editor.bottom + m.lookup_popup_gap_y;
    // With a height of 200, a gap of 4 and an editor from 700 to 740 on a screen ending at 800,
    // 744 + 200 does not fit, so the top becomes 700 - 200 - 4 = 496. The screen's top edge limits
    // this, even if the popup then covers the editor.
    if (top + height > screen.bottom) {
        top = std::max(editor.top - height - m.lookup_popup_gap_y, screen.top + m.lookup_popup_gap_y);
    }
    const float width = std::max(editor.right - editor.left + m.lookup_popup_width_adjust, 120.0f);
    // The left limit is applied last, so a popup wider than the screen keeps its left edge
    // visible.
    const float left = std::max(std::min(editor.left + m.lookup_popup_offset_x, screen.right - width - m.lookup_popup_gap_y),
                                screen.left + m.lookup_popup_gap_y);
    return {left, top, left + width, top + height};
}

}  // namespace narvo
