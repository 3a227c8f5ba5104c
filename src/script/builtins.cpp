/*
 * Evaluates the functions built into the script language and answers which names are taken by them
 * or by statements. A name becomes an index through script_builtin_index, and call_script_builtin
 * takes that index with the call site and dispatches on it. Arguments arrive as unevaluated
 * expressions and are evaluated one by one as a function asks for them. Numeric results are
 * doubles, and a failure travels back as a ScriptBlockOutcome until it is stored as the run's
 * ending. Frame data, signals and system variables are read through the run held in the execution
 * context.
 */
#include "script/builtins.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/quoted_name.hpp"
#include "script/run.hpp"
#include "script/step_costs.hpp"
#include "script/text.hpp"
#include "script/work_meter.hpp"

namespace narvo {

namespace {

// A name's position is its built-in index, so adding or moving one needs the same change in
// Builtin. The first eleven positions also index kFrameAccessorFields.
constexpr std::array<std::string_view, 32> kBuiltins = {
    "frame_id",       "frame_bus",    "frame_dlc",      "frame_timestamp_us", "frame_is_rx",  "frame_is_tx",
    "frame_is_error", "frame_is_fd",  "frame_is_brs",   "frame_is_extended",  "elapsed_ms",   "frame_byte",
    "checksum8",      "xor_checksum", "crc8_sae_j1850", "crc8_autosar",       "crc8_h2f",     "crc16_ccitt_false",
    "crc8",           "crc16",        "abs",            "floor",              "ceil",         "round",
    "min",            "max",          "clamp",          "u8",                 "u16",          "u32",
    "get_sysvar",     "get_signal",
};

constexpr std::array<std::string_view, 12> kStatementWords = {
    "if", "on", "fn", "log", "stop", "abort", "assert", "return", "mark_event", "set_signal", "set_sysvar", "send_message",
};

// The built-ins by their place in kBuiltins.
enum Builtin : int {
    kFrameId, kFrameBus, kFrameDlc, kFrameTimestampUs, kFrameIsRx, kFrameIsTx, kFrameIsError, kFrameIsFd,
    kFrameIsBrs, kFrameIsExtended, kElapsedMs, kFrameByte, kChecksum8, kXorChecksum, kCrc8SaeJ1850, kCrc8Autosar,
    kCrc8H2f, kCrc16CcittFalse, kCrc8, kCrc16, kAbs, kFloor, kCeil, kRound, kMin, kMax, kClamp, kU8, kU16, kU32,
    kGetSysvar, kGetSignal,
};

// The frame fields read by the built-ins kFrameId..kElapsedMs, in their order.
constexpr std::array<std::string_view, 11> kFrameAccessorFields = {
    "id", "bus", "dlc", "timestamp_us", "is_rx", "is_tx", "is_error", "is_fd", "is_brs", "is_extended", "elapsed_ms",
};

ScriptValue<double> fail(std::string message) { return std::unexpected(ScriptBlockOutcome::error(std::move(message))); }

// The payload byte `index`, as read_frame_context_value reads "byte_{index}".
std::expected<double, std::string> frame_context_byte(const ScriptContextVariables& context, std::uint32_t index) {
    // A missing frame and an index at or past the DLC end in the same error.
    if (context.frame && index < context.frame->dlc) return context.frame->bytes[index];
    return std::unexpected(fmt::format("frame context 'byte_{}' is unavailable for this event", index));
}

using Args = std::span<const ScriptExpressionSite>;

// One call while it is evaluated. `args` holds expressions, not values: each number(i) runs the
// evaluator again, so a function should read an argument once and keep the result.
struct Call {
    std::string_view name;
    int builtin;
    Args args;
    ScriptExecContext& ctx;
    ScriptArgumentEvaluator evaluate;

    ScriptValue<double> number(std::size_t i) const { return evaluate(args[i], ctx); }

    std::expected<std::uint32_t, ScriptBlockOutcome> unsigned_arg(std::size_t i) const {
        auto value = number(i);
        if (!value) return std::unexpected(std::move(value.error()));
        const double v = *value;
        // Whole values in range convert directly, the bounds keeping the cast defined. The rest,
        // NaN included since it fails each comparison, goes to script_operand_u32, which gets the
        // function's name for its error.
        if (v >= 0.0 && v <= 4294967295.0 && v == std::trunc(v)) return static_cast<std::uint32_t>(v);
        auto operand = script_operand_u32(v, name);
        if (!operand) return std::unexpected(ScriptBlockOutcome::error(std::move(operand.error())));
        return *operand;
    }

