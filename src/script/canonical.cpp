/*
 * Rewrites a send_message or set_signal statement so that its computed parts become literals. Both
 * functions cut the call into argument texts, run the value parts through evaluate_script_argument
 * in the run's context, and join the pieces again; bus, message and signal arguments pass through
 * as written. The frame's bytes are charged to the run's steps on the way. A bad shape, a failed
 * evaluation or a spent budget comes back as the error text instead.
 */
#include "script/canonical.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "script/action_targets.hpp"
#include "script/actions.hpp"
#include "script/expression.hpp"
#include "script/payload.hpp"
#include "script/run.hpp"
#include "script/step_costs.hpp"
#include "script/text.hpp"
#include "script/work_meter.hpp"

namespace narvo {

namespace {

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += ", ";
        out += parts[i];
    }
    return out;
}

// The argument texts of `name(...)` with ')' last, or nothing.
std::optional<std::vector<std::string_view>> call_arguments(std::string_view statement, std::string_view name) {
    // The size test must come before the index: it leaves room for both parentheses.
    // "send_message()" has 14 characters and its name 12, so it passes and substr(13, 0) hands an
    // empty text to the splitter.
    if (!statement.starts_with(name) || statement.size() < name.size() + 2 || statement[name.size()] != '(' ||
        statement.back() != ')') {
        return std::nullopt;
    }
    return split_script_arguments(statement.substr(name.size() + 1, statement.size() - name.size() - 2));
}

// The length of the frame a set_signal of these arguments builds.
std::size_t set_signal_frame_bytes(const std::vector<std::string_view>& args, const ScriptRun& run) {
    if (!run.targets || !run.targets->dbcs) return kScriptPlainFrameBytes;
    std::optional<std::uint32_t> bus;
    if (args.size() == 4) {
        const auto parsed = parse_script_bus_argument(args[0]);
        if (!parsed) return kScriptPlainFrameBytes;
        bus = *parsed;
    }
    // Counting from the end finds the message in both forms: index 0 of three arguments, index 1
    // of four. The caller has to check the count first, since the unsigned subtraction wraps below
    // three.
    const auto target = resolve_script_message(args[args.size() - 3], bus, *run.targets->dbcs, run.targets->default_bus);
    return target ? target->payload_size : kScriptPlainFrameBytes;
}

}  // namespace

std::expected<std::string, std::string> normalize_send_message(std::string_view statement, ScriptExecContext& ctx) {
    const auto args = call_arguments(statement, "send_message");
    if (!args) return std::unexpected(fmt::format("Invalid send_message syntax: {}", statement));
    if (args->empty() || args->size() > 3) {
        return std::unexpected(std::string("send_message expects message, optional data or bus, message, data"));
    }
    std::vector<std::string> parts(args->begin(), args->end());
    if (args->size() >= 2) {
        auto elements = split_script_data_array(args->back());
        if (!elements) return std::unexpected(std::move(elements.error()));
        std::vector<std::string> bytes;
        for (const std::string_view element : *elements) {
            // Taken before each element is evaluated, so a long array stops at the byte where the
            // budget ends.
            if (!take_script_character_steps(ctx.run, kScriptStepsPerSentByte)) {
                return std::unexpected(std::move(script_budget_error(ctx.run).text));
            }
            auto value = evaluate_script_argument(element, ctx);
            if (!value) return std::unexpected(std::move(value.error().text));
            const double v = *value;
            // NaN makes every one of the comparisons false, so only isfinite keeps it away from
            // the cast below.
            if (!std::isfinite(v) || std::fabs(v - std::trunc(v)) >= kWholeTolerance || v < 0.0 || v > 255.0) {
                return std::unexpected(
                    fmt::format("data byte must be an integer from 0 to 255, got {}", format_script_number(v)));
            }
            bytes.push_back(fmt::format("0x{:02X}", static_cast<unsigned>(std::trunc(v))));
        }
        // With one argument there is no data and this is skipped. Otherwise the last argument is
        // the data in both longer forms: [1 + 1, 62] becomes [0x02, 0x3E].
        parts.back() = "[" + join(bytes) + "]";
    }
    std::string canonical = "send_message(" + join(parts) + ")";
    script_work_meter.formatted += canonical.size();
    return canonical;
}

std::expected<std::string, std::string> normalize_set_signal(std::string_view statement, ScriptExecContext& ctx) {
    const auto args = call_arguments(statement, "set_signal");
    if (!args) return std::unexpected(fmt::format("Invalid set_signal syntax: {}", statement));
    if (args->size() != 3 && args->size() != 4) {
        return std::unexpected(std::string("set_signal expects message, signal, value or bus, message, signal, value"));
    }
    std::vector<std::string> parts(args->begin(), args->end());
    // Evaluated before the frame is charged, so an error in the value is reported ahead of a
    // budget that the charge would spend.
    auto value = evaluate_script_argument(args->back(), ctx);
    if (!value) return std::unexpected(std::move(value.error().text));
    // Charged as send_message is, by the bytes of the frame it builds: its
    // message's length in the bus's DBC, else a plain frame's.
    if (!take_script_character_steps(ctx.run, set_signal_frame_bytes(*args, ctx.run) * kScriptStepsPerSentByte)) {
        return std::unexpected(std::move(script_budget_error(ctx.run).text));
    }
    parts.back() = format_script_number(*value);
    std::string canonical = "set_signal(" + join(parts) + ")";
    script_work_meter.formatted += canonical.size();
    return canonical;
}

}  // namespace narvo
