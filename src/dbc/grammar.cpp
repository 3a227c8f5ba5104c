#include "dbc/grammar.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "base/text_trim.hpp"
#include "dbc/grammar_rules.hpp"
#include "dbc/line_repairs.hpp"
#include "dbc/repaired_text.hpp"
#include "dbc/skipped_statements.hpp"

namespace narvo {
namespace dbc_rules {

bool version_line(Cursor& c, Version& out) {
    blank_run(c);
    return keyword(c, "VERSION") && gap(c) && quoted_text(c, out.text) && line_end(c);
}

bool new_symbols_block(Cursor& c, std::vector<Symbol>& out) {
    blank_run(c);
    if (c.lenient) {
        // "NS_:" and "NS_\t:" as other tools write them.
        if (!keyword(c, "NS_")) return false;
        optional_blanks(c);
        if (!character(c, ':')) return false;
    } else if (!keyword(c, "NS_ :")) {
        return false;
    }
    optional_blanks(c);
    if (!line_end(c)) return false;
    return repeat_lines(c, out, [](Cursor& cur, Symbol& symbol) {
        return indent(cur) && dbc_identifier(cur, symbol.name) && line_end(cur);
    });
}

bool bit_timing_line(Cursor& c, std::vector<Baudrate>& out) {
    blank_run(c);
    if (!keyword(c, "BS_:")) return false;
    const std::size_t after = c.pos;
    if (!gap(c)) {
        c.pos = after;
        return true;
    }
    return separated_list(
        c,
        [&](Cursor& cur) {
            Baudrate rate;
            if (!unsigned_number(cur, rate.value)) return false;
            out.push_back(rate);
            return true;
        },
        [](Cursor& cur) { return character(cur, ','); });
}

namespace {

// A word that starts a statement rather than naming a node: upper-case letters,
// digits and underscores ending in an underscore ("BO_", "BA_DEF_REL_").
bool is_statement_word(std::string_view word) {
    if (word == "VERSION" || word == "FILTER") return true;
    if (!word.ends_with('_')) return false;
    for (const char ch : word) {
        if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
    }
    return true;
}

// Node names that other tools continue on indented lines after "BU_:".
bool continued_node_names(Cursor& c, std::vector<std::string>& names) {
    const std::size_t start = c.pos;
    std::vector<std::string> more;
    if (indent(c) && identifier_list(c, more) && !more.empty() && !is_statement_word(more.front()) &&
        line_end(c)) {
        names.insert(names.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        return true;
    }
    c.pos = start;
    return false;
}

}  // namespace

bool node_line(Cursor& c, Node& out) {
    blank_run(c);
    if (!keyword(c, "BU_:")) return false;
    const std::size_t after = c.pos;
    if (gap(c)) {
        identifier_list(c, out.names);
    } else {
        c.pos = after;
    }
    optional_blanks(c);
    if (!line_end(c)) return false;
    if (c.lenient) {
        while (continued_node_names(c, out.names)) {
        }
    }
    return true;
}

}  // namespace dbc_rules

namespace {

using dbc_rules::Cursor;

enum class SectionId : std::uint8_t {
    Version, NewSymbols, BitTiming, Nodes, ValueTables, Messages, MessageTransmitters, EnvironmentVariables,
    EnvironmentVariableData, SignalTypes, Comments, AttributeDefinitions, AttributeDefaults, AttributeValues,
    ValueDescriptions, SignalTypeRefs, SignalGroups, SignalValueTypes, ExtendedMultiplex,
};
constexpr std::size_t kSectionCount = 19;

enum class Outcome : std::uint8_t { Success, Recoverable, Fatal };

struct Failure {
    std::size_t pos = 0;
    GrammarCode code = GrammarCode::Tag;
    bool fatal = false;
};

class Scheduler {
public:
    Scheduler(std::string_view text, bool lenient) {
        cursor_.text = text;
        cursor_.lenient = lenient;
        pending_.fill(true);
    }

