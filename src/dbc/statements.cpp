// The per-bus database's own pass over the DBC text: node names, message
// attributes with their enumeration labels, and the chain from a signal to its
// signal type, value table and value description text.

#include <algorithm>
#include <charconv>

#include "dbc/database.hpp"
#include "dbc/load_warnings.hpp"
#include "base/text_trim.hpp"
#include "base/utf8.hpp"

namespace narvo {
namespace {

// The text on either side of one white-space character, which belongs to neither part. Both are
// views into the text that was split.
struct WhiteSpaceSplit {
    std::string_view before;
    std::string_view after;
};

// Splits at the first white-space character; nothing when the text has none.
std::optional<WhiteSpaceSplit> split_at_white_space(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        // utf8_next has moved `pos` past the character, so `after` starts behind all the bytes of
        // a white space that takes several.
        if (is_unicode_white_space(utf8_next(text, pos))) return WhiteSpaceSplit{text.substr(0, start), text.substr(pos)};
    }
    return std::nullopt;
}

// The text up to its first white-space character.
std::string_view first_word(std::string_view text) {
    const auto split = split_at_white_space(text);
    return split ? split->before : text;
}

// A run of white space separates like a single one, because the start is trimmed before each word:
// " a  b" gives "a" and "b". Blank text gives no words. The words are views into `text`.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    for (;;) {
        text = trim_unicode_start(text);
        if (text.empty()) return words;
        const auto split = split_at_white_space(text);
        if (!split) {
            words.push_back(text);
            return words;
        }
        words.push_back(split->before);
        text = split->after;
    }
}

// A decimal u32 with an optional leading plus sign.
std::optional<std::uint32_t> parse_message_id(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // One plus sign is allowed and a digit must follow it, so "++5" and "-5" are refused.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The digits must reach the end of the text and fit 32 bits: "12a" and "4294967296" both give
    // nothing.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The line without a "//" comment that starts outside double quotes (`quoted`
// tells whether the line starts inside a quoted text), so that the words of a
// comment behind a statement are not read as node names, values or labels.
std::string_view without_comment(std::string_view line, bool quoted) {
    // The last character needs no look, since no "//" can start there and a quote there has
    // nothing behind it.
    for (std::size_t pos = 0; pos + 1 < line.size(); ++pos) {
        if (line[pos] == '"') {
            quoted = !quoted;
        } else if (!quoted && line[pos] == '/' && line[pos + 1] == '/') {
            return line.substr(0, pos);
        }
    }
    return line;
}

// Collects the statements of the keywords the database reads: whole lines, a
// statement running on to the semicolon that ends it outside double quotes.
// "//" comments outside quotes are left out.
class StatementCollector {
public:
    // Calls `handle` once for each statement, in text order. The view it passes points into
    // `statement_`, which the next statement overwrites, so the handler must copy what it keeps.
    template <typename Handler>
    void collect(std::string_view text, Handler&& handle) {
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            std::string_view line;
            if (end == std::string_view::npos) {
                line = text.substr(pos);
                pos = text.size();
            } else {
                line = text.substr(pos, end - pos);
                pos = end + 1;
            }
            if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
            take_line(line, handle);
        }
        // A statement still open when the text ends is handed over too, such as a node line at the
        // very end or one that lacks its semicolon.
        if ((open_ || nodes_open_) && trim_unicode(statement_).size() > 0) finish(handle);
    }

private:
    // The blank at the end of each keyword keeps longer ones apart: "BA_ " does not match a line
    // that starts with "BA_DEF_ BO_ ".
    static constexpr std::string_view kOpeners[] = {"BA_ ", "BA_DEF_ BO_ ", "VAL_TABLE_ ", "SGTYPE_ ",
                                                    "SIG_TYPE_REF_ "};

    template <typename Handler>
    void take_line(std::string_view line, Handler& handle) {
        // The comment goes before anything is scanned, so a quote or semicolon inside it neither
        // opens a text nor ends a statement.
        line = without_comment(line, open_ && quoted_);
        if (open_) {
            // The line feed is put back, so a quoted value that spans lines keeps its breaks.
            statement_ += '\n';
            statement_.append(line);
            scan(line, handle);
            return;
        }
        const std::string_view stripped = trim_unicode_start(line);
        if (nodes_open_) {
            // Node names continued on indented lines after "BU_:".
            if (stripped.size() < line.size() && continues_node_names(stripped)) {
                statement_ += ' ';
                statement_.append(stripped);
                return;
            }
            // The line that ends the node names is not used up: it goes on to the checks below, as
            // it may open the next statement.
            nodes_open_ = false;
            finish(handle);
        }
        if (stripped.size() < 4) return;
        if (stripped.starts_with("BU_:")) {
            statement_.assign(line);
            // A node line is not ended by a semicolon. It stays open until a line arrives that
            // does not continue the names.
            nodes_open_ = true;
            return;
        }
        for (const std::string_view opener : kOpeners) {
            if (stripped.starts_with(opener)) {
                open_ = true;
                quoted_ = false;
                statement_.assign(line);
                // The opening line is scanned as well, because most statements can end on the line
                // they begin on.
                scan(line, handle);
                return;
            }
        }
    }

    template <typename Handler>
    void scan(std::string_view line, Handler& handle) {
        // `quoted_` carries over from one line to the next, so a semicolon within a text that
        // spans lines does not end the statement.
        for (const char ch : line) {
            if (ch == '"') {
                quoted_ = !quoted_;
            } else if (ch == ';' && !quoted_) {
                finish(handle);
                return;
            }
        }
    }

    template <typename Handler>
    void finish(Handler& handle) {
        // Only `open_` is reset here; the caller clears `nodes_open_`.
        open_ = false;
        const std::string_view statement = trim_unicode(statement_);
        if (statement.size() > 3) handle(statement);
    }

    // A line of node names only: words of letters, digits and underscores, the
    // first of which is not a statement keyword ("BO_", "BA_DEF_REL_").
    static bool continues_node_names(std::string_view line) {
        if (line.empty()) return false;
        // Stays true while the first word has no lower-case letter and no byte from 0x80 up. Such
        // a word with an underscore at its end counts as a keyword: "BA_DEF_REL_" is refused,
        // while "Ecu_" and "ECU_1" pass as node names.
        bool keyword_like = true;
        std::size_t first_end = line.size();
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char ch = line[i];
            if (ch == ' ' || ch == '\t') {
                first_end = std::min(first_end, i);
                continue;
            }
            const bool lower = ch >= 'a' && ch <= 'z';
            const bool word = lower || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                              static_cast<unsigned char>(ch) >= 0x80;
            if (!word) return false;
            if (i < first_end && (lower || static_cast<unsigned char>(ch) >= 0x80)) keyword_like = false;
        }
        return !(keyword_like && line.substr(0, first_end).ends_with('_'));
    }

    // The statement gathered so far. `open_` and `nodes_open_` are never both set: the first waits
    // for a semicolon, the second for a line that holds no node names. `quoted_` has a meaning
    // only while `open_` is set.
    std::string statement_;
    bool nodes_open_ = false;
    bool open_ = false;
    bool quoted_ = false;
};

}  // namespace

