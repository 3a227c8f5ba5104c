/*
 * Assembles one text that teaches an outside AI the script language and the identifiers it may
 * use. build_script_ai_guide starts with the fixed heading and adds the sections its inputs switch
 * on, in a fixed order: reference, system variables, DBC context, current script. For the DBC
 * part, append_groups picks the databases, merges buses that share a file, and writes their
 * messages and signals through the two line writers. Those writers enlarge the output once, fill
 * it through a raw pointer and cut off the rest, so their size reservations must cover the longest
 * line they can produce.
 */
#include "script/ai_guide.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <set>

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "base/utf8.hpp"

namespace narvo {

namespace {

// Goes into the guide word for word and comes first whatever sections are chosen.
constexpr const char* kHeading = R"(Narvo Script AI Guide

Create or modify one Narvo Script using the supplied Narvo context.
Return only the complete Script source. Do not add explanations, headings, or Markdown fences.

Core safety and validity rules:
- Use only syntax, functions, Bus numbers, message IDs/names, signal names, and system variables listed in this guide.
- Do not invent APIs or project identifiers.
- The result is only source code. Narvo will not execute it until the user pastes it, validates it with Chk, arms it, and starts measurement.
- CAN/CAN-FD payload bytes must be 0..255 and payload length must not exceed 64 bytes.
- Prefer Bus-qualified message/signal events when the same DBC is mapped to multiple buses.
)";

// Everything up to the closing delimiter is guide text, including the // remarks. Nothing derives
// it from the interpreter, so a change to the language's functions or limits has to be repeated
// here by hand.
constexpr const char* kReference = R"(
==================== SCRIPT API REFERENCE ====================

Runtime rules:
- Keep timer work bounded. Timer deadlines are worker-scheduled with drift correction, but Linux and USB hardware are soft real-time, not hard real-time.
- Timer periods must be at least 1ms. Do not use loops for timing or busy waiting.
- for ranges allow at most 256 iterations. Recursive function calls are unsupported.

Events:
on start { ... }
on stop { ... }
on error { ... }
on error bus 2 { ... }
on message 0x123 { ... }
on message bus 2 rx 0x123 { ... } // direction: rx or tx
on signal Msg.Signal { ... }
on signal bus 2 rx Msg.Signal { ... }
on timer 1ms { ... } // also: 100ms, 1s

Functions and control flow:
fn name(a, b) { ... }
fn average(a, b) { return (a + b) / 2; }
let value = average(1, 2);
if value > 1 { ... } else { ... }
for i in 0..frame_dlc() { ... }
return;
return value;
stop; // stop and disarm this script
abort("reason"); // fail, stop and disarm

Variables, operators, and math:
let x = 1;
x = x + 1;
Assignments: = += -= *= /= %= &= |= ^= <<= >>=
Arithmetic: + - * / %
Bitwise u32: & | ^ ~ << >>
Comparisons: == != > < >= <=
Logic: && || true false
Math: abs floor ceil round min max clamp
Wrapping casts: u8 u16 u32

System variables:
set_sysvar("name", value);
let v = get_sysvar("name");

Current-frame context:
frame_id() frame_bus() frame_dlc() frame_timestamp_us() elapsed_ms()
frame_is_rx() frame_is_tx() frame_is_error() frame_is_fd() frame_is_brs() frame_is_extended()
frame_byte(index) // index 0..63
Current-frame functions require a message, signal, or error event.

CRC and checksums:
checksum8(start, length)
xor_checksum(start, length)
crc8_sae_j1850(start, length)
crc8_autosar(start, length) // alias: crc8_h2f
crc16_ccitt_false(start, length)
crc8(start, length, polynomial, initial, xor_out, reflect_in, reflect_out)
crc16(start, length, polynomial, initial, xor_out, reflect_in, reflect_out)

Actions and checks:
log("text");
assert(condition, "message"); // records Pass/Fail; does not stop
mark_event("text");
send_message(0x123, [0x01, 0x02]);
send_message(1, 0x123, [0x01, 0x02]);
send_message("MessageName", [0x01, 0x02]);
send_message(1, "MessageName", [0x01, 0x02]);
let s = get_signal("MessageName", "SignalName");
set_signal("MessageName", "SignalName", value);
set_signal(1, "MessageName", "SignalName", value);
// comment

)";