    std::expected<bool, ScriptBlockOutcome> boolean_arg(std::size_t i) const {
        // The two words are matched on the argument's text before any evaluation, so they are not
        // looked up as variables. Other text is evaluated and must give 0 or 1; a 2 is an error,
        // not true.
        const std::string_view text = trim_script_text(args[i].text);
        if (text == "true") return true;
        if (text == "false") return false;
        auto value = unsigned_arg(i);
        if (!value) return std::unexpected(std::move(value.error()));
        if (*value > 1) {
            return std::unexpected(
                ScriptBlockOutcome::error(fmt::format("{}, boolean arguments must be true/false or 0/1", name)));
        }
        return *value == 1;
    }

    ScriptValue<double> frame_value(std::string_view field) const {
        auto value = read_frame_context_value(ctx.run.context, field);
        if (!value) return fail(std::move(value.error()));
        return *value;
    }

    // The bytes of the frame range given by the first two arguments, into `out`.
    std::expected<std::span<const std::uint8_t>, ScriptBlockOutcome> range_bytes(std::array<std::uint8_t, 64>& out) const {
        // Both arguments are evaluated before the frame is looked at, so an error in an argument
        // is reported ahead of a missing frame.
        auto start = unsigned_arg(0);
        if (!start) return std::unexpected(std::move(start.error()));
        auto length = unsigned_arg(1);
        if (!length) return std::unexpected(std::move(length.error()));
        auto dlc = read_frame_context_value(ctx.run.context, "dlc");
        if (!dlc) return std::unexpected(ScriptBlockOutcome::error(std::move(dlc.error())));
        // Added in 64 bits because two 32-bit values can wrap: start 4294967295 with length 2
        // gives 4294967297 and is refused below, while a 32-bit sum would be 1 and pass the DLC
        // test.
        const std::uint64_t end = std::uint64_t{*start} + *length;
        if (end > 0xFFFFFFFFULL) return std::unexpected(ScriptBlockOutcome::error(fmt::format("{} frame range overflow", name)));
        // `end` is exclusive and may equal the DLC: with DLC 8, start 2 and length 6 pass. Start 8
        // with length 0 passes too and gives an empty range, but start 9 with length 0 fails.
        if (static_cast<double>(end) > *dlc) {
            return std::unexpected(ScriptBlockOutcome::error(fmt::format("{} range {}..{} exceeds frame DLC {}", name,
                                                                         *start, end, format_script_number(*dlc))));
        }
        // A frame holds at most 64 bytes, so a range within its DLC fits.
        std::size_t count = 0;
        for (std::uint64_t i = *start; i < end; ++i) {
            auto byte = frame_context_byte(ctx.run.context, static_cast<std::uint32_t>(i));
            if (!byte) return std::unexpected(ScriptBlockOutcome::error(std::move(byte.error())));
            out[count++] = static_cast<std::uint8_t>(std::clamp(*byte, 0.0, 255.0));
        }
        script_work_meter.scanned += count;
        // Charged by the number of bytes before the caller computes over them; if that spends the
        // budget, the caller gets the budget error instead of a range.
        if (!take_script_character_steps(ctx.run, count * kScriptStepsPerCheckedByte)) {
            return std::unexpected(script_budget_error(ctx.run));
        }
        // The span points into the caller's array, which must outlive it; bytes past `count` are
        // left unset.
        return std::span<const std::uint8_t>(out.data(), count);
    }
};

// Mirrors the bit order by moving bit i to bit 7 - i: 0x01 becomes 0x80 and 0x1D becomes 0xB8.
std::uint8_t reflect8(std::uint8_t value) {
    std::uint8_t out = 0;
    for (int i = 0; i < 8; ++i) {
        if (value & (1u << i)) out = static_cast<std::uint8_t>(out | (1u << (7 - i)));
    }
    return out;
}

// The same mirroring over 16 bits: 0x1021 becomes 0x8408.
std::uint16_t reflect16(std::uint16_t value) {
    std::uint16_t out = 0;
    for (int i = 0; i < 16; ++i) {
        if (value & (1u << i)) out = static_cast<std::uint16_t>(out | (1u << (15 - i)));
    }
    return out;
}

// The CRC with parameters chosen by the script, 16 bits if `wide`, else 8. All seven arguments are
// evaluated in written order before the widths are checked, so a failing later argument is
// reported ahead of a polynomial that is too large.
ScriptValue<double> crc_call(const Call& call, bool wide) {
    if (call.args.size() != 7) {
        return fail(fmt::format("{} expects start, length, polynomial, initial, xor_out, reflect_in and reflect_out", call.name));
    }
    std::array<std::uint8_t, 64> buffer;
    auto bytes = call.range_bytes(buffer);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    std::array<std::uint32_t, 3> parameters{};
    for (std::size_t i = 0; i < 3; ++i) {
        // Arguments 2, 3 and 4 become polynomial, initial and xor_out, in that order.
        auto value = call.unsigned_arg(2 + i);
        if (!value) return std::unexpected(std::move(value.error()));
        parameters[i] = *value;
    }
    auto reflect_in = call.boolean_arg(5);
    if (!reflect_in) return std::unexpected(std::move(reflect_in.error()));
    auto reflect_out = call.boolean_arg(6);
    if (!reflect_out) return std::unexpected(std::move(reflect_out.error()));
    const std::uint32_t limit = wide ? 0xFFFF : 0xFF;
    // Guards the narrowing casts below: without it a crc8 polynomial of 0x11D would silently be
    // used as 0x1D.
    if (std::any_of(parameters.begin(), parameters.end(), [&](std::uint32_t p) { return p > limit; })) {
        return fail(fmt::format("{} polynomial, initial and xor_out must fit in {} bits", call.name, wide ? 16 : 8));
    }
    if (wide) {
        return compute_script_crc16(*bytes, static_cast<std::uint16_t>(parameters[0]), static_cast<std::uint16_t>(parameters[1]),
                                    static_cast<std::uint16_t>(parameters[2]), *reflect_in, *reflect_out);
    }
    return compute_script_crc8(*bytes, static_cast<std::uint8_t>(parameters[0]), static_cast<std::uint8_t>(parameters[1]),
                               static_cast<std::uint8_t>(parameters[2]), *reflect_in, *reflect_out);
}

ScriptValue<double> range_call(const Call& call) {
    if (call.args.size() != 2) return fail(fmt::format("{} expects start and length", call.name));
    std::array<std::uint8_t, 64> buffer;
    auto bytes = call.range_bytes(buffer);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const auto b = *bytes;
    switch (call.builtin) {
    case kChecksum8: {
        // At most 64 bytes of 255 add up to 16320, so the sum cannot overflow and one modulo at
        // the end is enough: 200 + 100 = 300 gives 44.
        unsigned sum = 0;
        for (const auto byte : b) sum += byte;
        return static_cast<double>(sum % 256);
    }
    case kXorChecksum: {
        std::uint8_t x = 0;
        for (const auto byte : b) x ^= byte;
        return static_cast<double>(x);
    }
    // The constants are polynomial, initial and xor_out. An empty range is valid: the 8-bit
    // presets then give 0xFF ^ 0xFF = 0, and the 16-bit one gives its initial 0xFFFF.
    case kCrc8SaeJ1850: return compute_script_crc8(b, 0x1D, 0xFF, 0xFF, false, false);
    case kCrc8Autosar:
    case kCrc8H2f: return compute_script_crc8(b, 0x2F, 0xFF, 0xFF, false, false);
    // Stands for kCrc16CcittFalse, the one remaining built-in that builtin_call sends here.
    // Another one routed here without its own case would get this CRC.
    default: return compute_script_crc16(b, 0x1021, 0xFFFF, 0x0000, false, false);
    }
}

// Reduces a whole number to 0..modulus - 1, wrapping negative values around as unsigned integers
// do. The modulus must itself be whole and positive, since the fast path casts it to an integer.
ScriptValue<double> wrap_call(const Call& call, double modulus) {
    if (call.args.size() != 1) return fail(fmt::format("{} expects 1 argument", call.name));
    auto value = call.number(0);
    if (!value) return value;
    const double v = *value;
    if (v >= 0.0 && v <= 9007199254740992.0 && v == std::floor(v)) {  // the same value, without fmod
        return static_cast<double>(static_cast<std::uint64_t>(v) % static_cast<std::uint64_t>(modulus));
    }
    // The finiteness test is needed because NaN makes both following comparisons false and would
    // slip through. A value closer to a whole number than kWholeTolerance is accepted and rounded.
    if (!std::isfinite(v) || std::fabs(v) > 9007199254740992.0 || std::fabs(v - std::round(v)) >= kWholeTolerance) {
        return fail(fmt::format("{} expects an integer within the exact f64 range, got {}", call.name, format_script_number(v)));
    }
    // fmod keeps the sign of its first operand, hence the added modulus and second fmod: for 256,
    // -1 stays -1, becomes 255 and remains 255, while -256 reaches 256 and is brought back to 0.
    return std::fmod(std::fmod(std::round(v), modulus) + modulus, modulus);
}

// Each case checks its own argument count before evaluating anything, and the first argument that
// fails ends the call with its error.
ScriptValue<double> builtin_call(const Call& call) {
    const std::string_view n = call.name;
    switch (call.builtin) {
    case kFrameId:
    case kFrameBus:
    case kFrameDlc:
    case kFrameTimestampUs:
    case kFrameIsRx:
    case kFrameIsTx:
    case kFrameIsError:
    case kFrameIsFd:
    case kFrameIsBrs:
    case kFrameIsExtended:
    case kElapsedMs:
        if (!call.args.empty()) return fail(fmt::format("{} expects no arguments", n));
        return call.frame_value(kFrameAccessorFields[static_cast<std::size_t>(call.builtin)]);
    case kFrameByte: {
        if (call.args.size() != 1) return fail("frame_byte expects 1 argument");
        auto index = call.unsigned_arg(0);
        if (!index) return std::unexpected(std::move(index.error()));
        // An index above 63 fails as an argument even without a frame; a lower one can still be
        // unavailable. With DLC 8, index 64 fails here and index 8 in frame_context_byte.
        if (*index > 63) return fail(fmt::format("frame_byte index must be between 0 and 63, got {}", *index));
        auto value = frame_context_byte(call.ctx.run.context, *index);
        if (!value) return fail(std::move(value.error()));
        return *value;
    }
    case kCrc8:
    case kCrc16: return crc_call(call, call.builtin == kCrc16);
    case kChecksum8:
    case kXorChecksum:
    case kCrc8SaeJ1850:
    case kCrc8Autosar:
    case kCrc8H2f:
    case kCrc16CcittFalse: return range_call(call);
    case kAbs:
    case kFloor:
    case kCeil:
    case kRound: {
        if (call.args.size() != 1) return fail(fmt::format("{} expects 1 argument", n));
        auto value = call.number(0);
        if (!value) return value;
        if (call.builtin == kAbs) return std::fabs(*value);
        if (call.builtin == kFloor) return std::floor(*value);
        if (call.builtin == kCeil) return std::ceil(*value);
        // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
        return std::round(*value);
    }
    case kMin:
    case kMax: {
        if (call.args.size() != 2) return fail(fmt::format("{} expects 2 arguments", n));
        auto a = call.number(0);
        if (!a) return a;
        auto b = call.number(1);
        if (!b) return b;
        // If just one operand is NaN, fmin and fmax return the other one.
        return call.builtin == kMin ? std::fmin(*a, *b) : std::fmax(*a, *b);
    }
    case kClamp: {
        if (call.args.size() != 3) return fail("clamp expects value, minimum and maximum");
        auto value = call.number(0);
        if (!value) return value;
        auto low = call.number(1);
        if (!low) return low;
        auto high = call.number(2);
        if (!high) return high;
        // NaN bounds need their own test, as the order test below is false for them. That order
        // test matters because std::clamp is undefined when the minimum exceeds the maximum; equal
        // bounds are fine.
        if (std::isnan(*low) || std::isnan(*high)) return fail("clamp bounds must be numbers");
        if (*low > *high) return fail("clamp minimum cannot exceed maximum");
        if (std::isnan(*value)) return *value;
        return std::clamp(*value, *low, *high);
    }
    case kU8: return wrap_call(call, 256.0);
    case kU16: return wrap_call(call, 65536.0);
    case kU32: return wrap_call(call, 4294967296.0);
    case kGetSysvar: {
        // The name is taken from the argument's text and must be a quoted literal, so a script
        // cannot compute it.
        if (call.args.size() != 1 || !is_quoted_script_text(call.args[0].text)) {
            return fail("get_sysvar expects a quoted system variable name");
        }
        const std::string_view name = strip_script_quotes(trim_script_text(call.args[0].text));
        script_work_meter.compared += name.size();
        auto store = call.ctx.run.workspace.cells->store.lock();
        if (store.broken()) return fail("system variable storage is unavailable");
        const auto found = store->find(name);
        if (found == store->end()) return fail(fmt::format("unknown system variable '{}'", quoted_name(name)));
        // The value is copied into the result while `store` is still held, as it is released only
        // on leaving this scope.
        return found->second;
    }
    // kGetSignal has no case of its own: each index not handled above goes on to the code below,
    // so a new built-in without a case would behave as get_signal.
    default: break;
    }
    // get_signal
    if (call.args.size() != 1 && call.args.size() != 2) return fail("get_signal expects 1 or 2 arguments");
    const std::string_view first = strip_script_quotes(trim_script_text(call.args[0].text));
    // Two arguments are joined with a dot, so "Engine" and "Speed" look up Engine.Speed, just as
    // the single argument "Engine.Speed" does. Neither is evaluated as an expression.
    const std::string name = call.args.size() == 1
                                 ? std::string(first)
                                 : fmt::format("{}.{}", first, strip_script_quotes(trim_script_text(call.args[1].text)));
    script_work_meter.copied += name.size();
    script_work_meter.compared += name.size();
    if (auto value = call.ctx.run.context.find(name)) return *value;
    return fail(fmt::format("signal '{}' is not available", name));
}

}  // namespace

// ASCII only and independent of the locale. The dot counts as a name character, which lets a
// dotted signal name be one word.
bool is_script_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

std::span<const std::string_view> script_builtin_names() { return kBuiltins; }
std::span<const std::string_view> script_statement_words() { return kStatementWords; }

bool is_builtin_script_function(std::string_view name) { return script_builtin_index(name) >= 0; }

// Gives the position in kBuiltins, or -1 for a name that is not there. The match is exact,
// including case.
int script_builtin_index(std::string_view name) {
    const auto found = std::find(kBuiltins.begin(), kBuiltins.end(), name);
    return found == kBuiltins.end() ? -1 : static_cast<int>(found - kBuiltins.begin());
}

bool is_reserved_script_name(std::string_view name) {
    return is_builtin_script_function(name) ||
           std::find(kStatementWords.begin(), kStatementWords.end(), name) != kStatementWords.end();
}

// Works from the highest bit down, whatever the flags: reflect_in mirrors each byte on entry and
// reflect_out mirrors the final register, so the polynomial is given unmirrored. With polynomial
// 0x1D, initial 0 and no xor_out, the byte 0x01 shifts seven times to 0x80, and the eighth step
// yields 0x1D.
std::uint8_t compute_script_crc8(std::span<const std::uint8_t> bytes, std::uint8_t polynomial, std::uint8_t initial,
                                 std::uint8_t xor_out, bool reflect_in, bool reflect_out) {
    std::uint8_t crc = initial;
    for (std::uint8_t byte : bytes) {
        crc ^= reflect_in ? reflect8(byte) : byte;
        for (int bit = 0; bit < 8; ++bit) {
            // The shift is done in int, and the cast drops the bit pushed out at the top.
            crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ polynomial : crc << 1);
        }
    }
    if (reflect_out) crc = reflect8(crc);
    return static_cast<std::uint8_t>(crc ^ xor_out);
}

