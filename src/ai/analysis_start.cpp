/*
 * Opens an analysis turn: runs three summary commands plus signal queries derived from the prompt,
 * packs their output into a size-limited context, and sends a planner request built on it.
 * start_analysis drives this: signal_tree_queries picks the queries, limit_context cuts the text
 * and summarize_evidence condenses it. The full limited context is kept in the turn state, while
 * the planner body receives the condensed form. No command runs until prepare_call_target yields a
 * target; while a local server is starting, start_analysis returns and is called afresh later
 * through the callback it passed.
 */
#include "ai/turn_steps.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ai/provider.hpp"
#include "ai/tool_loop/planner_prompt.hpp"
#include "ai/tool_loop/truncation.hpp"
#include "base/text_trim.hpp"
#include "base/utf8.hpp"
#include "command/runner.hpp"
#include "command/syntax.hpp"
#include "dbc/signal_lookup.hpp"

namespace narvo {

namespace {

// Pure ASCII, so its size() is a count of characters as well as of bytes; limit_context relies on
// that when it subtracts it from a character limit.
constexpr std::string_view kTruncationMarker = "\n... [context truncated to Max Context]";

// The byte length of the first `count` characters.
std::size_t bytes_of_characters(std::string_view text, std::uint64_t count) {
    std::size_t pos = 0;
    for (std::uint64_t seen = 0; pos < text.size(); ++pos) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so only the others are counted.
        // The loop stops at the lead byte after the last wanted character, which keeps a cut from
        // splitting one: for "é" (two bytes) followed by "b" and a count of 1, it returns 2.
        if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
            if (seen == count) break;
            ++seen;
        }
    }
    return pos;
}

bool starts_with_any(std::string_view line, std::initializer_list<std::string_view> prefixes) {
    return std::ranges::any_of(prefixes, [&](std::string_view prefix) { return line.starts_with(prefix); });
}

}  // namespace