    // The passes of the section scheduler from the current position until a pass
    // makes no progress. Returns the failure noted in that last pass, if any.
    std::optional<Failure> run_passes() {
        for (;;) {
            std::optional<Failure> noted;
            bool progressed = false;
            for (std::size_t k = 0; k < kSectionCount && !progressed; ++k) {
                if (!pending_[k]) continue;
                const std::size_t start = cursor_.pos;
                switch (run_section(static_cast<SectionId>(k), false)) {
                    case Outcome::Success:
                        pending_[k] = false;
                        progressed = true;
                        read_something_ = read_something_ || cursor_.pos != start;
                        break;
                    case Outcome::Recoverable:
                        noted = Failure{cursor_.fail_pos, cursor_.fail_code, false};
                        cursor_.pos = start;
                        break;
                    case Outcome::Fatal: return Failure{cursor_.fail_pos, cursor_.fail_code, true};
                }
            }
            if (!progressed) return noted;
        }
    }

    // Reads, at the current position, one more block of a section that was read
    // before (an out-of-order block). Fails when it reads nothing.
    Outcome read_again(SectionId id) {
        const std::size_t start = cursor_.pos;
        const Outcome outcome = run_section(id, true);
        if (outcome == Outcome::Success && cursor_.pos == start) return Outcome::Recoverable;
        if (outcome == Outcome::Success) read_something_ = true;
        if (outcome == Outcome::Recoverable) cursor_.pos = start;
        return outcome;
    }

    // Reads signal lines at the current position into the last message, when the
    // position is where that message's signal list ended (a repaired signal line
    // is read into the message it belongs to). Fails when it reads nothing.
    Outcome continue_last_message() {
        if (dbc_.messages.empty() || cursor_.pos != messages_end_) return Outcome::Recoverable;
        return repeated_into(dbc_.messages.back().signals, dbc_rules::signal_line, true);
    }

    // Reads, at the current position, one line of a section in a form that other
    // tools write and the section's own rule does not read. Fails when there is none.
    Outcome read_other_form(SectionId id) {
        if (id != SectionId::Comments) return Outcome::Recoverable;
        return single<Comment>(dbc_rules::comment_line_with_escaped_quotes,
                               [this](Comment&& value) { dbc_.comments.push_back(std::move(value)); });
    }

    // Moves the position to `pos` over text that is not read (a comment); a
    // message's signal list that ended in front of it goes on after it.
    void skip_to(std::size_t pos) {
        if (messages_end_ == cursor_.pos) messages_end_ = pos;
        cursor_.pos = pos;
    }

    [[nodiscard]] bool pending(SectionId id) const { return pending_[static_cast<std::size_t>(id)]; }
    // Whether any section read a line so far.
    [[nodiscard]] bool read_something() const { return read_something_; }
    Cursor& cursor() { return cursor_; }
    DBC& dbc() { return dbc_; }

private:
    template <typename T, typename Rule>
    Outcome repeated(std::vector<T>& list, Rule rule, bool again) {
        const std::size_t before = list.size();
        if (!dbc_rules::repeat_lines(cursor_, list, rule)) return Outcome::Fatal;
        if (again && list.size() == before) return Outcome::Recoverable;
        return Outcome::Success;
    }

    // A repeated block of messages or signals; notes where the last message's
    // signal list ended.
    template <typename T, typename Rule>
    Outcome repeated_into(std::vector<T>& list, Rule rule, bool again) {
        const Outcome outcome = repeated(list, rule, again);
        if (outcome == Outcome::Success) messages_end_ = cursor_.pos;
        return outcome;
    }

    // A single line rule whose value `apply` stores only when the whole rule matched.
    template <typename Value, typename Rule, typename Apply>
    Outcome single(Rule rule, Apply apply) {
        const std::size_t start = cursor_.pos;
        Value value{};
        if (!rule(cursor_, value)) {
            if (cursor_.fatal) return Outcome::Fatal;
            cursor_.pos = start;
            return Outcome::Recoverable;
        }
        apply(std::move(value));
        return Outcome::Success;
    }