std::uint16_t compute_script_crc16(std::span<const std::uint8_t> bytes, std::uint16_t polynomial, std::uint16_t initial,
                                   std::uint16_t xor_out, bool reflect_in, bool reflect_out) {
    std::uint16_t crc = initial;
    for (std::uint8_t byte : bytes) {
        // The byte enters the upper half of the register, where the tested bit is. With polynomial
        // 0x1021 and initial 0, the byte 0x01 starts as 0x0100, reaches 0x8000 after seven shifts
        // and ends as 0x1021.
        crc = static_cast<std::uint16_t>(crc ^ ((reflect_in ? reflect8(byte) : byte) << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ polynomial : crc << 1);
        }
    }
    if (reflect_out) crc = reflect16(crc);
    return static_cast<std::uint16_t>(crc ^ xor_out);
}

// Locals are searched before the run's context, so a local hides a context value of the same name.
// `slot` serves the local lookup alone.
ScriptValue<double> read_script_variable(std::string_view name, std::uint32_t& slot, ScriptExecContext& ctx) {
    if (const double* value = find_script_local(ctx.locals, name, slot)) return *value;
    if (auto value = ctx.run.context.find(name)) return *value;
    return fail(fmt::format("unknown variable '{}'", quoted_name(name)));
}

// On false the reason is in ctx.run.ending and `out` is left untouched. The index must come from
// script_builtin_index with -1 ruled out first, since a negative one would be handled as
// get_signal.
bool call_script_builtin(const ScriptCallSite& call, int builtin_index, ScriptExecContext& ctx,
                         ScriptArgumentEvaluator evaluate, double& out) {
    auto value = builtin_call(Call{call.name, builtin_index, call.arguments, ctx, evaluate});
    if (!value) {
        ctx.run.ending = std::move(value.error());
        return false;
    }
    out = *value;
    return true;
}

}  // namespace narvo
