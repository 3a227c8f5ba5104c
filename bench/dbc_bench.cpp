// DBC parsing of a large generated file, and decoding every signal of frames
// through the message index.

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "dbc/database.hpp"
#include "dbc/codec.hpp"

namespace {

// A DBC text of about `target_bytes` with many messages of mixed signals.
std::string generate_dbc(std::size_t target_bytes) {
    std::string text = "VERSION \"bench\"\n\nNS_ :\n\tCM_\n\tBA_DEF_\n\nBS_:\n\nBU_: ECU1 ECU2 ECU3\n\n";
    std::string tail;
    // Both buffers count towards the target, and the check comes before a message is added, so the
    // result exceeds the target by at most one message and the two attribute definition lines.
    for (std::uint32_t id = 1; text.size() + tail.size() < target_bytes; ++id) {
        text += fmt::format("BO_ {} Message_{}: 8 ECU1\n", id, id);
        for (int s = 0; s < 8; ++s) {
            // Odd signals are big-endian, where the start bit names the most significant bit:
            // signal 1 starts at 15 and fills byte 1, while little-endian signal 2 starts at 16
            // and fills byte 2. The eight signals thus cover the eight bytes without overlap.
            const bool motorola = s % 2 == 1;
            text += fmt::format(" SG_ Signal_{}_{} : {}|8@{}{} (0.5,-10) [-10|117.5] \"unit\" ECU2,ECU3\n", id, s,
                                motorola ? s * 8 + 7 : s * 8, motorola ? 0 : 1, s % 3 == 0 ? '-' : '+');
        }
        text += "\n";
        tail += fmt::format("CM_ BO_ {} \"Message {} comment\";\n", id, id);
        tail += fmt::format("BA_ \"GenMsgCycleTime\" BO_ {} 100;\n", id);
        tail += fmt::format("VAL_ {} Signal_{}_0 0 \"Off\" 1 \"On\" ;\n", id, id);
    }
    // The comment, attribute and value blocks in their usual order.
    std::string comments, attributes, values;
    for (std::size_t pos = 0; pos < tail.size();) {
        // Relies on each line of the tail ending in a newline. Without one, find would return
        // npos, the sum would wrap to 0 and the loop would start over.
        const std::size_t end = tail.find('\n', pos) + 1;
        // A view into the tail, which stays unchanged during the loop, so no line is copied before
        // it is appended to its block.
        const std::string_view line(tail.data() + pos, end - pos);
        (line.starts_with("CM_") ? comments : line.starts_with("BA_") ? attributes : values).append(line);
        pos = end;
    }
    // The attribute's definition and default are placed ahead of the BA_ lines that give it
    // values.
    return text + comments + "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 10000;\nBA_DEF_DEF_ \"GenMsgCycleTime\" 0;\n" +
           attributes + values;
}

void BM_ParseDbc5MB(benchmark::State& state) {
    const std::string text = generate_dbc(5 * 1024 * 1024);
    std::size_t messages = 0;
    for (auto _ : state) {
        auto parsed = narvo::parse_dbc_text(text);
        if (!parsed) {
            state.SkipWithError(parsed.error().c_str());
            return;
        }
        // Read here because the next line moves the parsed messages into the database. Building
        // and destroying that database is part of the timed work.
        messages = parsed->messages.size();
        const narvo::DbcDatabase db(std::move(*parsed), "bench.dbc", text);
        benchmark::DoNotOptimize(db.message_index.size());
    }
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["messages"] = static_cast<double>(messages);
    state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * text.size()));
}
BENCHMARK(BM_ParseDbc5MB)->Unit(benchmark::kMillisecond);

// The same file in forms that other tools write: comment lines before messages,
// receivers separated by a comma and a blank, trailing comments on signal lines.
std::string other_tools_form(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t end = text.find('\n', pos) + 1;
        std::string line = text.substr(pos, end - pos);
        // Matches message lines alone: a comment such as "CM_ BO_ 1 ..." has the keyword further
        // in and stays as it is.
        if (line.starts_with("BO_ ")) out += "// message\n";
        // The last ten characters are "ECU2,ECU3" and the newline, as generate_dbc writes them.
        // Other receivers there would make this overwrite the wrong text.
        if (line.starts_with(" SG_ ")) line.replace(line.size() - 10, 10, "ECU2, ECU3 // signal\n");
        out += line;
        pos = end;
    }
    return out;
}

void BM_ParseDbcOtherToolsForms5MB(benchmark::State& state) {
    // The rewriting happens before the loop, and the byte rate below uses the size of the
    // rewritten text, which is larger than that of the generated one.
    const std::string text = other_tools_form(generate_dbc(5 * 1024 * 1024));
    for (auto _ : state) {
        auto parsed = narvo::parse_dbc_text(text);
        if (!parsed) {
            state.SkipWithError(parsed.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(parsed->messages.size());
    }
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
    state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * text.size()));
}
BENCHMARK(BM_ParseDbcOtherToolsForms5MB)->Unit(benchmark::kMillisecond);

