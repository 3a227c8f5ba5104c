/*
 * Reads the small pieces of DBC text, such as gaps, names, quoted texts and numbers, and builds
 * list, pair and mark rules from them. All rules share one cursor: a match moves its position past
 * what was read, a mismatch records where and what was expected. A failed rule may already have
 * passed some blanks or a first part, so callers that try alternatives save and restore the
 * position. The lenient flag widens what counts as a blank, a name or a statement end. Only
 * real_number raises a fatal failure, which the list rules pass on as false.
 */
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "dbc/grammar_rules.hpp"
#include "base/utf8.hpp"

namespace narvo::dbc_rules {
namespace {

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }
bool is_ascii_letter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

// Length of the identifier character at `pos` (0 when it is none); digits count
// only when `allow_digit` is set.
std::size_t identifier_char(std::string_view text, std::size_t pos, bool allow_digit) {
    // The position must lie inside the text; dbc_identifier checks this before each call.
    const char ch = text[pos];
    if (is_ascii_letter(ch) || ch == '_' || (allow_digit && is_digit(ch))) return 1;
    if (static_cast<unsigned char>(ch) < 0x80) return 0;
    std::size_t next = pos;
    const char32_t code_point = utf8_next(text, next);
    // A replacement character that took a single byte marks malformed UTF-8. One really written in
    // the text takes three bytes and goes on to the alphabetic test.
    if (code_point == kReplacementCharacter && next == pos + 1) return 0;
    return is_unicode_alphabetic(code_point) ? next - pos : 0;
}

std::size_t skip_digits(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    return pos;
}

bool equals_ignoring_case(std::string_view text, std::size_t pos, std::string_view word) {
    // The position must not exceed the text size, or the unsigned subtraction would wrap. The word
    // has to be given in lower case, since only the text is folded.
    if (text.size() - pos < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char ch = text[pos + i];
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (ch != word[i]) return false;
    }
    return true;
}

double convert_real(std::string_view digits) {
    // from_chars does not take a leading plus sign.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Overflow and underflow still have a nearest double (infinity, a subnormal, zero).
        const std::string copy(digits);
        // strtod needs a terminated string, which a view into the middle of the text is not, hence
        // the copy. For 1e400 from_chars leaves the value untouched and this returns infinity.
        return std::strtod(copy.c_str(), nullptr);
    }
    return value;
}

}  // namespace

// Unlike gap it crosses line ends, which lets the line rules skip empty lines before a statement.
void blank_run(Cursor& c) {
    while (c.pos < c.text.size()) {
        const char ch = c.text[c.pos];
        if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') break;
        ++c.pos;
    }
}

bool gap(Cursor& c) {
    if (c.lenient) {
        const std::size_t start = c.pos;
        optional_blanks(c);
        // "m0:", "M:" and ":;" are written without the blank before the mark.
        if (c.pos != start || c.peek() == ':' || c.peek() == ';') return true;
        return c.fail(GrammarCode::MultiSpace);
    }
    // In strict mode only a space counts; a tab fails.
    if (c.peek() != ' ') return c.fail(GrammarCode::MultiSpace);
    optional_gap(c);
    return true;
}

void optional_gap(Cursor& c) {
    if (c.lenient) return optional_blanks(c);
    while (c.pos < c.text.size() && c.text[c.pos] == ' ') ++c.pos;
}

void optional_blanks(Cursor& c) {
    while (c.pos < c.text.size() && (c.text[c.pos] == ' ' || c.text[c.pos] == '\t')) ++c.pos;
}

bool indent(Cursor& c) {
    const std::size_t start = c.pos;
    optional_blanks(c);
    return c.pos != start || c.fail(GrammarCode::MultiSpace);
}

bool line_end(Cursor& c) {
    if (c.lenient) optional_blanks(c);
    // A lone "\r" or the end of the text is no line end, so the last line needs its break too.
    const std::string_view rest = c.rest();
    if (rest.starts_with('\n')) {
        c.pos += 1;
        return true;
    }
    if (rest.starts_with("\r\n")) {
        c.pos += 2;
        return true;
    }
    return c.fail(GrammarCode::CrLf);
}

