#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "script/interpreter.hpp"
#include "script/text.hpp"

namespace narvo {

namespace {

constexpr double kWholeTolerance = 2.220446049250313e-16;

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

ScriptValue<double> fail(std::string message) { return std::unexpected(ScriptBlockOutcome::error(std::move(message))); }

using Args = std::span<const std::string_view>;

struct Call {
    std::string_view name;
    Args args;
    ScriptExecContext& ctx;

    ScriptValue<double> number(std::size_t i) const { return evaluate_script_argument(args[i], ctx); }

    std::expected<std::uint32_t, ScriptBlockOutcome> unsigned_arg(std::size_t i) const {
        auto value = number(i);
        if (!value) return std::unexpected(std::move(value.error()));
        auto operand = script_operand_u32(*value, name);
        if (!operand) return std::unexpected(ScriptBlockOutcome::error(std::move(operand.error())));
        return *operand;
    }

    std::expected<bool, ScriptBlockOutcome> boolean_arg(std::size_t i) const {
        const std::string_view text = trim_script_text(args[i]);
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

    std::expected<std::vector<std::uint8_t>, ScriptBlockOutcome> range_bytes() const {
        auto start = unsigned_arg(0);
        if (!start) return std::unexpected(std::move(start.error()));
        auto length = unsigned_arg(1);
        if (!length) return std::unexpected(std::move(length.error()));
        auto dlc = read_frame_context_value(ctx.run.context, "dlc");
        if (!dlc) return std::unexpected(ScriptBlockOutcome::error(std::move(dlc.error())));
        const std::uint64_t end = std::uint64_t{*start} + *length;
        if (end > 0xFFFFFFFFULL) return std::unexpected(ScriptBlockOutcome::error(fmt::format("{} frame range overflow", name)));
        if (static_cast<double>(end) > *dlc) {
            return std::unexpected(ScriptBlockOutcome::error(fmt::format("{} range {}..{} exceeds frame DLC {}", name,
                                                                         *start, end, format_script_number(*dlc))));
        }
        std::vector<std::uint8_t> bytes;
        bytes.reserve(*length);
        for (std::uint64_t i = *start; i < end; ++i) {
            auto byte = read_frame_context_value(ctx.run.context, fmt::format("byte_{}", i));
            if (!byte) return std::unexpected(ScriptBlockOutcome::error(std::move(byte.error())));
            bytes.push_back(static_cast<std::uint8_t>(std::clamp(*byte, 0.0, 255.0)));
        }
        return bytes;
    }
};

std::uint8_t reflect8(std::uint8_t value) {
    std::uint8_t out = 0;
    for (int i = 0; i < 8; ++i) {
        if (value & (1u << i)) out = static_cast<std::uint8_t>(out | (1u << (7 - i)));
    }
    return out;
}

std::uint16_t reflect16(std::uint16_t value) {
    std::uint16_t out = 0;
    for (int i = 0; i < 16; ++i) {
        if (value & (1u << i)) out = static_cast<std::uint16_t>(out | (1u << (15 - i)));
    }
    return out;
}

ScriptValue<double> crc_call(const Call& call, bool wide) {
    if (call.args.size() != 7) {
        return fail(fmt::format("{} expects start, length, polynomial, initial, xor_out, reflect_in and reflect_out", call.name));
    }
    auto bytes = call.range_bytes();
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    std::array<std::uint32_t, 3> parameters{};
    for (std::size_t i = 0; i < 3; ++i) {
        auto value = call.unsigned_arg(2 + i);
        if (!value) return std::unexpected(std::move(value.error()));
        parameters[i] = *value;
    }
    auto reflect_in = call.boolean_arg(5);
    if (!reflect_in) return std::unexpected(std::move(reflect_in.error()));
    auto reflect_out = call.boolean_arg(6);
    if (!reflect_out) return std::unexpected(std::move(reflect_out.error()));
    const std::uint32_t limit = wide ? 0xFFFF : 0xFF;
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
    auto bytes = call.range_bytes();
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const auto& b = *bytes;
    const std::string_view n = call.name;
    if (n == "checksum8") {
        unsigned sum = 0;
        for (const auto byte : b) sum += byte;
        return static_cast<double>(sum % 256);
    }
    if (n == "xor_checksum") {
        std::uint8_t x = 0;
        for (const auto byte : b) x ^= byte;
        return static_cast<double>(x);
    }
    if (n == "crc8_sae_j1850") return compute_script_crc8(b, 0x1D, 0xFF, 0xFF, false, false);
    if (n == "crc8_autosar" || n == "crc8_h2f") return compute_script_crc8(b, 0x2F, 0xFF, 0xFF, false, false);
    return compute_script_crc16(b, 0x1021, 0xFFFF, 0x0000, false, false);
}

ScriptValue<double> wrap_call(const Call& call, double modulus) {
    if (call.args.size() != 1) return fail(fmt::format("{} expects 1 argument", call.name));
    auto value = call.number(0);
    if (!value) return value;
    const double v = *value;
    if (!std::isfinite(v) || std::fabs(v) > 9007199254740992.0 || std::fabs(v - std::round(v)) >= kWholeTolerance) {
        return fail(fmt::format("{} expects an integer within the exact f64 range, got {}", call.name, format_script_number(v)));
    }
    return std::fmod(std::fmod(std::round(v), modulus) + modulus, modulus);
}

ScriptValue<double> builtin_call(const Call& call) {
    const std::string_view n = call.name;
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kFrameAccessors = {{
        {"frame_id", "id"},
        {"frame_bus", "bus"},
        {"frame_dlc", "dlc"},
        {"frame_timestamp_us", "timestamp_us"},
        {"frame_is_rx", "is_rx"},
        {"frame_is_tx", "is_tx"},
        {"frame_is_error", "is_error"},
        {"frame_is_fd", "is_fd"},
        {"frame_is_brs", "is_brs"},
        {"frame_is_extended", "is_extended"},
        {"elapsed_ms", "elapsed_ms"},
    }};
    for (const auto& [builtin, field] : kFrameAccessors) {
        if (n != builtin) continue;
        if (!call.args.empty()) return fail(fmt::format("{} expects no arguments", n));
        return call.frame_value(field);
    }
    if (n == "frame_byte") {
        if (call.args.size() != 1) return fail("frame_byte expects 1 argument");
        auto index = call.unsigned_arg(0);
        if (!index) return std::unexpected(std::move(index.error()));
        if (*index > 63) return fail(fmt::format("frame_byte index must be between 0 and 63, got {}", *index));
        return call.frame_value(fmt::format("byte_{}", *index));
    }
    if (n == "crc8" || n == "crc16") return crc_call(call, n == "crc16");
    if (n == "checksum8" || n == "xor_checksum" || n.starts_with("crc")) return range_call(call);
    if (n == "abs" || n == "floor" || n == "ceil" || n == "round") {
        if (call.args.size() != 1) return fail(fmt::format("{} expects 1 argument", n));
        auto value = call.number(0);
        if (!value) return value;
        if (n == "abs") return std::fabs(*value);
        if (n == "floor") return std::floor(*value);
        if (n == "ceil") return std::ceil(*value);
        return std::round(*value);
    }
    if (n == "min" || n == "max") {
        if (call.args.size() != 2) return fail(fmt::format("{} expects 2 arguments", n));
        auto a = call.number(0);
        if (!a) return a;
        auto b = call.number(1);
        if (!b) return b;
        return n == "min" ? std::fmin(*a, *b) : std::fmax(*a, *b);
    }
    if (n == "clamp") {
        if (call.args.size() != 3) return fail("clamp expects value, minimum and maximum");
        auto value = call.number(0);
        if (!value) return value;
        auto low = call.number(1);
        if (!low) return low;
        auto high = call.number(2);
        if (!high) return high;
        if (std::isnan(*low) || std::isnan(*high)) return fail("clamp bounds must be numbers");
        if (*low > *high) return fail("clamp minimum cannot exceed maximum");
        if (std::isnan(*value)) return *value;
        return std::clamp(*value, *low, *high);
    }
    if (n == "u8") return wrap_call(call, 256.0);
    if (n == "u16") return wrap_call(call, 65536.0);
    if (n == "u32") return wrap_call(call, 4294967296.0);
    if (n == "get_sysvar") {
        if (call.args.size() != 1 || !is_quoted_script_text(call.args[0])) {
            return fail("get_sysvar expects a quoted system variable name");
        }
        const std::string_view name = strip_script_quotes(trim_script_text(call.args[0]));
        auto store = call.ctx.run.workspace.cells->store.lock();
        if (store.broken()) return fail("system variable storage is unavailable");
        const auto found = store->find(name);
        if (found == store->end()) return fail(fmt::format("unknown system variable '{}'", name));
        return found->second;
    }
    // get_signal
    if (call.args.size() != 1 && call.args.size() != 2) return fail("get_signal expects 1 or 2 arguments");
    const std::string_view first = strip_script_quotes(trim_script_text(call.args[0]));
    const std::string name = call.args.size() == 1
                                 ? std::string(first)
                                 : fmt::format("{}.{}", first, strip_script_quotes(trim_script_text(call.args[1])));
    if (auto value = call.ctx.run.context.find(name)) return *value;
    return fail(fmt::format("signal '{}' is not available", name));
}

}  // namespace

bool is_script_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

bool is_builtin_script_function(std::string_view name) {
    return std::find(kBuiltins.begin(), kBuiltins.end(), name) != kBuiltins.end();
}

bool is_reserved_script_name(std::string_view name) {
    return is_builtin_script_function(name) ||
           std::find(kStatementWords.begin(), kStatementWords.end(), name) != kStatementWords.end();
}

std::uint8_t compute_script_crc8(std::span<const std::uint8_t> bytes, std::uint8_t polynomial, std::uint8_t initial,
                                 std::uint8_t xor_out, bool reflect_in, bool reflect_out) {
    std::uint8_t crc = initial;
    for (std::uint8_t byte : bytes) {
        crc ^= reflect_in ? reflect8(byte) : byte;
        for (int bit = 0; bit < 8; ++bit) {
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
        crc = static_cast<std::uint16_t>(crc ^ ((reflect_in ? reflect8(byte) : byte) << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ polynomial : crc << 1);
        }
    }
    if (reflect_out) crc = reflect16(crc);
    return static_cast<std::uint16_t>(crc ^ xor_out);
}

ScriptValue<double> read_script_variable(std::string_view name, ScriptExecContext& ctx) {
    for (auto it = ctx.locals.rbegin(); it != ctx.locals.rend(); ++it) {
        if (it->first == name) return it->second;
    }
    if (auto value = ctx.run.context.find(name)) return *value;
    return fail(fmt::format("unknown variable '{}'", name));
}

ScriptValue<double> evaluate_script_call(std::string_view name, std::span<const std::string_view> arguments,
                                         bool builtin, ScriptExecContext& ctx) {
    if (builtin) return builtin_call(Call{name, arguments, ctx});
    ScriptBlockOutcome outcome = call_script_function(name, arguments, ctx);
    if (outcome.kind == ScriptOutcomeKind::Return && outcome.value) return *outcome.value;
    if (outcome.kind == ScriptOutcomeKind::Completed || outcome.kind == ScriptOutcomeKind::Return) {
        return fail(fmt::format("function '{}' returned no value", name));
    }
    return std::unexpected(std::move(outcome));
}

}  // namespace narvo