// One DBC section of the guide with the buses it stands for. The database pointer is borrowed from
// the map, which must outlive the group.
struct Group {
    const DbcDatabase* database = nullptr;
    std::vector<std::uint32_t> buses;
};

std::string display_name(const DbcDatabase& database) {
    if (database.path.empty()) return "In-memory DBC";
    const std::string name = database.path.filename().string();
    // Covers a path that ends without a file name and a name that is not UTF-8, which would make
    // the guide's text invalid. Just the file name is shown, never its folder.
    if (name.empty() || !is_valid_utf8(name)) return "In-memory DBC";
    return name;
}

// Works in two passes: first the databases are chosen and grouped, then each group is printed.
// in.dbcs must not be null; build_script_ai_guide checks that before calling.
void append_groups(std::string& out, const ScriptGuideInputs& in) {
    const DbcDatabaseMap& dbcs = *in.dbcs;
    const auto context = collect_context_signal_ids(in.context_signals, dbcs);
    std::vector<Group> groups;
    for (const auto& [bus, database] : dbcs) {
        if (!database) continue;
        bool taken = false;
        switch (in.dbc_context) {
        case ScriptDbcContext::GraphSignals:
            // A bus is taken as soon as one graph signal belongs to it; its other messages and
            // signals are filtered out while printing.
            taken = std::any_of(context.begin(), context.end(), [&](const SignalEntry& e) { return e.bus == bus; });
            break;
        case ScriptDbcContext::SpecificBus: taken = in.chosen_bus && static_cast<std::uint32_t>(*in.chosen_bus) == bus; break;
        case ScriptDbcContext::AllLoadedBuses: taken = true; break;
        case ScriptDbcContext::None: break;
        }
        if (!taken) continue;
        // One file mapped to buses 1 and 2 gives a single section with "mapped buses: 1, 2". Graph
        // signals are excluded from merging because each bus may have a different selection.
        // Databases without a path stay separate, as nothing shows that they are the same.
        if (in.dbc_context != ScriptDbcContext::GraphSignals && !database->path.empty()) {
            const auto same = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
                // Compares the path text exactly, so two spellings of one file give two sections.
                return !g.database->path.empty() && g.database->path.native() == database->path.native();
            });
            if (same != groups.end()) {
                same->buses.push_back(bus);
                continue;
            }
        }
        groups.push_back(Group{database.get(), {bus}});
    }
    for (const Group& group : groups) {
        std::string buses;
        for (const auto bus : group.buses) buses += (buses.empty() ? "" : ", ") + std::to_string(bus);
        out += fmt::format("\nDBC: {}; mapped buses: {}\n", display_name(*group.database), buses);
        std::vector<const Message*> messages;
        // Pointers are sorted instead of the messages, which leaves the shared database untouched
        // and avoids copying them.
        for (const Message& message : group.database->dbc.messages) messages.push_back(&message);
        std::stable_sort(messages.begin(), messages.end(), [](const Message* a, const Message* b) {
            // The mask keeps bits outside the identifier from affecting the order. Messages with
            // equal identifiers stay in DBC order because the sort is stable.
            return (a->message_id.value & kFrameIdMask) < (b->message_id.value & kFrameIdMask);
        });
        for (const Message* message : messages) {
            const std::uint32_t id = message->message_id.value & kFrameIdMask;
            std::set<std::string> names;
            if (in.dbc_context == ScriptDbcContext::GraphSignals) {
                for (const SignalEntry& entry : context) {
                    if (std::find(group.buses.begin(), group.buses.end(), entry.bus) != group.buses.end() &&
                        entry.message_id == id) {
                        names.insert(entry.signal_name);
                    }
                }
                // In this mode a message without a chosen signal gets no line at all, not even its
                // heading.
                if (names.empty()) continue;
            }
            append_guide_message_line(out, id, *message);
            for (const Signal& signal : message->signals) {
                if (in.dbc_context == ScriptDbcContext::GraphSignals && !names.contains(signal.name)) continue;
                append_guide_signal_line(out, signal);
            }
        }
    }
}

