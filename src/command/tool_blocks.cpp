/*
 * Renders command outcomes and errors as plain text blocks: a tag line, "key: value" lines, and
 * often a "rows:" line followed by "- " entries. format_tool_result visits the outcome variant and
 * lands in the visit_outcome overload for its type. An overload either lists its lines and joins
 * them with join_lines, or turns its rows into text and lets format_row_block lay out the block.
 * The row helpers return text without the leading dash, which the block builders add. All of it is
 * a pure function of the outcome, and no block gets a line break added at its end.
 */
#include "command/tool_blocks.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "command/number_text.hpp"

namespace narvo {
namespace {

// The break goes before each line except the first, so the text does not end in one and an empty
// list gives an empty string.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

// Upper case, with no prefix and no padding: 291 gives "123" and 26 gives "1A". Callers write the
// "0x" themselves.
std::string hex_digits(std::uint32_t id) { return fmt::format("{:X}", id); }

// Absent data_hex means the payload is withheld, and the byte count takes its place inside the
// brackets, as in "[8 bytes redacted]". An error frame gets " ERR" at the end, after the data.
std::string frame_row_text(const FrameRow& row) {
    const std::string data = row.data_hex ? *row.data_hex : fmt::format("{} bytes redacted", row.data_len);
    return fmt::format("{}s Bus {} {} 0x{} [{}]{}", format_seconds(row.timestamp_us), row.bus, row.is_rx ? "RX" : "TX",
                       hex_digits(row.id), data, row.is_error ? " ERR" : "");
}

std::string sample_row_text(const LatestSampleRow& row) {
    const SignalRef& signal = row.signal;
    std::string text = fmt::format("{}s Bus {} 0x{} {}.{} value={}", format_seconds(row.timestamp_us), signal.bus,
                                   hex_digits(signal.id), signal.message_name, signal.signal_name,
                                   format_value_with_label(row.value, row.value_label));
    // A blank unit is left out together with its space, so the value and the link stay one space
    // apart.
    if (!is_blank(signal.unit)) text += " " + signal.unit;
    return text + " " + format_log_link(row.timestamp_us);
}

// Both sides of the arrow go through the same value and label formatting, so a change reads alike
// on either side. The link leads to the time of the change, and the unit is not printed.
std::string transition_row_text(const TransitionRow& row) {
    const SignalRef& signal = row.signal;
    return fmt::format("{}s Bus {} 0x{} {}.{} {} -> {} {}", format_seconds(row.timestamp_us), signal.bus,
                       hex_digits(signal.id), signal.message_name, signal.signal_name,
                       format_value_with_label(row.from_value, row.from_label),
                       format_value_with_label(row.to_value, row.to_label), format_log_link(row.timestamp_us));
}

// Puts one message and its signals on a single line, such as "signals=[Speed [km/h], Gear]". Units
// go in square brackets and value descriptions in braces, and a blank one leaves no empty brackets
// behind.
std::string tree_row_text(const SignalTreeMessageRow& entry) {
    std::string signals;
    for (const SignalTreeSignalRow& signal : entry.signals) {
        if (!signals.empty()) signals += ", ";
        signals += signal.name;
        if (!is_blank(signal.unit)) signals += " [" + signal.unit + "]";
        if (!is_blank(signal.value_descriptions)) signals += " {" + signal.value_descriptions + "}";
    }
    return fmt::format("Bus {} 0x{} {}: signals=[{}]", entry.bus, hex_digits(entry.id), entry.label, signals);
}

// The number of matching signals picks one of three shapes: none gives not_found, several give
// ambiguous with the candidates listed, and exactly one gives the full result. Intervals and
// statistics appear only in the last shape, since they describe a single signal.
std::string threshold_block(const outcome::SignalThreshold& result) {
    // Built before the branches because all three shapes print it.
    const std::string condition =
        fmt::format("{} {}", threshold_op_text(result.op), format_compact_number(result.threshold));
    std::vector<std::string> lines{"[tool_result]", "command: signal.threshold"};
    if (result.matches.empty()) {
        lines.insert(lines.end(), {"status: not_found", "condition: " + condition, "matched_signals: 0", "rows:",
                                   "- (no matching DBC signal)"});
        return join_lines(lines);
    }
    if (result.matches.size() > 1) {
        lines.insert(lines.end(), {"status: ambiguous", "condition: " + condition,
                                   fmt::format("matched_signals: {}", result.matches.size()), "rows:"});
        // Each candidate is shown with bus, identifier, factor and unit, so signals that share a
        // name can still be told apart and the next command can be narrowed.
        for (const ThresholdMatch& match : result.matches) {
            const SignalRef& signal = match.signal;
            lines.push_back(fmt::format("- Bus {} 0x{} {}.{} factor={} unit={}", signal.bus, hex_digits(signal.id),
                                        signal.message_name, signal.signal_name, format_plain_float(match.factor), signal.unit));
        }
        return join_lines(lines);
    }
    // The two branches above have returned for zero and for several matches, so front() is valid
    // and is the only match.
    const ThresholdMatch& match = result.matches.front();
    const SignalRef& signal = match.signal;
    // interval_count comes from the result, while returned_intervals counts the rows printed
    // below, so a list shorter than the full count shows as such. The total duration is likewise
    // taken from the result and not summed from the rows; it is given once in microseconds and
    // once in seconds.
    lines.insert(lines.end(),
                 {"status: ok",
                  fmt::format("signal: Bus {} 0x{} {}.{}", signal.bus, hex_digits(signal.id), signal.message_name, signal.signal_name),
                  "factor: " + format_plain_float(match.factor), "unit: " + signal.unit, "condition: " + condition,
                  fmt::format("inspected_frames: {}", result.inspected_frames),
                  fmt::format("sample_count: {}", result.sample_count), "min: " + format_optional_number(result.min),
                  "max: " + format_optional_number(result.max), fmt::format("interval_count: {}", result.interval_count),
                  fmt::format("returned_intervals: {}", result.intervals.size()),
                  fmt::format("total_duration_us: {}", result.total_duration_us),
                  "total_duration_s: " + format_seconds(result.total_duration_us), "rows:"});
    // A signal that was found but never met the condition keeps status ok; this row marks the
    // difference from not_found.
    if (result.intervals.empty()) lines.push_back("- (condition was never satisfied)");
    for (const ThresholdInterval& interval : result.intervals) {
        // The duration is the end minus the start, so an interval must not end before it starts:
        // 1000000 to 1250000 gives 250000 microseconds. The link goes to the start.
        lines.push_back(fmt::format("- {}s..{}s duration={}s {}", format_seconds(interval.start_us),
                                    format_seconds(interval.end_us), format_seconds(interval.end_us - interval.start_us),
                                    format_log_link(interval.start_us)));
    }
    return join_lines(lines);
}

// Applies one formatter to each row and keeps their order. The texts carry no "- ", because
// format_row_block adds it.
template <typename Row, typename Format>
std::vector<std::string> row_texts(const std::vector<Row>& rows, Format&& format) {
    std::vector<std::string> texts;
    texts.reserve(rows.size());
    for (const Row& row : rows) texts.push_back(format(row));
    return texts;
}

// The answer never varies, so the block is one literal; it has no row_count line.
std::string visit_outcome(const outcome::Ping&) { return "[tool_result]\ncommand: ping\nstatus: ok\nrows:\n- pong"; }

std::string visit_outcome(const outcome::ListCmd& result) {
    std::vector<std::string> lines{"[tool_result]", "command: list_cmd", fmt::format("row_count: {}", result.names.size()),
                                   "rows:"};
    // The "@" is added for display only; the description is looked up by the bare name.
    for (const std::string& name : result.names) lines.push_back(fmt::format("- @{}: {}", name, command_description(name)));
    return join_lines(lines);
}

// fmt writes the bool as "true" or "false", so is_logging reads as a word and not as 1 or 0.
std::string visit_outcome(const outcome::AppHealth& result) {
    return join_lines({"[tool_result]", "command: app_health", fmt::format("is_logging: {}", result.is_logging),
                       fmt::format("frame_count: {}", result.frame_count),
                       fmt::format("dbc_file_count: {}", result.dbc_file_count),
                       fmt::format("error_frame_count: {}", result.error_frame_count)});
}

std::string visit_outcome(const outcome::LogSummary& result) {
    // A log without timestamps shows "-" in the seconds lines, so it cannot be mistaken for one
    // that starts at 0.
    const auto seconds = [](std::optional<std::uint64_t> time) { return time ? format_seconds(*time) : std::string("-"); };
    // A duration needs both ends; with either missing it is "-". The last timestamp must not lie
    // before the first: 2000000 and 5500000 give 3500000 microseconds before formatting.
    const std::string duration = result.first_timestamp_us && result.last_timestamp_us
                                     ? format_seconds(*result.last_timestamp_us - *result.first_timestamp_us)
                                     : std::string("-");
    return join_lines({"[tool_result]", "command: log_summary", fmt::format("frame_count: {}", result.frame_count),
                       fmt::format("rx_count: {}", result.rx_count), fmt::format("tx_count: {}", result.tx_count),
                       fmt::format("error_count: {}", result.error_count),
                       "first_timestamp_us: " + format_optional_count(result.first_timestamp_us),
                       "last_timestamp_us: " + format_optional_count(result.last_timestamp_us),
                       "first_timestamp_s: " + seconds(result.first_timestamp_us),
                       "last_timestamp_s: " + seconds(result.last_timestamp_us), "duration_s: " + duration,
                       fmt::format("bus_count: {}", result.bus_count),
                       fmt::format("unique_id_count: {}", result.unique_id_count)});
}

std::string visit_outcome(const outcome::LogIds& result) {
    std::vector<std::string> lines{"[tool_result]", "command: log.ids", fmt::format("row_count: {}", result.rows.size()),
                                   "rows:"};
    // The placeholder is added after row_count was written, so an empty result still reports 0 and
    // not 1.
    if (result.rows.empty()) lines.push_back("- (no IDs)");
    for (const IdCountRow& row : result.rows) {
        lines.push_back(fmt::format("- Bus {} 0x{}: {}", row.bus, hex_digits(row.id), row.count));
    }
    return join_lines(lines);
}

std::string visit_outcome(const outcome::LogFrames& result) {
    // row_count is the number of frames listed and matched is the count carried by the result, so
    // a reader can see when more frames matched than are shown.
    std::vector<std::string> lines{"[tool_result]", "command: log.frames", fmt::format("row_count: {}", result.rows.size()),
                                   fmt::format("matched: {}", result.matched), "rows:"};
    if (result.rows.empty()) lines.push_back("- (no frames)");
    for (const FrameRow& row : result.rows) lines.push_back("- " + frame_row_text(row));
    return join_lines(lines);
}

std::string visit_outcome(const outcome::LogGo& result) {
    // The presence of a timestamp alone decides between ok and not_found. A missing frame index
    // does not change the status and is printed as 0.
    if (result.timestamp_us) {
        return join_lines({"[tool_result]", "command: log.go", "requested_prefix: " + result.requested_prefix,
                           "status: ok", fmt::format("frame_index: {}", result.frame_index.value_or(0)),
                           "timestamp: " + format_seconds(*result.timestamp_us) + "s"});
    }
    // With no hit the block gives the range that was searched, in seconds, so the reader can see
    // how the prefix was understood.
    return join_lines({"[tool_result]", "command: log.go", "requested_prefix: " + result.requested_prefix,
                       "status: not_found",
                       "searched_range: " + format_seconds(result.start_us) + "s.." + format_seconds(result.end_us) + "s",
                       "message: no frame timestamp starts with the requested prefix"});
}

std::string visit_outcome(const outcome::DbcSummary& result) {
    // The three totals come from the result and are not added up from the rows.
    std::vector<std::string> lines{"[tool_result]", "command: dbc_summary", fmt::format("file_count: {}", result.file_count),
                                   fmt::format("message_count: {}", result.message_count),
                                   fmt::format("signal_count: {}", result.signal_count), "rows:"};
    if (result.rows.empty()) lines.push_back("- (no DBC files)");
    for (const DbcSummaryRow& row : result.rows) {
        // A DBC without a path is shown as "(memory)", so the path field is never left out.
        lines.push_back(fmt::format("- Bus {} messages={} signals={} path={}", row.bus, row.message_count, row.signal_count,
                                    row.path.value_or("(memory)")));
    }
    return join_lines(lines);
}

std::string visit_outcome(const outcome::DbcCoverage& result) {
    // The rows arrive as finished text and pass straight through. The two ID totals are extra
    // lines, which format_row_block puts between row_count and "rows:".
    return format_row_block("dbc.coverage", std::nullopt,
                            {fmt::format("logged_ids: {}", result.logged_ids), fmt::format("dbc_ids: {}", result.dbc_ids)},
                            result.rows, "(coverage is clean)");
}

std::string visit_outcome(const outcome::DbcMessages& result) {
    // An absent status line means the block has none; an empty result shows by row_count 0 and the
    // placeholder row.
    return format_row_block("dbc.messages", std::nullopt, {}, row_texts(result.rows, [](const DbcMessageRow& row) {
                                return fmt::format("Bus {} 0x{} {} bytes={} signals={}", row.bus, hex_digits(row.id),
                                                   row.message_name, row.message_size, row.signal_count);
                            }),
                            "(no DBC messages)");
}

std::string visit_outcome(const outcome::DbcSignals& result) {
    return format_row_block("dbc.signals", std::nullopt, {}, row_texts(result.rows, [](const DbcSignalListRow& row) {
                                const SignalRef& signal = row.signal;
                                // The unit stands last and is printed even when blank, so the line
                                // then ends in "unit=". signal.stats drops the whole field
                                // instead.
                                return fmt::format("Bus {} 0x{} {}.{} start={} size={} order={} factor={} offset={} unit={}",
                                                   signal.bus, hex_digits(signal.id), signal.message_name, signal.signal_name,
                                                   row.start_bit, row.signal_size, row.byte_order,
                                                   format_plain_float(row.factor), format_plain_float(row.offset), signal.unit);
                            }),
                            "(no DBC signals)");
}

std::string visit_outcome(const outcome::SignalStats& result) {
    return format_row_block("signal.stats", std::nullopt, {}, row_texts(result.rows, [](const SignalStatsRow& row) {
                                const SignalRef& signal = row.signal;
                                // A signal without a message name is shown by its own name alone,
                                // which avoids a leading dot.
                                const std::string name = signal.message_name.empty()
                                                             ? signal.signal_name
                                                             : signal.message_name + "." + signal.signal_name;
                                // The range is the absolute difference, so it is not negative
                                // whichever bound is larger: -40 and 85 give 125.
                                std::string text = fmt::format("Bus {} 0x{} {} min={} max={} range={}", signal.bus,
                                                               hex_digits(signal.id), name, format_compact_number(row.min),
                                                               format_compact_number(row.max),
                                                               format_compact_number(std::fabs(row.max - row.min)));
                                if (!is_blank(signal.unit)) text += " unit=" + signal.unit;
                                return text;
                            }),
                            "(no signal stats)");
}

std::string visit_outcome(const outcome::SignalLatest& result) {
    const std::vector<std::string> extra{fmt::format("matched_signals: {}", result.matched_signals),
                                         fmt::format("inspected_frames: {}", result.inspected_frames)};
    // The empty case is written out here because it differs from the common layout: it says
    // not_found and has no row_count line. The format_row_block call below therefore has at least
    // one row.
    if (result.rows.empty()) {
        return join_lines({"[tool_result]", "command: signal.latest", "status: not_found", extra[0], extra[1], "rows:",
                           "- (no matching decoded samples)"});
    }
    return format_row_block("signal.latest", "status: ok", extra, row_texts(result.rows, sample_row_text),
                            "(no matching decoded samples)");
}

// Unlike signal.latest, an empty result needs no branch of its own: the block has no status line,
// and format_row_block supplies row_count 0 and the placeholder. The two counts help tell a signal
// that never changed from one that was not matched.
std::string visit_outcome(const outcome::SignalTransitions& result) {
    return format_row_block("signal.transitions", std::nullopt,
                            {fmt::format("matched_signals: {}", result.matched_signals),
                             fmt::format("inspected_frames: {}", result.inspected_frames)},
                            row_texts(result.transitions, transition_row_text), "(no value transitions)");
}

std::string visit_outcome(const outcome::SignalThreshold& result) { return threshold_block(result); }

std::string visit_outcome(const outcome::SignalTree& result) {
    return format_row_block("signal.tree", std::nullopt, {}, row_texts(result.entries, tree_row_text), "(no signals found)");
}

// Rows and placeholder both come ready-made from the outcome, so their wording is decided where
// the outcome is built; health works the same way.
std::string visit_outcome(const outcome::SignalSelected& result) {
    return format_row_block("signal.selected", std::nullopt, {}, result.rows, result.empty_text);
}

std::string visit_outcome(const outcome::Health& result) {
    return format_row_block("health", std::nullopt, {}, result.rows, result.empty_text);
}

// A request that failed is still a [tool_result] block, with status error; the [tool_error] tag
// comes from format_tool_error alone. The block names an operation in place of a command, and a
// request without a path prints "(none)".
std::string visit_outcome(const outcome::FileRequested& result) {
    return join_lines({"[tool_result]", std::string("status: ") + (result.ok ? "ok" : "error"),
                       "operation: " + std::string(file_request_kind_name(result.request.operation)),
                       "message: " + result.message, "path: " + result.request.path.value_or("(none)")});
}

// Same layout as the file request above but without a path line, as no path is read from the
// action.
std::string visit_outcome(const outcome::ActionRequested& result) {
    return join_lines({"[tool_result]", std::string("status: ") + (result.ok ? "ok" : "error"),
                       "operation: " + std::string(ai_action_kind_name(result.action.operation)),
                       "message: " + result.message});
}

}  // namespace

std::string format_tool_result(const CommandOutcome& outcome) {
    // The overload is chosen at compile time for each alternative. A new outcome type needs its
    // own visit_outcome above this function, or the visit does not compile.
    return std::visit([](const auto& result) { return visit_outcome(result); }, outcome);
}

// An absent hint drops its line altogether, whereas a hint that is present but empty still prints
// "hint: ". The message is passed as an argument, so braces in it are printed as they are.
std::string format_tool_error(std::string_view command, std::string_view message, std::optional<std::string_view> hint) {
    std::string text = fmt::format("[tool_error]\ncommand: {}\nmessage: {}", command, message);
    if (hint) text += fmt::format("\nhint: {}", *hint);
    return text;
}

// Fixes the order shared by the row blocks: command, optional status, row_count, extra lines,
// "rows:", then the rows. The status line must include its own "status: " key, and rows must come
// without a dash. For two rows the block says "row_count: 2" and ends with two "- " lines; for
// none it says 0 and ends with the placeholder, which is not counted.
std::string format_row_block(std::string_view command, std::optional<std::string_view> status_line,
                             const std::vector<std::string>& extra_lines, const std::vector<std::string>& rows,
                             std::string_view empty_text) {
    std::string text = fmt::format("[tool_result]\ncommand: {}", command);
    if (status_line) text += fmt::format("\n{}", *status_line);
    text += fmt::format("\nrow_count: {}", rows.size());
    for (const std::string& line : extra_lines) text += "\n" + line;
    text += "\nrows:";
    if (rows.empty()) text += fmt::format("\n- {}", empty_text);
    for (const std::string& row : rows) text += "\n- " + row;
    return text;
}

// Formats the time once and uses the same text for the label and the target, so the two cannot
// disagree. The result is a Markdown link that carries seconds, not microseconds.
std::string format_log_link(std::uint64_t timestamp_us) {
    const std::string seconds = format_seconds(timestamp_us);
    return fmt::format("[Go to {}s](narvo://log.go/{})", seconds, seconds);
}

// Searches a constant table by exact canonical name. Aliases are not resolved, so "goto" gets the
// fallback sentence while "log.go" gets its description. The views returned point at string
// literals and stay valid for the whole run.
std::string_view command_description(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> kDescriptions[] = {
        {"ping", "Check whether the Narvo command layer is reachable."},
        {"list_cmd", "List available Narvo commands."},
        {"app_health", "Show app-level state such as logging, frame count, DBC count, and error count."},
        {"log_summary", "Summarize the loaded log: RX/TX/error counts, time range, buses, and unique IDs."},
        {"log.ids", "List CAN IDs seen in the loaded log, sorted by frame count."},
        {"log.frames", "Return matching log frames with Bus, direction, ID, timestamp, and data."},
        {"log.go", "Move the Log Monitor to the nearest frame matching a time prefix."},
        {"dbc_summary", "Summarize loaded DBC files, message count, and signal count."},
        {"dbc.coverage", "Compare logged CAN IDs against DBC to find unmapped messages."},
        {"dbc.messages", "Search and list messages defined in DBC files."},
        {"dbc.signals", "Search and list signals defined in DBC files."},
        {"signal.stats", "Show min/max statistics for signals seen in the log."},
        {"signal.latest", "Decode and return the final recorded sample of matching DBC signals."},
        {"signal.transitions", "Decode a DBC signal over time and list each value transition with its timestamp."},
        {"signal.threshold",
         "Calculate exact time intervals and total duration where one decoded signal satisfies a threshold."},
        {"signal.selected", "List currently selected signals for analysis."},
        {"health", "Show health issues for each message ID."},
        {"signal.tree", "Search and browse signal tree by message and signal names."},
    };
    for (const auto& [command, description] : kDescriptions) {
        if (command == name) return description;
    }
    return "No description available.";
}

}  // namespace narvo
