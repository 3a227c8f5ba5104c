/*
 * Turns JSON text into a Value tree in one pass by recursive descent, marking the values it reads
 * with their start and end in the text. One cursor and one line counter are shared by the parsing
 * steps; a step that fails stores its message and position in a single error slot and returns
 * false, and its callers pass that straight up, so the first error ends the parse. A Parser serves
 * one run, since nothing resets its cursor. Objects either keep their members as written or are
 * sorted by key with the last of equal keys kept, depending on the entry point.
 */
#include "json/value.hpp"

#include "base/ascii_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace narvo::json {

namespace {

// Length (2 to 4) of the well-formed UTF-8 sequence that starts with a byte of
// 0x80 or more at pos, or 0 when it is ill-formed: a stray continuation byte,
// an overlong form, an encoded surrogate, a value above U+10FFFF, a cut sequence.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of values below
    // 0x80; they end in the refusal below, as do stray continuation bytes and 0xF5 and above.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;   // overlong
        if (b0 == 0xED) high = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;   // overlong
        if (b0 == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // Checked before the loop so that it never reads past the end; pos is inside the text, so the
    // subtraction cannot wrap.
    if (text.size() - pos < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        // Only the second byte has a narrowed range; later ones take the full 0x80 to 0xBF. So E0
        // 80 80 fails at its second byte, while E0 A0 80 passes.
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

// Deepest nesting of arrays and objects accepted. The outermost container has depth 1, so 127
// nested brackets parse and the 128th is refused, which bounds the recursion on the call stack.
constexpr int kMaxDepth = 127;

class Parser {
public:
    // Keeps only a view, so the text must outlive the parser; strings in the resulting values are
    // built as copies.
    Parser(std::string_view text, bool keep_repeated_keys) : text_(text), keep_repeated_(keep_repeated_keys) {}

    // Reads exactly one value with optional whitespace around it; anything else after the value is
    // an error, so "1 2" fails at the 2.
    Result<Value> parse_document() {
        skip_whitespace();
        Value value;
        if (!parse_value(value, 0)) return std::unexpected(error_);
        skip_whitespace();
        if (pos_ < text_.size()) return fail_peek("trailing characters");
        return value;
    }

    // Reads a number at the very start of the text, without skipping whitespace, and ignores what
    // follows it: "1.5abc" gives 1.5 and sets consumed to 3. On failure consumed is left
    // untouched.
    Result<Value> parse_leading_number(std::size_t& consumed) {
        Value value;
        if (pos_ >= text_.size()) return std::unexpected(Error{"EOF while parsing a value", position_after(0)});
        const char c = text_[pos_];
        if (c != '-' && (c < '0' || c > '9')) return fail_peek("invalid number");
        if (!parse_number(value)) return std::unexpected(error_);
        value.set_span(position_after(0), position_after(pos_));
        consumed = pos_;
        return value;
    }

private:
    // Position just after byte index `index`, which lies on the current line.
    Position position_after(std::size_t index) const {
        // The column is the count of bytes, not characters, between the start of the line and
        // index. It is therefore 0 before the first byte, and equals the 1-based column of the
        // last byte read.
        return Position{line_, static_cast<std::uint32_t>(index - line_start_)};
    }
    // Position that counts the next, still unread byte as read, so the error column names that
    // byte. At the end of the text there is no such byte and the clamp keeps the position at the
    // end.
    Position peek_position() const { return position_after(std::min(pos_ + 1, text_.size())); }

    bool fail_at(std::string message, Position position) {
        error_ = Error{std::move(message), position};
        return false;
    }
    // Same position as fail(), for functions that return a Result rather than a bool.
    std::unexpected<Error> fail_peek(std::string message) {
        error_ = Error{std::move(message), peek_position()};
        return std::unexpected(error_);
    }
    bool fail(std::string message) {
        error_ = Error{std::move(message), peek_position()};
        return false;
    }
    // The callers have the cursor at the end of the text, so the current line is also the last one
    // and the column is measured from its start.
    bool fail_eof(const char* message) {
        error_ = Error{message, position_after(text_.size())};
        return false;
    }

    void skip_whitespace() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '\n') {
                // The line start must be taken after stepping over the line break, so that the
                // first byte of the new line has column 0 before it.
                ++pos_;
                ++line_;
                line_start_ = pos_;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++pos_;
            } else {
                break;
            }
        }
    }