bool keyword(Cursor& c, std::string_view word) {
    // Tests only a prefix: "BA_" also matches the start of "BA_DEF_". The gap that line rules ask
    // for next tells such keywords apart.
    if (!c.rest().starts_with(word)) return c.fail(GrammarCode::Tag);
    c.pos += word.size();
    return true;
}

bool character(Cursor& c, char ch) {
    if (c.lenient && (ch == ';' || ch == ':')) optional_blanks(c);
    // peek gives '\0' at the end, so the second test keeps that from matching a '\0' character.
    if (c.peek() != ch || c.at_end()) return c.fail(GrammarCode::Char);
    ++c.pos;
    return true;
}

bool dbc_identifier(Cursor& c, std::string& out) {
    if (c.at_end()) return c.fail(GrammarCode::TakeWhile1);
    // Only the first character depends on the mode: 2nd fails when strict and is read whole when
    // lenient, while Speed2 is a name in both.
    std::size_t length = identifier_char(c.text, c.pos, c.lenient);
    if (length == 0) return c.fail(GrammarCode::TakeWhile1);
    std::size_t end = c.pos + length;
    while (end < c.text.size() && (length = identifier_char(c.text, end, true)) != 0) end += length;
    out.assign(c.text.substr(c.pos, end - c.pos));
    c.pos = end;
    return true;
}

bool quoted_text(Cursor& c, std::string& out) {
    if (c.peek() != '"' || c.at_end()) return c.fail(GrammarCode::Char);
    // The first quote closes the text; a backslash has no meaning here and line breaks are kept.
    // Without a closing quote the failure is placed at the end of the text.
    const std::size_t close = c.text.find('"', c.pos + 1);
    if (close == std::string_view::npos) return c.fail_at(c.text.size(), GrammarCode::Char);
    out.assign(c.text.substr(c.pos + 1, close - c.pos - 1));
    c.pos = close + 1;
    return true;
}

bool quoted_text_with_escaped_quotes(Cursor& c, std::string& out) {
    if (c.peek() != '"' || c.at_end()) return c.fail(GrammarCode::Char);
    std::string text;
    for (std::size_t pos = c.pos + 1; pos < c.text.size(); ++pos) {
        const char ch = c.text[pos];
        // A backslash is special only right before a quote; elsewhere, as in C:\dir, it is kept.
        // The extra step skips the quote so that it does not close the text.
        if (ch == '\\' && pos + 1 < c.text.size() && c.text[pos + 1] == '"') {
            text += '"';
            ++pos;
        } else if (ch == '"') {
            out = std::move(text);
            c.pos = pos + 1;
            return true;
        } else {
            text += ch;
        }
    }
    return c.fail_at(c.text.size(), GrammarCode::Char);
}

bool unsigned_number(Cursor& c, std::uint64_t& out) {
    const std::size_t end = skip_digits(c.text, c.pos);
    if (end == c.pos) return c.fail(GrammarCode::Digit);
    const auto [ptr, ec] = std::from_chars(c.text.data() + c.pos, c.text.data() + end, out);
    // Digits beyond 18446744073709551615 overflow and fail like missing digits, with the cursor
    // still in front of them.
    if (ec != std::errc{}) return c.fail(GrammarCode::Digit);
    c.pos = end;
    return true;
}

bool message_id_number(Cursor& c, MessageId& out) {
    const std::size_t end = skip_digits(c.text, c.pos);
    if (end == c.pos) return c.fail(GrammarCode::Digit);
    // The upper limit here is that of the type of out.value; a larger id fails and does not wrap.
    const auto [ptr, ec] = std::from_chars(c.text.data() + c.pos, c.text.data() + end, out.value);
    if (ec != std::errc{}) return c.fail(GrammarCode::Digit);
    c.pos = end;
    return true;
}

bool signed_number(Cursor& c, std::int64_t& out) {
    const std::size_t start = c.pos;
    std::size_t digits = start;
    if (digits < c.text.size() && (c.text[digits] == '-' || c.text[digits] == '+')) ++digits;
    const std::size_t end = skip_digits(c.text, digits);
    if (end == digits) return c.fail_at(digits, GrammarCode::Digit);
    // from_chars accepts a minus sign but not a plus sign.
    const std::size_t from = c.text[start] == '+' ? digits : start;
    const auto [ptr, ec] = std::from_chars(c.text.data() + from, c.text.data() + end, out);
    if (ec != std::errc{}) return c.fail(GrammarCode::Digit);
    c.pos = end;
    return true;
}