    Outcome run_section(SectionId id, bool again) {
        using namespace dbc_rules;
        DBC& d = dbc_;
        switch (id) {
            case SectionId::Version:
                // A repeated VERSION line is read; the first one stays.
                return single<Version>(version_line, [&d, again](Version&& value) {
                    if (!again) d.version = std::move(value);
                });
            case SectionId::NewSymbols:
                return single<std::vector<Symbol>>(new_symbols_block, [&d](std::vector<Symbol>&& value) {
                    d.new_symbols.insert(d.new_symbols.end(), value.begin(), value.end());
                });
            case SectionId::BitTiming: {
                const Outcome outcome = single<std::vector<Baudrate>>(bit_timing_line, [&d](std::vector<Baudrate>&& value) {
                    if (!d.bit_timing) d.bit_timing.emplace();
                    d.bit_timing->insert(d.bit_timing->end(), value.begin(), value.end());
                });
                // An optional section: absent when its line is not there.
                return outcome == Outcome::Recoverable && !again ? Outcome::Success : outcome;
            }
            case SectionId::Nodes: return repeated(d.nodes, node_line, again);
            case SectionId::ValueTables: return repeated(d.value_tables, value_table_line, again);
            case SectionId::Messages: return repeated_into(d.messages, message_block, again);
            case SectionId::MessageTransmitters:
                return repeated(d.message_transmitters, message_transmitter_line, again);
            case SectionId::EnvironmentVariables:
                return repeated(d.environment_variables, environment_variable_line, again);
            case SectionId::EnvironmentVariableData:
                return repeated(d.environment_variable_data, environment_variable_data_line, again);
            case SectionId::SignalTypes: return repeated(d.signal_types, signal_type_line, again);
            case SectionId::Comments: return repeated(d.comments, comment_line, again);
            case SectionId::AttributeDefinitions:
                return repeated(d.attribute_definitions, attribute_definition_line, again);
            case SectionId::AttributeDefaults: return repeated(d.attribute_defaults, attribute_default_line, again);
            case SectionId::AttributeValues: {
                const std::size_t before = d.attribute_values.size();
                const Outcome outcome = repeated(d.attribute_values, attribute_value_line, again);
                for (std::size_t i = before; i < d.attribute_values.size(); ++i) {
                    d.attribute_values[i].definitions_before = d.attribute_definitions.size();
                }
                return outcome;
            }
            case SectionId::ValueDescriptions:
                return repeated(d.value_descriptions, value_description_line, again);
            case SectionId::SignalTypeRefs: return repeated(d.signal_type_refs, signal_type_ref_line, again);
            case SectionId::SignalGroups: return repeated(d.signal_groups, signal_group_line, again);
            case SectionId::SignalValueTypes:
                return repeated(d.signal_extended_value_type_list, signal_value_type_line, again);
            case SectionId::ExtendedMultiplex: return repeated(d.extended_multiplex, extended_multiplex_line, again);
        }
        return Outcome::Recoverable;
    }