// The semicolons must go first, as they stand behind the closing quote: `"On";` becomes `On`.
// White space inside the quotes stays, since nothing is trimmed after they are removed.
std::string trim_dbc_value(std::string_view text) {
    text = trim_unicode(text);
    while (text.ends_with(';')) text.remove_suffix(1);
    text = trim_unicode(text);
    while (text.starts_with('"')) text.remove_prefix(1);
    while (text.ends_with('"')) text.remove_suffix(1);
    return std::string(text);
}

// Gives the next line of the list as value and description, passing over blank lines and lines
// with no value. `1 = "On"` gives "1" and "On".
std::optional<std::pair<std::string, std::string>> DbcListReader::next() {
    while (!done_) {
        std::string_view line;
        const std::size_t end = rest_.find('\n');
        if (end == std::string_view::npos) {
            line = rest_;
            // The last line has no line feed behind it. It is still read in this round, and the
            // next call then returns nothing.
            done_ = true;
        } else {
            line = rest_.substr(0, end);
            rest_.remove_prefix(end + 1);
        }
        line = trim_unicode(line);
        if (line.empty()) continue;
        std::size_t split = line.find('=');
        // A colon separates only when the line has no equals sign at all, so "0: Off" splits at
        // the colon but "0: a=b" splits at the equals sign.
        if (split == std::string_view::npos) split = line.find(':');
        if (split == std::string_view::npos) return std::pair{std::string(line), std::string()};
        const std::string_view value = trim_unicode(line.substr(0, split));
        if (value.empty()) continue;
        std::string_view description = trim_unicode(line.substr(split + 1));
        while (description.starts_with('"')) description.remove_prefix(1);
        while (description.ends_with('"')) description.remove_suffix(1);
        return std::pair{std::string(value), std::string(description)};
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> split_dbc_list_next(DbcListReader& lines) { return lines.next(); }

// Indexes the parsed messages first, then runs the collector over the text to fill the tables of
// names, attributes and types. Statements whose form does not fit are passed over without an
// error.
DbcDatabase::DbcDatabase(DBC parsed, std::filesystem::path source_path, std::string_view text)
    : dbc(std::move(parsed)), source_text(text), path(std::move(source_path)) {
    for (std::size_t i = 0; i < dbc.messages.size(); ++i) {
        const std::uint32_t id = dbc.messages[i].message_id.value;
        // The masked id drops the frame kind, so of two messages with the same 29 bits the later
        // one holds this entry. `frame_index` takes the kind into its key and can hold both.
        message_index[id & kFrameIdMask] = i;
        frame_index[frame_key(id, message_is_extended(id))] = i;
    }
    for (const ExtendedMultiplex& entry : dbc.extended_multiplex) {
        // Keyed by the id as written, without the mask that the other tables use.
        extended_multiplex_of_message[entry.message_id.value].push_back(entry);
    }
    warnings = dbc_load_warnings(dbc, text);

    // A byte-order mark is not part of the first statement.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

    StatementCollector collector;
    collector.collect(text, [this](std::string_view statement) {
        if (statement.starts_with("BU_:")) {
            // A later node line replaces the names of an earlier one.
            node_names.clear();
            for (const std::string_view word : split_words(statement.substr(4))) node_names.emplace_back(word);
            return;
        }
        if (statement.starts_with("BA_DEF_ BO_ ")) {
            std::string_view rest = trim_unicode_start(statement.substr(12));
            if (!rest.starts_with('"')) return;
            const std::size_t close = rest.find('"', 1);
            if (close == std::string_view::npos) return;
            const std::string name(rest.substr(1, close - 1));
            rest = trim_unicode(rest.substr(close + 1));
            // Only enumerations have labels to keep; attribute definitions of other kinds leave no
            // entry.
            if (!rest.starts_with("ENUM ")) return;
            rest.remove_prefix(5);
            std::vector<std::string> labels;
            // Takes the quoted texts in order and ignores what stands between them: `"Off","On"`
            // gives Off and On. A quote without a partner ends the list.
            for (;;) {
                const std::size_t open = rest.find('"');
                if (open == std::string_view::npos) break;
                const std::size_t end = rest.find('"', open + 1);
                if (end == std::string_view::npos) break;
                labels.emplace_back(rest.substr(open + 1, end - open - 1));
                rest.remove_prefix(end + 1);
            }
            if (!labels.empty()) enum_attribute_values[name] = std::move(labels);
            return;
        }
        if (statement.starts_with("BA_ ")) {
            if (statement.size() < 5 || statement[4] != '"') return;
            const std::size_t close = statement.find('"', 5);
            if (close == std::string_view::npos) return;
            const std::string name(statement.substr(5, close - 5));
            std::string_view rest = trim_unicode(statement.substr(close + 1));
            if (!rest.starts_with("BO_ ")) return;
            const auto split = split_at_white_space(rest.substr(4));
            if (!split) return;
            const std::optional<std::uint32_t> id = parse_message_id(split->before);
            if (!id) return;
            // The labels are looked up now and copied, so an attribute gets them only if its
            // definition stands earlier in the text. Otherwise its label list is empty.
            const auto labels = enum_attribute_values.find(name);
            message_attributes[*id & kFrameIdMask].push_back(MessageAttribute{
                name, trim_dbc_value(split->after),
                labels == enum_attribute_values.end() ? std::vector<std::string>{} : labels->second});
            return;
        }
        if (statement.starts_with("VAL_TABLE_ ")) {
            const auto split = split_at_white_space(statement.substr(11));
            if (!split) return;
            const std::string_view name = split->before;
            std::string_view rest = trim_unicode(split->after);
            while (rest.ends_with(';')) rest.remove_suffix(1);
            rest = trim_unicode(rest);
            std::string lines;
            // Turns `0 "Park" 1 "Drive"` into the lines "0 = Park" and "1 = Drive". The first pair
            // that does not fit ends the loop, and the pairs before it are kept.
            for (;;) {
                rest = trim_unicode_start(rest);
                if (rest.empty()) break;
                const auto pair = split_at_white_space(rest);
                if (!pair) break;
                const std::string_view number = pair->before;
                const std::string_view quoted = trim_unicode_start(pair->after);
                if (!quoted.starts_with('"')) break;
                const std::size_t end = quoted.find('"', 1);
                if (end == std::string_view::npos) break;
                if (!lines.empty()) lines += '\n';
                lines.append(number);
                lines += " = ";
                lines.append(quoted.substr(1, end - 1));
                rest = quoted.substr(end + 1);
            }
            if (!lines.empty()) value_table_text[std::string(name)] = std::move(lines);
            return;
        }
        if (statement.starts_with("SGTYPE_ ")) {
            // The colon may be attached to the name or stand as a word of its own; both give the
            // same name.
            std::string_view name = first_word(statement.substr(8));
            while (name.ends_with(':')) name.remove_suffix(1);
            const std::vector<std::string_view> words = split_words(statement);
            // The table is the last word of the statement: a statement that ends in "Gears;" names
            // the table Gears. A last word of "0" or nothing leaves the signal type without a
            // table. There is always a last word, since the keyword itself is one.
            std::string table = trim_dbc_value(words.back());
            if (!table.empty() && table != "0") value_table_of_signal_type[std::string(name)] = std::move(table);
            return;
        }
        if (statement.starts_with("SIG_TYPE_REF_ ")) {
            const std::vector<std::string_view> words = split_words(statement.substr(14));
            if (words.size() < 2) return;
            const std::optional<std::uint32_t> id = parse_message_id(words[0]);
            if (!id) return;
            // In `100 Speed : SpeedType;` the words 0 and 1 are the id and the signal, the colon
            // is skipped, and word 3 gives SpeedType once its semicolon is trimmed.
            std::size_t i = 2;
            while (i < words.size() && words[i] == ":") ++i;
            if (i >= words.size()) return;
            std::string type = trim_dbc_value(words[i]);
            if (!type.empty()) {
                signal_type_of_signal[{*id & kFrameIdMask, std::string(words[1])}] = std::move(type);
            }
        }
    });
}

}  // namespace narvo
