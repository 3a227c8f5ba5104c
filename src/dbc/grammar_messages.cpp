// Line rules of messages and the statements that refer to them: BO_ with its
// SG_ lines, BO_TX_BU_, SIG_TYPE_REF_, SIG_GROUP_, SIG_VALTYPE_, SG_MUL_VAL_.

#include "dbc/grammar_rules.hpp"

namespace narvo::dbc_rules {
namespace {

constexpr std::string_view kVectorXXX = "Vector__XXX";

// "Vector__XXX" or a node name.
bool transmitter(Cursor& c, Transmitter& out) {
    // Tested before the name rule, because the mark would itself pass as an identifier and be
    // stored as a node. An empty node_name is what tells it apart.
    if (c.rest().starts_with(kVectorXXX)) {
        c.pos += kVectorXXX.size();
        out.node_name.reset();
        return true;
    }
    std::string name;
    if (!dbc_identifier(c, name)) return false;
    out.node_name = std::move(name);
    return true;
}

// The multiplexer mark after a signal name, including the gap before the colon.
bool multiplexer_mark(Cursor& c, MultiplexerIndicator& out) {
    const std::size_t start = c.pos;
    std::uint64_t value = 0;
    // The gap after the number separates the forms. For " m3M :" it fails at the "M", and after
    // two resets of the position the third attempt gives MultiplexorAndMultiplexedSignal with
    // value 3.
    if (gap(c) && keyword(c, "m") && unsigned_number(c, value) && gap(c)) {
        out = {MultiplexerKind::MultiplexedSignal, value};
        return true;
    }
    if (c.fatal) return false;
    c.pos = start;
    if (gap(c) && keyword(c, "M") && gap(c)) {
        out = {MultiplexerKind::Multiplexor, 0};
        return true;
    }
    c.pos = start;
    if (gap(c) && keyword(c, "m") && unsigned_number(c, value) && keyword(c, "M") && gap(c)) {
        out = {MultiplexerKind::MultiplexorAndMultiplexedSignal, value};
        return true;
    }
    c.pos = start;
    // Comes last, since a gap also matches in front of "m" or "M". Any other word before the colon
    // is left unread and makes signal_line fail at its ':'.
    if (gap(c)) {
        out = {MultiplexerKind::Plain, 0};
        return true;
    }
    return false;
}

// The gap before a signal's receivers. Other tools end a signal line without
// receivers right after the unit.
bool receivers_gap(Cursor& c) {
    if (gap(c)) return true;
    const std::string_view rest = c.rest();
    // The line break is only looked at: receiver_list then finds no name and succeeds with an
    // empty list, and line_end reads the break.
    return c.lenient && (rest.starts_with('\n') || rest.starts_with("\r\n"));
}

}  // namespace

// SG_ Speed m1 : 8|16@1+ (0.1,0) [0|250] "km/h" A,B gives start bit 8, size 16, little endian,
// unsigned, factor 0.1 and offset 0. Fields are written while the chain runs, so after false the
// signal may be half filled; repeat_lines drops such an item.
bool signal_line(Cursor& c, Signal& s) {
    blank_run(c);
    return keyword(c, "SG_") && gap(c) && dbc_identifier(c, s.name) && multiplexer_mark(c, s.multiplexer_indicator) &&
           character(c, ':') && gap(c) && unsigned_number(c, s.start_bit) && character(c, '|') &&
           unsigned_number(c, s.signal_size) && character(c, '@') && byte_order_mark(c, s.byte_order) &&
           value_type_mark(c, s.value_type) && gap(c) && character(c, '(') && real_number(c, s.factor) &&
           character(c, ',') && real_number(c, s.offset) && character(c, ')') && gap(c) && character(c, '[') &&
           real_number(c, s.min) && character(c, '|') && real_number(c, s.max) && character(c, ']') && gap(c) &&
           quoted_text(c, s.unit) && receivers_gap(c) && receiver_list(c, s.receivers) && line_end(c);
}

// The header has no line_end of its own: the blank_run of the first signal_line skips the break. A
// line that is not a complete signal ends the block with true and stays unread, so a message
// without signals ends right behind its transmitter.
bool message_block(Cursor& c, Message& m) {
    blank_run(c);
    return keyword(c, "BO_") && gap(c) && message_id_number(c, m.message_id) && gap(c) &&
           dbc_identifier(c, m.message_name) && character(c, ':') && gap(c) && unsigned_number(c, m.message_size) &&
           gap(c) && transmitter(c, m.transmitter) && repeat_lines(c, m.signals, signal_line);
}

bool message_transmitter_line(Cursor& c, MessageTransmitter& out) {
    blank_run(c);
    if (!(keyword(c, "BO_TX_BU_") && gap(c) && message_id_number(c, out.message_id) && gap(c) && character(c, ':') &&
          gap(c))) {
        return false;
    }
    const bool listed = separated_list(
        c,
        [&](Cursor& cur) {
            Transmitter t;
            if (!transmitter(cur, t)) return false;
            out.transmitter.push_back(std::move(t));
            return true;
        },
        [](Cursor& cur) { return character(cur, ','); });
    // The list also succeeds when it is empty or stops early, so this semicolon rejects leftovers:
    // for "A,,B;" the list ends in front of the first comma and the line fails here.
    return listed && character(c, ';') && line_end(c);
}

bool signal_type_ref_line(Cursor& c, SignalTypeRef& out) {
    blank_run(c);
    return keyword(c, "SIG_TYPE_REF_") && gap(c) && message_id_number(c, out.message_id) && gap(c) &&
           dbc_identifier(c, out.signal_name) && gap(c) && character(c, ':') && gap(c) &&
           dbc_identifier(c, out.signal_type_name) && character(c, ';') && line_end(c);
}

bool signal_group_line(Cursor& c, SignalGroups& out) {
    blank_run(c);
    // The repetitions number is stored as read and not compared with the count of names.
    return keyword(c, "SIG_GROUP_") && gap(c) && message_id_number(c, out.message_id) && gap(c) &&
           dbc_identifier(c, out.signal_group_name) && gap(c) && unsigned_number(c, out.repetitions) && gap(c) &&
           character(c, ':') && gap(c) && identifier_list(c, out.signal_names) && character(c, ';') && line_end(c);
}

bool signal_value_type_line(Cursor& c, SignalExtendedValueTypeList& out) {
    blank_run(c);
    if (!(keyword(c, "SIG_VALTYPE_") && gap(c) && message_id_number(c, out.message_id) && gap(c) &&
          dbc_identifier(c, out.signal_name) && gap(c))) {
        return false;
    }
    if (c.peek() == ':' && !c.at_end()) ++c.pos;
    if (!gap(c)) return false;
    // One character decides the type, so "12" passes the switch and fails at the semicolon. At the
    // end of the text peek gives '\0', which takes the default.
    switch (c.peek()) {
        case '0': out.signal_extended_value_type = SignalExtendedValueType::SignedOrUnsignedInteger; break;
        case '1': out.signal_extended_value_type = SignalExtendedValueType::IEEEfloat32Bit; break;
        case '2': out.signal_extended_value_type = SignalExtendedValueType::IEEEdouble64bit; break;
        default: return c.fail(GrammarCode::Tag);
    }
    ++c.pos;
    return character(c, ';') && line_end(c);
}

bool extended_multiplex_line(Cursor& c, ExtendedMultiplex& out) {
    blank_run(c);
    if (!(keyword(c, "SG_MUL_VAL_") && gap(c) && message_id_number(c, out.message_id) && gap(c) &&
          dbc_identifier(c, out.signal_name) && gap(c) && dbc_identifier(c, out.multiplexor_signal_name) && gap(c))) {
        return false;
    }
    const bool listed = separated_list(
        c,
        [&](Cursor& cur) {
            ExtendedMultiplexMapping range;
            // Lets a blank follow the comma: "1-3, 5-5;" gives the mappings 1 to 3 and 5 to 5.
            optional_gap(cur);
            if (!(unsigned_number(cur, range.min_value) && character(cur, '-') &&
                  unsigned_number(cur, range.max_value))) {
                return false;
            }
            // Reached only with both bounds read, so half a range adds nothing. The order of the
            // bounds is not checked.
            out.mappings.push_back(range);
            return true;
        },
        [](Cursor& cur) { return character(cur, ','); });
    return listed && character(c, ';') && line_end(c);
}

}  // namespace narvo::dbc_rules