std::vector<std::string> signal_tree_queries(const DbcDatabaseMap& dbcs, std::string_view prompt) {
    std::vector<std::string> names = find_mentioned_signals(dbcs, ascii_lower(prompt));
    std::erase_if(names, [](const std::string& name) { return name.empty(); });
    // Longest names first, because the loop below turns only four into queries. The stable sort
    // leaves names of equal length in the order the lookup gave.
    std::ranges::stable_sort(names, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::vector<std::string> unique;
    for (std::string& name : names) {
        if (!unique.empty() && ascii_lower(unique.back()) == ascii_lower(name)) continue;
        unique.push_back(std::move(name));
    }
    // With no signal named in the prompt, one unfiltered query with a wider limit stands in for
    // the per-signal ones.
    if (unique.empty()) return {"@signal.tree logged=true limit=120"};
    std::vector<std::string> queries;
    for (std::size_t i = 0; i < unique.size() && i < 4; ++i) {
        queries.push_back(fmt::format("@signal.tree q={} logged=true limit=20", unique[i]));
    }
    return queries;
}

std::string limit_context(std::string context, std::uint64_t max_chars) {
    if (count_characters(context) <= max_chars) return context;
    // The marker counts against the limit: it has 39 characters, so a limit of 100 keeps 61 of the
    // context. At 39 or below nothing is kept and the marker alone is returned; the comparison
    // also stops the unsigned subtraction from wrapping.
    const std::uint64_t keep = max_chars > kTruncationMarker.size() ? max_chars - kTruncationMarker.size() : 0;
    context.resize(bytes_of_characters(context, keep));
    // Drops the line the cut fell in, so that half a row cannot pass for a whole one. A text
    // without a line break stays cut where it is.
    if (const auto last_line_end = context.rfind('\n'); last_line_end != std::string::npos) context.resize(last_line_end);
    // Strips trailing white space one character at a time. The inner loop walks back over
    // continuation bytes to the start of the last character, so a multi-byte space is decoded and
    // removed whole.
    while (!context.empty()) {
        std::size_t last = context.size() - 1;
        while (last > 0 && (static_cast<unsigned char>(context[last]) & 0xC0) == 0x80) --last;
        std::size_t pos = last;
        if (!is_unicode_white_space(utf8_next(context, pos))) break;
        context.resize(last);
    }
    return context + std::string(kTruncationMarker);
}

// Splits the text at each "[tool_result]" and reduces every piece that has a "command: " line to
// its name and key figures. The preamble start_analysis puts in front has a line "commands:",
// which does not match, so it adds nothing.
std::string summarize_evidence(std::string_view context) {
    std::vector<std::string> summaries;
    std::size_t start = 0;
    for (;;) {
        const auto next = context.find("[tool_result]", start);
        const std::string_view piece = context.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
        std::vector<std::string_view> lines;
        for (std::string_view line : split_text_lines(piece)) lines.push_back(trim_unicode(line));
        const auto command = std::ranges::find_if(lines, [](std::string_view line) { return line.starts_with("command: "); });
        if (command != lines.end()) {
            // 9 is the length of "command: ". The rest of the line has to equal one of the names
            // below exactly; any other command contributes only its bracketed name.
            const std::string_view name = command->substr(9);
            std::vector<std::string> summary{fmt::format("[{}]", name)};
            bool after_rows = false;
            for (std::string_view line : lines) {
                bool keep = false;
                if (name == "app_health") keep = starts_with_any(line, {"is_logging:", "frame_count:", "dbc_file_count:", "error_frame_count:"});
                else if (name == "log_summary") keep = starts_with_any(line, {"frame_count:", "duration_s:", "bus_count:", "unique_id_count:"});
                else if (name == "dbc_summary") keep = starts_with_any(line, {"file_count:", "message_count:", "signal_count:"});
                else if (name == "signal.tree" || name == "signal.stats") {
                    // Items starting with "- " count as data only once the "rows:" line has been
                    // passed.
                    keep = after_rows && line.starts_with("- ");
                    after_rows = after_rows || line == "rows:";
                }
                if (keep) summary.emplace_back(line);
            }
            summaries.push_back(fmt::format("{}", fmt::join(summary, "\n")));
        }
        if (next == std::string_view::npos) break;
        start = next + std::string_view("[tool_result]").size();
    }
    return fmt::format("{}", fmt::join(summaries, "\n\n"));
}

void start_analysis(AiHost& host, std::string_view prompt, const std::optional<std::string>& analysis_request) {
    AiAssistantState& state = host.ai_state();
    // The callback may run after this call has returned, so it owns a copy of the prompt instead
    // of the view.
    const auto prepared = prepare_call_target(host, [prompt = std::string(prompt), analysis_request](AiHost& again) { start_analysis(again, prompt, analysis_request); });
    if (!prepared) return report_ai_failure(state, prepared.error());
    if (!*prepared) return;  // runs again once the local server has started
    const CallTarget& target = **prepared;

    std::vector<std::string> commands{"@app_health", "@log_summary", "@dbc_summary"};
    std::vector<std::string> queries = signal_tree_queries(host.command_host().command_context().dbcs, prompt);
    commands.insert(commands.end(), queries.begin(), queries.end());
    const std::string command_text = fmt::format("{}", fmt::join(commands, "\n"));
    const CommandRunOutput run = run_command_lines(host.command_host(), command_text);
    std::string context;
    // If no command was handled, the context stays empty and the planner is still asked, with
    // empty evidence.
    if (!run.handled) {
        state.turn.work_details.reset();
    } else {
        // The round memory and the work details take the raw output; only the context gets the
        // compacted, length-limited form.
        state.turn.round_memory.push_back(ToolRound{command_text, run.text});
        context = limit_context(
            fmt::format("[retrieved_context]\nNarvo automatically ran these commands before asking the model. Treat "
                        "these rows as ground truth and do not invent data outside them.\ncommands:\n{}\n\n{}",
                        command_text, compact_tool_results(run.text)),
            state.max_context_chars);
        state.turn.work_details = std::vector<WorkDetail>{WorkDetail{"Automatic context retrieval", command_text, run.text}};
    }
    // Has to follow the assignments to work_details above, which replace the whole list. The time
    // is cleared once noted, so a later step does not report it again.
    if (state.provider == AiProvider::Local && state.turn.router_elapsed_ms) {
        add_work_step(state, "Local AI timing", "stage=router", fmt::format("elapsed_ms={}", *state.turn.router_elapsed_ms));
        state.turn.router_elapsed_ms.reset();
    }
    state.turn.context_text = context;
    state.turn.state_validated = false;
    state.turn.plan_corrected = false;
    // A blank or absent request falls back to the prompt unchanged, which then compares equal
    // below and logs no refinement step.
    state.turn.refined_request = analysis_request && !is_blank(*analysis_request) ? std::string(trim_unicode(*analysis_request))
                                                                             : std::string(prompt);
    if (state.turn.refined_request != prompt) add_work_step(state, "Request refinement", std::string(prompt), state.turn.refined_request);

    // The evidence is drawn from the context after truncation, so rows cut by the limit are
    // missing here too.
    std::string body = shape_planner_request(state.provider, target.model, state.turn.refined_request,
                                             summarize_evidence(context), 0, state.thinking_mode);
    state.status = "Analyzing current Narvo data...";
    state.last_result = "Retrieving and analyzing Narvo data...";
    set_pending_text(state, "Analyzing current Narvo data");
    send_provider_call(host, target, std::move(body), AiStage::Planner, 0);
}

}  // namespace narvo