    Cursor cursor_;
    DBC dbc_;
    std::array<bool, kSectionCount> pending_{};
    std::size_t messages_end_ = 0;
    bool read_something_ = false;
};

GrammarError to_error(std::string_view text, const Failure& failure) {
    return GrammarError{failure.fatal ? GrammarSeverity::Failure : GrammarSeverity::Error,
                        std::string(text.substr(std::min(failure.pos, text.size()))), failure.code};
}

bool is_word_char(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
}

// What the tolerant reader does with the statement whose first word is `word`.
enum class Statement : std::uint8_t { Section, Unknown, Stop };

Statement classify(std::string_view word, SectionId& section) {
    struct Entry {
        std::string_view word;
        SectionId id;
    };
    static constexpr Entry kKeywords[] = {
        {"VERSION", SectionId::Version},
        {"NS_", SectionId::NewSymbols},
        {"BS_", SectionId::BitTiming},
        {"BU_", SectionId::Nodes},
        {"VAL_TABLE_", SectionId::ValueTables},
        {"BO_", SectionId::Messages},
        {"BO_TX_BU_", SectionId::MessageTransmitters},
        {"EV_", SectionId::EnvironmentVariables},
        {"ENVVAR_DATA_", SectionId::EnvironmentVariableData},
        {"SGTYPE_", SectionId::SignalTypes},
        {"CM_", SectionId::Comments},
        {"BA_DEF_", SectionId::AttributeDefinitions},
        {"BA_DEF_DEF_", SectionId::AttributeDefaults},
        {"BA_", SectionId::AttributeValues},
        {"VAL_", SectionId::ValueDescriptions},
        {"SIG_TYPE_REF_", SectionId::SignalTypeRefs},
        {"SIG_GROUP_", SectionId::SignalGroups},
        {"SIG_VALTYPE_", SectionId::SignalValueTypes},
        {"SG_MUL_VAL_", SectionId::ExtendedMultiplex},
    };
    for (const auto& entry : kKeywords) {
        if (word == entry.word) {
            section = entry.id;
            return Statement::Section;
        }
    }
    // A signal line belongs to its message; one standing anywhere else is malformed,
    // and it has no semicolon to skip to.
    if (word.empty() || word == "SG_" || (word.front() >= '0' && word.front() <= '9')) return Statement::Stop;
    return Statement::Unknown;
}

// The first word of the line at `pos`, after blanks.
std::string_view line_word(std::string_view text, std::size_t pos) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    std::size_t end = pos;
    while (end < text.size() && is_word_char(text[end])) ++end;
    return text.substr(pos, end - pos);
}

// Whether the line at `pos` begins (after blanks) with the keyword of a
// statement, known to the grammar or not.
bool begins_with_statement_keyword(std::string_view text, std::size_t pos) {
    const std::string_view word = line_word(text, pos);
    SectionId section{};
    return classify(word, section) == Statement::Section || word == "SG_" || dbc_rules::is_statement_word(word);
}

// End of the unknown statement at `pos`: after its semicolon (semicolons inside
// double quotes do not count), or at the end of a line when the next line begins
// with a statement keyword, so that skipping never swallows a known statement.
// npos when the text ends first.
std::size_t unknown_statement_end(std::string_view text, std::size_t pos) {
    bool quoted = false;
    for (; pos < text.size(); ++pos) {
        const char ch = text[pos];
        if (ch == '"') {
            quoted = !quoted;
        } else if (ch == ';' && !quoted) {
            return pos + 1;
        } else if (ch == '\n' && begins_with_statement_keyword(text, pos + 1)) {
            return pos;
        }
    }
    return std::string_view::npos;
}

std::size_t end_of_line(std::string_view text, std::size_t pos) {
    const std::size_t end = text.find('\n', pos);
    return end == std::string_view::npos ? text.size() : end;
}

// Whether the line at `pos` belongs to a statement of the keyword `word` that
// runs over several lines: a signal line to a message line, an indented line to
// a new-symbols line.
bool continues_block(std::string_view text, std::size_t pos, std::string_view word) {
    if (word == "BO_") return line_word(text, pos) == "SG_";
    const std::size_t end = end_of_line(text, pos);
    return pos < end && (text[pos] == ' ' || text[pos] == '\t') &&
           std::any_of(text.begin() + static_cast<std::ptrdiff_t>(pos), text.begin() + static_cast<std::ptrdiff_t>(end),
                       [](char ch) { return !is_space_tab_or_line_end(ch); });
}

// End of the statement at `start` (its first character) that no rule reads. A
// message line takes the signal lines below it along, a new-symbols line its
// indented lines; the other statements without a semicolon end with their line.
// The rest end after their semicolon or at the end of a line outside double
// quotes, and never run on across a line that begins with a statement keyword.
std::size_t unreadable_statement_end(std::string_view text, std::size_t start, std::string_view word) {
    if (word == "BO_" || word == "NS_") {
        std::size_t end = end_of_line(text, start);
        while (end < text.size() && continues_block(text, end + 1, word)) end = end_of_line(text, end + 1);
        return end;
    }
    if (word == "VERSION" || word == "BS_" || word == "BU_" || word == "SG_") return end_of_line(text, start);
    bool quoted = false;
    for (std::size_t pos = start; pos < text.size(); ++pos) {
        const char ch = text[pos];
        if (ch == '"') {
            quoted = !quoted;
        } else if (ch == ';' && !quoted) {
            return pos + 1;
        } else if (ch == '\n' && (!quoted || begins_with_statement_keyword(text, pos + 1))) {
            return pos;
        }
    }
    return text.size();
}

// Files written by some tools have no VERSION line or no "NS_ :" header: such a
// file has an empty version text or no new symbols. A text in which no section
// read anything is still refused.
bool only_header_lines_missing(const Scheduler& scheduler) {
    for (std::size_t k = 0; k < kSectionCount; ++k) {
        const auto id = static_cast<SectionId>(k);
        if (scheduler.pending(id) && id != SectionId::Version && id != SectionId::NewSymbols) return false;
    }
    return !scheduler.pending(SectionId::Version) || scheduler.read_something();
}

// Position of the line end after a "//" comment that starts at `pos`, or npos
// when no comment starts there.
std::size_t comment_end(std::string_view text, std::size_t pos) {
    if (!text.substr(pos).starts_with("//")) return std::string_view::npos;
    const std::size_t end = text.find('\n', pos);
    return end == std::string_view::npos ? text.size() : end;
}

}  // namespace

std::expected<GrammarSuccess, GrammarError> dbc_grammar(std::string_view text) {
    Scheduler scheduler(text, false);
    const std::optional<Failure> failure = scheduler.run_passes();
    if (failure) return std::unexpected(to_error(text, *failure));
    return GrammarSuccess{text.substr(scheduler.cursor().pos), std::move(scheduler.dbc())};
}

std::expected<GrammarSuccess, GrammarError> dbc_grammar_tolerant(std::string_view text) {
    // A text that the grammar reads completely is read exactly as the grammar does.
    auto strict = dbc_grammar(text);
    if (strict && std::all_of(strict->rest.begin(), strict->rest.end(), is_space_tab_or_line_end)) return strict;

    RepairedText repaired(text);
    Scheduler scheduler(text, true);
    Cursor& cursor = scheduler.cursor();
    cursor.skipping = true;
    SkippedStatementRecorder skipped(text);
    // Where the reading would have stopped, had it not skipped: a text in which
    // nothing could be read is refused with the failure found there.
    std::optional<Failure> refusal;
    const auto note_refusal = [&](const std::optional<Failure>& failure) {
        if (refusal) return;
        if (cursor.first_fatal) {
            refusal = Failure{cursor.first_fatal->pos, cursor.first_fatal->code, true};
        } else if (failure) {
            refusal = *failure;
        }
    };
    // Errors and skipped statements quote the text as written, not as repaired.
    const auto error_at = [&](Failure failure) {
        failure.pos = repaired.original_position(failure.pos);
        return std::unexpected(to_error(text, failure));
    };
    const auto skip_statement = [&](std::size_t start, std::size_t end) {
        const std::string_view current = cursor.text;
        while (end > start + 1 && is_space_tab_or_line_end(current[end - 1])) --end;
        skipped.record(scheduler.dbc(), repaired.original_position(start), repaired.original_position(end - 1));
    };
    for (;;) {
        const std::optional<Failure> failure = scheduler.run_passes();

        const std::string_view current = cursor.text;
        std::size_t start = cursor.pos;
        while (start < current.size() && is_space_tab_or_line_end(current[start])) ++start;
        std::size_t word_end = start;
        while (word_end < current.size() && is_word_char(current[word_end])) ++word_end;
        const std::string_view word = current.substr(start, word_end - start);
        if (start >= current.size()) {
            if (failure && !only_header_lines_missing(scheduler)) {
                note_refusal(failure);
                return error_at(*refusal);
            }
            return GrammarSuccess{text.substr(repaired.original_position(cursor.pos)), std::move(scheduler.dbc())};
        }

        bool advanced = false;
        // An unknown statement without its semicolon before the end of the text:
        // no line after it begins with a statement keyword, so nothing after it reads.
        bool unreadable_to_the_end = false;
        SectionId section{};
        switch (classify(word, section)) {
            case Statement::Section:
                if (!scheduler.pending(section)) {
                    Outcome outcome = scheduler.read_again(section);
                    if (outcome == Outcome::Recoverable) outcome = scheduler.read_other_form(section);
                    advanced = outcome == Outcome::Success;
                }
                break;
            case Statement::Unknown: {
                const std::size_t end = unknown_statement_end(current, word_end);
                if (end != std::string_view::npos) {
                    cursor.pos = end;
                    advanced = true;
                } else {
                    unreadable_to_the_end = true;
                }
                break;
            }
            case Statement::Stop: advanced = scheduler.continue_last_message() == Outcome::Success; break;
        }
        if (!advanced) {
            const std::size_t end = comment_end(current, start);
            if (end != std::string_view::npos) {
                scheduler.skip_to(end);
                advanced = true;
            }
        }
        if (!advanced && repair_stopped_line(repaired, start)) {
            cursor.text = repaired.view();
            advanced = true;
        }
        if (!advanced) {
            note_refusal(failure);
            const std::size_t end =
                unreadable_to_the_end ? current.size() : unreadable_statement_end(current, start, word);
            skip_statement(start, end);
            // A skipped signal line leaves its message's signal list open.
            if (word == "SG_") {
                scheduler.skip_to(end);
            } else {
                cursor.pos = end;
            }
        }
    }
}

}  // namespace narvo