// The same file as real tools write it: no VERSION line, tabs and blanks before
// colons in message lines, signals indented by a tab with receivers after a comma
// and a blank, trailing comments, CM_ lines without their semicolon, blanks
// around the semicolons of BA_ lines. Every changed line counts as repaired.
std::pair<std::string, std::size_t> real_world_form(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    std::size_t repaired = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t end = text.find('\n', pos) + 1;
        // Taken without its newline, unlike in other_tools_form, so the edits below count from the
        // last visible character; the newline is put back on output.
        std::string line = text.substr(pos, end - pos - 1);
        pos = end;
        const std::string before = line;
        // The position has already moved on, so skipping is enough to drop the line. It never
        // reaches the counter and is not among the repaired ones.
        if (line.starts_with("VERSION ")) continue;
        if (line.starts_with("BO_ ")) {
            line.replace(3, 1, "\t");
            // The first colon is the one after the message name: "BO_ 1 Message_1: 8 ECU1" becomes
            // "BO_", a tab, then "1 Message_1 : 8 ECU1  // message".
            line.replace(line.find(':'), 1, " :");
            line += "  // message";
        } else if (line.starts_with(" SG_ ")) {
            line.replace(0, 1, "\t");
            // Nine characters here, since the newline is already off the line.
            line.replace(line.size() - 9, 9, "ECU2, ECU3");
        } else if (line.starts_with("CM_ ")) {
            // Drops the semicolon, which generate_dbc writes as the last character of these lines.
            line.pop_back();
        } else if (line.starts_with("BA_ ")) {
            // Puts a blank before the final semicolon, and the next line adds a blank and a tab
            // after it. BA_DEF_ lines lack the blank after "BA_" and do not come here.
            line.insert(line.size() - 1, " ");
            line += " \t";
        }
        // Each message contributes 11 changed lines: its own, eight signals, one comment and one
        // attribute. VAL_ lines and the header lines that are kept pass unchanged.
        if (line != before) ++repaired;
        out += line;
        out += '\n';
    }
    return {out, repaired};
}

void BM_ParseDbcRealWorldForms5MB(benchmark::State& state) {
    const auto [text, repaired] = real_world_form(generate_dbc(5 * 1024 * 1024));
    std::size_t messages = 0;
    for (auto _ : state) {
        auto parsed = narvo::parse_dbc_text(text);
        if (!parsed) {
            state.SkipWithError(parsed.error().c_str());
            return;
        }
        messages = parsed->messages.size();
        // Loading builds the database too: the statement tables and the load warnings.
        const narvo::DbcDatabase db(std::move(*parsed), "bench.dbc", text);
        benchmark::DoNotOptimize(db.warnings.size());
    }
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["repaired_lines"] = static_cast<double>(repaired);
    state.counters["messages"] = static_cast<double>(messages);
    state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * text.size()));
}
BENCHMARK(BM_ParseDbcRealWorldForms5MB)->Unit(benchmark::kMillisecond);

// The same file with every message comment written without its object keyword
// ("CM_ 145 \"...\";"), which no rule reads: each is skipped with a warning.
void BM_ParseDbcSkippedStatements5MB(benchmark::State& state) {
    std::string text = generate_dbc(5 * 1024 * 1024);
    std::size_t written = 0;
    // Searching again from the same position still moves forward, because the erased keyword means
    // the text there no longer matches: "CM_ BO_ 145" has become "CM_ 145".
    for (std::size_t at = text.find("CM_ BO_ "); at != std::string::npos; at = text.find("CM_ BO_ ", at)) {
        text.erase(at + 4, 4);
        ++written;
    }
    std::size_t skipped = 0;
    for (auto _ : state) {
        auto parsed = narvo::parse_dbc_text(text);
        if (!parsed) {
            state.SkipWithError(parsed.error().c_str());
            return;
        }
        skipped = parsed->skipped_statement_count;
        const narvo::DbcDatabase db(std::move(*parsed), "bench.dbc", text);
        benchmark::DoNotOptimize(db.warnings.size());
    }
    // A parser that read some of these comments, or skipped other statements too, would be timed
    // on different work, so a count that differs is reported as an error instead of a rate.
    if (skipped != written) state.SkipWithError("not every unreadable comment was skipped");
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["skipped"] = static_cast<double>(skipped);
    state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * text.size()));
}
BENCHMARK(BM_ParseDbcSkippedStatements5MB)->Unit(benchmark::kMillisecond);

