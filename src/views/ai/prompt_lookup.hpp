#pragma once

// The prompt bar's lookup of DBC names, without drawing: "#m:" looks up
// messages and "#s:" signals of the DBCs loaded for the buses; the characters
// typed after the trigger narrow the list. Also the popup's state from frame
// to frame and its place on the screen. Positions are in characters.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "views/ai/prompt_metrics.hpp"
#include "can/bus_number.hpp"
#include "dbc/database.hpp"

namespace narvo {

enum class LookupKind : std::uint8_t { Message, Signal };

// A trigger and the query typed after it, before the cursor.
struct LookupQuery {
    std::string query;
    std::size_t trigger_index = 0;
    std::size_t cursor_index = 0;
    LookupKind kind = LookupKind::Message;
    friend bool operator==(const LookupQuery&, const LookupQuery&) = default;
};

// The later of the last "#m:" and the last "#s:" before the cursor, with the
// text up to the cursor; none without a trigger or when that text holds white space.
std::optional<LookupQuery> find_lookup_query(std::string_view text, std::size_t cursor);

// The query as matched: trimmed, every leading lower-case "0x" removed, ASCII lower-cased.
std::string normalize_lookup_query(std::string_view query);

struct LookupCandidate {
    std::string insert_text;
    std::string title;
    std::string detail;
    friend bool operator==(const LookupCandidate&, const LookupCandidate&) = default;
};

// The match texts and rows of every message and signal of a DBC map, made
// once for each map (buses ascending, messages and signals in DBC order).
class LookupIndex {
public:
    // Rebuilds the texts when the map holds other databases than last time.
    void update(const DbcDatabaseMap& databases);
    // The first `limit` (at least 1) entries whose match text holds the
    // normalised query; the same query on the same map is answered from the
    // last answer.
    [[nodiscard]] const std::vector<LookupCandidate>& collect(LookupKind kind, std::string_view normalized_query,
                                                              std::uint64_t limit);

private:
    struct Entry {
        std::string match;
        LookupCandidate row;
    };
    std::vector<std::pair<BusNumber, std::shared_ptr<const DbcDatabase>>> source_;
    std::vector<Entry> messages_;
    std::vector<Entry> signals_;
    struct Answer {
        LookupKind kind = LookupKind::Message;
        std::string query;
        std::uint64_t limit = 0;
        std::vector<LookupCandidate> rows;
    };
    std::optional<Answer> last_;
};

// The popup's state kept from frame to frame: the key ("s:rpm") of the query
// shown, the highlighted row, and the key and cursor Escape dismissed.
struct PromptLookupState {
    std::string key;
    std::size_t selected = 0;
    std::optional<std::pair<std::string, std::size_t>> dismissed;
};

// A navigation key the prompt bar took from the frame's input while the popup was open.
enum class LookupKey : std::uint8_t { None, Down, Up, Pick, Close };

// One frame of the popup for a query with `count` matching rows: none when it
// is not shown (then the state is cleared; a dismissed query stays dismissed
// until the query or the cursor changes), else the row to highlight and the
// row picked in this frame.
struct LookupFrame {
    std::size_t highlighted = 0;
    bool picked = false;
};
std::optional<LookupFrame> step_lookup(PromptLookupState& state, const LookupQuery& query, std::size_t count,
                                       LookupKey key);

// The text after picking `insert`: the trigger and query replaced by it and a
// blank, with the caret after the blank.
struct PickedText {
    std::string text;
    std::size_t caret = 0;
};
PickedText apply_lookup_pick(std::string_view text, const LookupQuery& query, std::string_view insert);

struct LookupRect {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
    friend bool operator==(const LookupRect&, const LookupRect&) = default;
};

// A row's height for the metrics.
float lookup_row_height(const AiPromptMetrics& metrics);
// The popup of `rows` rows for the editor's rectangle: below it, else above,
// kept inside the screen by the gap.
LookupRect lookup_popup_rect(const LookupRect& editor, const LookupRect& screen, std::size_t rows,
                             const AiPromptMetrics& metrics);

}  // namespace narvo