bool real_number(Cursor& c, double& out) {
    const std::string_view text = c.text;
    const std::size_t start = c.pos;
    std::size_t p = start;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
    bool mantissa = false;
    if (p < text.size() && is_digit(text[p])) {
        p = skip_digits(text, p);
        // Digits after the point are optional here, so "5." is a number. The branch below needs
        // one, so ".5" passes and a lone "." does not.
        if (p < text.size() && text[p] == '.') p = skip_digits(text, p + 1);
        mantissa = true;
    } else if (p + 1 < text.size() && text[p] == '.' && is_digit(text[p + 1])) {
        p = skip_digits(text, p + 1);
        mantissa = true;
    }
    if (!mantissa) {
        if (equals_ignoring_case(text, start, "nan")) {
            out = std::numeric_limits<double>::quiet_NaN();
            c.pos = start + 3;
            return true;
        }
        if (equals_ignoring_case(text, start, "inf")) {
            out = std::numeric_limits<double>::infinity();
            c.pos = start + 3;
            return true;
        }
        return c.fail_at(start, GrammarCode::Float);
    }
    if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
        std::size_t e = p + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        const std::size_t end = skip_digits(text, e);
        // Digits followed by "e" can only be a broken number, so 12e; stops the grammar, unless
        // the cursor is skipping. The failure is placed at the start of the number.
        if (end == e) return c.fail_fatal(start, GrammarCode::Float);
        p = end;
    }
    out = convert_real(text.substr(start, p - start));
    c.pos = p;
    return true;
}

bool identifier_list(Cursor& c, std::vector<std::string>& out) {
    return separated_list(
        c,
        [&](Cursor& cur) {
            std::string name;
            if (!dbc_identifier(cur, name)) return false;
            out.push_back(std::move(name));
            return true;
        },
        [](Cursor& cur) { return gap(cur); });
}

bool receiver_list(Cursor& c, std::vector<std::string>& out) {
    // No blank is read after a comma: for "A, B" the list ends behind A, and the caller meets the
    // comma. Having no names at all is a success.
    return separated_list(
        c,
        [&](Cursor& cur) {
            std::string name;
            if (!dbc_identifier(cur, name)) return false;
            out.push_back(std::move(name));
            return true;
        },
        [](Cursor& cur) { return character(cur, ','); });
}

bool value_pair(Cursor& c, ValDescription& out) {
    const std::size_t start = c.pos;
    if (!real_number(c, out.a)) return false;
    // Keeps the spelling beside the value: 1.0 gives the number 1 and the text "1.0".
    out.number_text.assign(c.text.substr(start, c.pos - start));
    return gap(c) && quoted_text(c, out.b);
}

bool statement_semicolon(Cursor& c) {
    if (!c.lenient) return character(c, ';');
    optional_blanks(c);
    if (c.peek() == ';' && !c.at_end()) {
        ++c.pos;
        return true;
    }
    const std::string_view rest = c.rest();
    // The break stays unread because the calling rule still runs line_end on it.
    if (rest.empty() || rest.starts_with('\n') || rest.starts_with("\r\n")) return true;
    return c.fail(GrammarCode::Char);
}

namespace {

// One character that is either of two marks, each standing for a value.
template <typename T>
bool one_of_two_marks(Cursor& c, char first_mark, T first, char second_mark, T second, T& out) {
    if (c.at_end()) return c.fail(GrammarCode::Char);
    // The output is written only on a match. In "@0-" the 0 gives BigEndian and the minus sign
    // gives Signed.
    if (c.peek() == first_mark) {
        out = first;
    } else if (c.peek() == second_mark) {
        out = second;
    } else {
        return c.fail(GrammarCode::Char);
    }
    ++c.pos;
    return true;
}

}  // namespace

bool byte_order_mark(Cursor& c, ByteOrder& out) {
    return one_of_two_marks(c, '1', ByteOrder::LittleEndian, '0', ByteOrder::BigEndian, out);
}

bool value_type_mark(Cursor& c, ValueType& out) {
    return one_of_two_marks(c, '-', ValueType::Signed, '+', ValueType::Unsigned, out);
}

}  // namespace narvo::dbc_rules