// The longest plain decimal of a double: a sign, 309 digits, a point and 17 decimals.
constexpr std::size_t kPlainDecimalMost = 352;

// Adds no terminator and checks no room; the caller must have reserved it. The returned end is
// where the next piece goes.
char* put(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

// Writes the plain decimal of `value` at `at`, which has room for kPlainDecimalMost characters; returns its end.
char* put_plain_decimal(char* at, double value) {
    // Whole values below 1e21 are written without a fraction, so 100.0 gives "100". Larger ones
    // take the exponent branch below.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e21)
        return std::to_chars(at, at + kPlainDecimalMost, value, std::chars_format::fixed, 0).ptr;
    // The shortest digits in fixed notation are what "{}" prints whenever it
    // prints no exponent; the rest take the slow road below.
    if (std::isfinite(value)) {
        // Without a format, to_chars picks the shorter notation: 0.25 stays "0.25", but 0.0001
        // becomes "1e-04". The search for 'e' rejects the latter, and fmt then prints it as
        // 0.0001.
        const auto written = std::to_chars(at, at + kPlainDecimalMost, value);
        if (written.ec == std::errc() && std::find(at, written.ptr, 'e') == written.ptr) return written.ptr;
    }
    // Also the way for infinities and NaN, which keep the text fmt gives them.
    std::string text = fmt::format("{}", value);
    if (std::isfinite(value) && text.find('e') != std::string::npos) {
        // Expand the exponent form into plain digits.
        text = fmt::format("{:.17f}", value);
        while (!text.empty() && text.back() == '0') text.pop_back();
        // The zero stripping stops at the point, so digits before it survive. 0.00001 ends as
        // "0.00001", while 1e-20 has nothing left within 17 decimals and ends as "0".
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return put(at, text);
}

}  // namespace

std::string plain_decimal(double value) {
    std::string text;
    append_plain_decimal(text, value);
    return text;
}

void append_plain_decimal(std::string& out, double value) {
    // put_plain_decimal needs its full room whatever the value, so the digits are built on the
    // stack and just the used part is appended.
    std::array<char, kPlainDecimalMost> digits{};
    out.append(digits.data(), put_plain_decimal(digits.data(), value));
}

void append_guide_message_line(std::string& out, std::uint32_t id, const Message& message) {
    const std::size_t start = out.size();
    // Apart from the name the line needs at most 41 characters: 13 of fixed text, 8 hexadecimal
    // digits and 20 for the size. Longer fixed text must stay within the 64 reserved.
    out.resize(start + message.message_name.size() + 64);
    // The pointer is taken after the resize, which may have moved the string's storage.
    char* at = put(out.data() + start, "- 0x");
    char* const hex_end = std::to_chars(at, at + 8, id, 16).ptr;
    // to_chars writes lower-case digits; this raises them in place, so 0x1ab reads 1AB. No leading
    // zeros are added.
    std::transform(at, hex_end, at, [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c; });
    at = put(hex_end, " ");
    at = put(at, message.message_name);
    at = put(at, " (DLC ");
    at = std::to_chars(at, at + 20, message.message_size).ptr;
    at = put(at, ")\n");
    // Drops the unused reserve; without this the line would be followed by zero bytes.
    out.resize(static_cast<std::size_t>(at - out.data()));
}

void append_guide_signal_line(std::string& out, const Signal& signal) {
    const std::string_view unit = is_blank(signal.unit) ? std::string_view("-") : std::string_view(signal.unit);
    const std::size_t start = out.size();
    // The labels and the two integers take at most 138 characters, below the 160 reserved. Name,
    // unit and the two decimals are counted separately, so a new field needs its own share here.
    out.resize(start + signal.name.size() + unit.size() + 2 * kPlainDecimalMost + 160);
    char* at = put(out.data() + start, "  - ");
    at = put(at, signal.name);
    at = put(at, ": start_bit=");
    at = std::to_chars(at, at + 20, signal.start_bit).ptr;
    at = put(at, ", bit_len=");
    at = std::to_chars(at, at + 20, signal.signal_size).ptr;
    at = put(at, signal.byte_order == ByteOrder::LittleEndian ? ", byte_order=LittleEndian" : ", byte_order=BigEndian");
    at = put(at, signal.value_type == ValueType::Signed ? ", value_type=Signed, factor=" : ", value_type=Unsigned, factor=");
    at = put_plain_decimal(at, signal.factor);
    at = put(at, ", offset=");
    at = put_plain_decimal(at, signal.offset);
    at = put(at, ", unit=");
    at = put(at, unit);
    at = put(at, "\n");
    out.resize(static_cast<std::size_t>(at - out.data()));
}

std::vector<SignalEntry> collect_context_signal_ids(const std::vector<SignalEntry>& signals, const DbcDatabaseMap& dbcs) {
    auto kept = retain_ids_in_bus_dbc(signals, dbcs);
    // Equal entries must be neighbours, because std::unique compares each entry just with the one
    // before it.
    std::sort(kept.begin(), kept.end(), [](const SignalEntry& a, const SignalEntry& b) {
        const auto key = [](const SignalEntry& e) {
            // The name is compared through a view to avoid copying a string per comparison. The
            // bus is ordered as a signed number.
            return std::make_tuple(static_cast<std::int32_t>(e.bus), e.message_id, std::string_view(e.signal_name));
        };
        return key(a) < key(b);
    });
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
}

std::string build_script_ai_guide(const ScriptGuideInputs& in) {
    // The inputs are const, so sync_sections runs on a copy, before the name and source are read
    // from it.
    ScriptItem script = in.script;
    script.sync_sections();
    std::string out = kHeading;
    if (in.include_api) out += kReference;
    if (in.include_system_variables) {
        out += "\n==================== AVAILABLE SYSTEM VARIABLES ====================\n";
        if (in.system_variables.empty()) {
            out += "\nNone\n";
        } else {
            std::vector<SystemVariable> sorted = in.system_variables;
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const SystemVariable& a, const SystemVariable& b) { return a.name < b.name; });
            for (const auto& variable : sorted) {
                out += fmt::format("- {} (initial={})\n", variable.name, plain_decimal(variable.initial_value));
            }
        }
    }
    if (in.dbc_context != ScriptDbcContext::None) {
        out += "\n==================== AVAILABLE DBC CONTEXT ====================\n";
        // The heading is already written, so a null or empty map still yields a section that says
        // so rather than leaving the AI to guess names.
        if (!in.dbcs || in.dbcs->empty()) {
            out += "\nNo DBC is currently loaded.\n";
        } else {
            append_groups(out, in);
        }
    }
    if (in.include_script) {
        out += "\n==================== CURRENT SCRIPT ====================\n\n";
        out += fmt::format("Script name: {}\nCurrent source:\n", script.name);
        // Views script.source, so the local copy has to live until the text is appended. A source
        // of nothing but whitespace becomes the placeholder comment.
        const std::string_view source = trim_unicode(script.source);
        out += source.empty() ? std::string("// Empty script") : std::string(source);
        out += "\n";
    }
    return out;
}

}  // namespace narvo