void BM_DecodeFramesThroughIndex(benchmark::State& state) {
    const std::string text = generate_dbc(200 * 1024);
    auto parsed = narvo::parse_dbc_text(text);
    if (!parsed) {
        state.SkipWithError(parsed.error().c_str());
        return;
    }
    const narvo::DbcDatabase db(std::move(*parsed), "bench.dbc", text);
    const std::uint32_t message_count = static_cast<std::uint32_t>(db.dbc.messages.size());
    std::vector<std::uint8_t> payload = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    std::uint32_t id = 1;
    std::int64_t decoded = 0;
    double sum = 0;
    for (auto _ : state) {
        const narvo::Message* message = db.message_for_frame(id, false);
        // Runs through 1 to message_count and back to 1, the consecutive identifiers generate_dbc
        // assigns. The lookup result is used without a null check, so the two must stay in step.
        id = id % message_count + 1;
        // Changes the first byte from frame to frame so that the decoded values are not constant;
        // identifier 256 gives 0.
        payload[0] = static_cast<std::uint8_t>(id);
        for (const narvo::Signal& signal : message->signals) {
            if (db.signal_active(payload, *message, signal)) sum += narvo::decode_signal(payload, signal);
        }
        // One iteration is one frame and adds all eight of its signals to the count.
        decoded += static_cast<std::int64_t>(message->signals.size());
    }
    benchmark::DoNotOptimize(sum);
    state.counters["signal_decodes_per_s"] = benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeFramesThroughIndex);

// Messages of a multiplexor and seven signals that SG_MUL_VAL_ ranges select,
// one of them a nested multiplexor: every frame runs the extended rule.
std::string generate_multiplexed_dbc(std::uint32_t messages) {
    std::string text = "VERSION \"bench\"\n\nNS_ :\n\nBS_:\n\nBU_: ECU1 ECU2\n\n";
    // Kept apart so that the range entries follow all the messages they refer to.
    std::string entries;
    for (std::uint32_t id = 1; id <= messages; ++id) {
        text += fmt::format("BO_ {} Muxed_{}: 8 ECU1\n", id, id);
        text += fmt::format(" SG_ Sel_{} M : 0|8@1+ (1,0) [0|255] \"\" ECU2\n", id);
        text += fmt::format(" SG_ Sub_{} m1M : 8|8@1+ (1,0) [0|255] \"\" ECU2\n", id);
        entries += fmt::format("SG_MUL_VAL_ {} Sub_{} Sel_{} 1-1;\n", id, id, id);
        for (int s = 2; s < 8; ++s) {
            text += fmt::format(" SG_ Signal_{}_{} m{} : {}|8@1+ (0.5,-10) [-10|117.5] \"unit\" ECU2\n", id, s, s, s * 8);
            // Signals 2 to 4 hang on the outer selector with overlapping ranges (2-4, 3-5 and 4-6,
            // each also 200-255). Signals 5 to 7 hang on the nested one with 0-50, 0-60 and 0-70.
            entries += s < 5 ? fmt::format("SG_MUL_VAL_ {} Signal_{}_{} Sel_{} {}-{}, 200-255;\n", id, id, s, id, s, s + 2)
                             : fmt::format("SG_MUL_VAL_ {} Signal_{}_{} Sub_{} 0-{};\n", id, id, s, id, s * 10);
        }
        text += "\n";
    }
    return text + entries;
}

void BM_DecodeMultiplexedFramesThroughIndex(benchmark::State& state) {
    const std::string text = generate_multiplexed_dbc(500);
    auto parsed = narvo::parse_dbc_text(text);
    if (!parsed) {
        state.SkipWithError(parsed.error().c_str());
        return;
    }
    const narvo::DbcDatabase db(std::move(*parsed), "bench.dbc", text);
    const auto message_count = static_cast<std::uint32_t>(db.dbc.messages.size());
    // Byte 1 is the nested selector; its value 40 lies in the ranges of signals 5, 6 and 7, so
    // these depend only on whether the nested selector is itself active.
    std::vector<std::uint8_t> payload = {0, 40, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    std::uint32_t id = 1;
    std::int64_t decoded = 0;
    std::int64_t active = 0;
    double sum = 0;
    for (auto _ : state) {
        const narvo::Message* message = db.message_for_frame(id, false);
        id = id % message_count + 1;
        payload[0] = static_cast<std::uint8_t>(id % 6);  // selector 0..5: nested and ranged paths both taken
        for (const narvo::Signal& signal : message->signals) {
            if (!db.signal_active(payload, *message, signal)) continue;
            sum += narvo::decode_signal(payload, signal);
            ++active;
        }
        // Counts inactive signals as well, so the rate below covers the activity check and not
        // just the decoding.
        decoded += static_cast<std::int64_t>(message->signals.size());
    }
    benchmark::DoNotOptimize(sum);
    state.counters["signals_per_s"] = benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
    // By the ranges, selectors 0 to 5 make 1, 5, 2, 3, 4 and 3 of the eight signals active, 18 of
    // 48, so a share near 0.375 is expected. A clear shift means the multiplexing rule or the
    // generated ranges changed.
    state.counters["active_share"] = decoded > 0 ? static_cast<double>(active) / static_cast<double>(decoded) : 0.0;
}
BENCHMARK(BM_DecodeMultiplexedFramesThroughIndex);

}  // namespace