    // Dispatches on the first byte; the cursor must already be past any whitespace. The depth
    // given is that of the enclosing container, which is why only arrays and objects add one. On
    // failure out gets no result to rely on.
    bool parse_value(Value& out, int depth) {
        if (pos_ >= text_.size()) return fail_eof("EOF while parsing a value");
        const Position begin = position_after(pos_);
        const char c = text_[pos_];
        bool ok = false;
        switch (c) {
            case 'n': ok = parse_ident("null"); if (ok) out = Value(nullptr); break;
            case 't': ok = parse_ident("true"); if (ok) out = Value(true); break;
            case 'f': ok = parse_ident("false"); if (ok) out = Value(false); break;
            case '"': {
                std::string s;
                ok = parse_string(s);
                if (ok) out = Value(std::move(s));
                break;
            }
            case '[': ok = parse_array(out, depth + 1); break;
            case '{': ok = parse_object(out, depth + 1); break;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    ok = parse_number(out);
                } else {
                    return fail("expected value");
                }
        }
        // Set after the branches above, because each of them replaces out as a whole. In "[10]"
        // the inner number spans columns 1 to 3.
        if (ok) out.set_span(begin, position_after(pos_));
        return ok;
    }

    // Matches byte by byte and leaves the cursor on the first mismatch, so "nul]" is reported at
    // the bracket. It does not look beyond the word: "nullx" passes here and the caller then trips
    // over the x.
    bool parse_ident(std::string_view word) {
        for (char expected : word) {
            if (pos_ >= text_.size()) return fail_eof("EOF while parsing a value");
            if (text_[pos_] != expected) return fail("expected ident");
            ++pos_;
        }
        return true;
    }

    // Walks the JSON number grammar first and converts afterwards, so forms the conversion might
    // take but JSON forbids, such as "inf" or "1.", never reach it. The result is unsigned for a
    // plain integer, signed for a negative one, and a double for the rest.
    bool parse_number(Value& out) {
        const std::size_t start = pos_;
        const bool negative = text_[pos_] == '-';
        if (negative) ++pos_;
        if (pos_ >= text_.size()) return fail_eof("EOF while parsing a value");
        if (text_[pos_] == '0') {
            ++pos_;
            // A leading zero must stand alone in the integer part: "0.5" and "0" are fine, "01"
            // fails at the 1.
            if (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') return fail("invalid number");
        } else if (text_[pos_] >= '1' && text_[pos_] <= '9') {
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        } else {
            return fail("invalid number");
        }
        bool is_float = false;
        if (pos_ < text_.size() && text_[pos_] == '.') {
            is_float = true;
            ++pos_;
            if (pos_ >= text_.size()) return fail_eof("EOF while parsing a value");
            if (!(text_[pos_] >= '0' && text_[pos_] <= '9')) return fail("invalid number");
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            is_float = true;
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (pos_ >= text_.size()) return fail_eof("EOF while parsing a value");
            if (!(text_[pos_] >= '0' && text_[pos_] <= '9')) return fail("invalid number");
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        if (!is_float) {
            if (!negative) {
                std::uint64_t u = 0;
                // Integers up to 18446744073709551615 stay exact; a larger one fails here with a
                // range error and falls through to the double conversion.
                if (std::from_chars(first, last, u).ec == std::errc{}) {
                    out = Value(u);
                    return true;
                }
            } else {
                std::int64_t i = 0;
                // "-0" is passed on to the double branch, as an integer would lose its sign.
                // Values below the 64-bit signed minimum go the same way.
                if (std::from_chars(first, last, i).ec == std::errc{} && i != 0) {
                    out = Value(i);
                    return true;
                }
            }
        }
        double d = 0;
        const auto result = std::from_chars(first, last, d);
        // from_chars gives this one code for both directions and leaves d unset, so strtod is
        // asked which it was: it returns an infinity for overflow and a value near zero for
        // underflow. Thus 1e999 is refused and -1e-999 becomes -0.0.
        if (result.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; overflow is refused.
            const double probe = std::strtod(std::string(first, last).c_str(), nullptr);
            if (std::isinf(probe)) return fail_at("number out of range", position_after(pos_));
            d = negative ? -0.0 : 0.0;
        } else if (result.ec != std::errc{}) {
            return fail("invalid number");
        }
        out = Value(d);
        return true;
    }

    // Reads four hex digits after "\u"; pos_ is at the first digit.
    bool read_hex4(unsigned& code) {
        // Fewer than four bytes left counts as a cut string, whatever those bytes are; moving the
        // cursor to the end keeps it in step with the reported position.
        if (text_.size() - pos_ < 4) {
            pos_ = text_.size();
            return fail_eof("EOF while parsing a string");
        }
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_digit_value(text_[pos_++]);
            // The cursor has already passed the bad digit, so the position names that digit
            // without a further step.
            if (digit < 0) return fail_at("invalid escape", position_after(pos_));
            code = code * 16 + static_cast<unsigned>(digit);
        }
        return true;
    }

    // Encodes one code point in one to four bytes. parse_escape has ruled out lone surrogates and
    // cannot produce more than 0x10FFFF. For example 0xE9 takes the second branch and gives C3 A9.
    static void append_utf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    // Called with the cursor just after the backslash; appends the decoded bytes to out.
    bool parse_escape(std::string& out) {
        if (pos_ >= text_.size()) return fail_eof("EOF while parsing a string");
        const char c = text_[pos_++];
        switch (c) {
            case '"': out.push_back('"'); return true;
            case '\\': out.push_back('\\'); return true;
            case '/': out.push_back('/'); return true;
            case 'b': out.push_back('\b'); return true;
            case 'f': out.push_back('\f'); return true;
            case 'n': out.push_back('\n'); return true;
            case 'r': out.push_back('\r'); return true;
            case 't': out.push_back('\t'); return true;
            case 'u': break;
            // Steps back onto the unknown letter because fail() counts the next byte as read;
            // otherwise the column would be one too far.
            default: --pos_; return fail("invalid escape");
        }
        unsigned code = 0;
        if (!read_hex4(code)) return false;
        // A trailing surrogate is legal only as the second half of a pair, and that half is
        // consumed below, so one met here stands alone.
        if (code >= 0xDC00 && code <= 0xDFFF) return fail_at("lone trailing surrogate in hex escape", position_after(pos_));
        if (code >= 0xD800 && code <= 0xDBFF) {
            // A leading surrogate must be followed by "\u" and a trailing one;
            // the byte that breaks the pair counts as read.
            for (const char expected : {'\\', 'u'}) {
                if (pos_ >= text_.size()) return fail_eof("EOF while parsing a string");
                if (text_[pos_++] != expected) {
                    return fail_at("unexpected end of hex escape", position_after(pos_));
                }
            }
            unsigned low = 0;
            if (!read_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail_at("lone leading surrogate in hex escape", position_after(pos_));
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, code);
        return true;
    }

    // The cursor must be on the opening quote and ends after the closing one. Plain bytes are
    // gathered as a run and appended in one go; a quote, a backslash or a control character ends
    // the run. It reads object keys as well as string values.
    bool parse_string(std::string& out) {
        ++pos_;  // opening quote
        for (;;) {
            const std::size_t run_start = pos_;
            while (pos_ < text_.size()) {
                const unsigned char c = static_cast<unsigned char>(text_[pos_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                if (c < 0x80) {
                    ++pos_;
                    continue;
                }
                const std::size_t length = utf8_sequence_length(text_, pos_);
                if (length == 0) {
                    // The offending byte counts as read.
                    return fail_at("invalid unicode code point", position_after(pos_ + 1));
                }
                pos_ += length;
            }
            out.append(text_.data() + run_start, pos_ - run_start);
            if (pos_ >= text_.size()) return fail_eof("EOF while parsing a string");
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c == '\\') {
                ++pos_;
                if (!parse_escape(out)) return false;
                continue;
            }
            // The offending character counts as read, a line break included.
            ++pos_;
            // Keeping the line count in step makes a raw line break report as column 0 of the
            // following line.
            if (c == '\n') {
                ++line_;
                line_start_ = pos_;
            }
            return fail_at("control character (\\u0000-\\u001F) found while parsing a string", position_after(pos_));
        }
    }

    // The depth is this array's own. The check comes before the bracket is consumed, so the limit
    // error points at the bracket that went too deep.
    bool parse_array(Value& out, int depth) {
        if (depth > kMaxDepth) return fail("recursion limit exceeded");
        ++pos_;
        Value::Array elements;
        skip_whitespace();
        if (pos_ >= text_.size()) return fail_eof("EOF while parsing a list");
        if (text_[pos_] == ']') {
            ++pos_;
            out = Value(std::move(elements));
            return true;
        }
        for (;;) {
            Value element;
            if (!parse_value(element, depth)) return false;
            elements.push_back(std::move(element));
            skip_whitespace();
            if (pos_ >= text_.size()) return fail_eof("EOF while parsing a list");
            const char c = text_[pos_];
            if (c == ']') {
                ++pos_;
                break;
            }
            if (c != ',') return fail("expected `,` or `]`");
            ++pos_;
            skip_whitespace();
            // Looked for here because parse_value would otherwise report the bracket as "expected
            // value". If the text ends after the comma, the next parse_value reports that.
            if (pos_ < text_.size() && text_[pos_] == ']') return fail("trailing comma");
        }
        out = Value(std::move(elements));
        return true;
    }

    // Follows the same pattern as parse_array, with a key and a colon before each value.
    bool parse_object(Value& out, int depth) {
        if (depth > kMaxDepth) return fail("recursion limit exceeded");
        ++pos_;
        Value::Object members;
        skip_whitespace();
        if (pos_ >= text_.size()) return fail_eof("EOF while parsing an object");
        if (text_[pos_] == '}') {
            ++pos_;
            out = Value(std::move(members));
            return true;
        }
        for (;;) {
            if (pos_ >= text_.size()) return fail_eof("EOF while parsing a value");
            if (text_[pos_] != '"') return fail("key must be a string");
            Member member;
            // Key positions lie just after the opening quote and just after the closing quote; the
            // record reader uses them to place errors inside or after a key.
            member.key_begin = position_after(pos_ + 1);
            if (!parse_string(member.key)) return false;
            member.key_end = position_after(pos_);
            skip_whitespace();
            if (pos_ >= text_.size()) return fail_eof("EOF while parsing an object");
            if (text_[pos_] != ':') return fail("expected `:`");
            ++pos_;
            skip_whitespace();
            if (!parse_value(member.value, depth)) return false;
            members.push_back(std::move(member));
            skip_whitespace();
            if (pos_ >= text_.size()) return fail_eof("EOF while parsing an object");
            const char c = text_[pos_];
            if (c == '}') {
                ++pos_;
                break;
            }
            if (c != ',') return fail("expected `,` or `}`");
            ++pos_;
            skip_whitespace();
            if (pos_ < text_.size() && text_[pos_] == '}') return fail("trailing comma");
        }
        // Runs once per object as it closes, so nested objects are already reduced by the time
        // their parent is.
        if (!keep_repeated_) sort_unique_keys(members);
        out = Value(std::move(members));
        return true;
    }

    std::string_view text_;
    bool keep_repeated_;
    std::size_t pos_ = 0;
    std::uint32_t line_ = 1;
    // Byte index at which the current line begins; it must change together with line_, since
    // columns are measured from it.
    std::size_t line_start_ = 0;
    Error error_;
};

}  // namespace

// Sorts by key bytes and drops all but the last of equal keys. Both sorts must be stable, or "last
// in the text" would be lost: b=1, a=2, b=3 becomes b=1 and b=3 after a, and then a=2, b=3.
void sort_unique_keys(Value::Object& members) {
    const auto before = [](const Member& a, const Member& b) { return a.key < b.key; };
    if (members.size() <= 16) {
        // Few members, the common case: a stable insertion sort, without the merge sort's buffer.
        for (auto it = members.begin(); it != members.end(); ++it) {
            // A member not smaller than its predecessor stays put, so input already in order costs
            // one comparison per member and no moves.
            if (it == members.begin() || !before(*it, *std::prev(it))) continue;
            Member moving = std::move(*it);
            auto hole = it;
            do {
                *hole = std::move(*std::prev(hole));
                --hole;
            } while (hole != members.begin() && before(moving, *std::prev(hole)));
            *hole = std::move(moving);
        }
    } else {
        std::stable_sort(members.begin(), members.end(), before);
    }
    // Of a run of equal keys keep the last, which came last in the text.
    auto out = members.begin();
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (std::next(it) != members.end() && std::next(it)->key == it->key) continue;
        // out never runs ahead of it, so writing there cannot disturb members still to be
        // compared; the test avoids moving a member onto itself.
        if (out != it) *out = std::move(*it);
        ++out;
    }
    members.erase(out, members.end());
}

Result<Value> parse_number_prefix(std::string_view text, std::size_t& consumed) {
    // The flag has no effect here, as a number holds no keys.
    return Parser(text, true).parse_leading_number(consumed);
}

// Keeps repeated keys and their order, which read_text needs in order to refuse a key repeated
// inside a record.
Result<Value> parse(std::string_view text) { return Parser(text, true).parse_document(); }

// Gives the tree form in which each object has unique keys in sorted order and the last value
// wins.
Result<Value> parse_value_tree(std::string_view text) { return Parser(text, false).parse_document(); }

}  // namespace narvo::json
