// Every corpus DBC that loads is written by the DBC text writer, alone and
// spliced into its own text, and read back: by our loader to the same
// messages, signals and values, and by canmatrix to the same messages and signals.

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dbc/corpus_support.hpp"
#include "dbc/database.hpp"
#include "dbc/splice.hpp"
#include "base/text_trim.hpp"
#include "dbc/writer.hpp"
#include "platform/atomic_file.hpp"
#include "support/corpus.hpp"
#include "support/log_test_support.hpp"

namespace narvo {
namespace {

// Takes corpus files through the writer and compares flat text renderings of the drafts before and
// after. The first test parses the written text and the spliced text in memory; the second puts
// the written text into a temporary directory and compares canmatrix's view of it with lines built
// from the drafts. Both sides of a comparison pass through the same helper, so changes the writer
// makes on purpose, such as cleaned names, rounded numbers and line feeds, do not count as
// differences. Both tests skip when no corpus is found and demand a minimum number of compared
// files otherwise.
struct CorpusDbc {
    std::string name;
    DbcDatabase database;
};

// A missing directory gives an empty list, on which the tests skip. Files that do not load are
// left out without a message, so the tests check at the end how many were compared.
std::vector<CorpusDbc> loadable_corpus() {
    std::vector<CorpusDbc> files;
    const std::filesystem::path dir = test::corpus_dbc_dir();
    if (!std::filesystem::is_directory(dir)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string extension = entry.path().extension().string();
        // The parameter is unsigned char because std::tolower is undefined for negative values,
        // which a plain char can hold. The lowering lets "X.DBC" count as ".dbc".
        std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
        if (extension != ".dbc") continue;
        auto loaded = load_dbc_file(entry.path());
        if (loaded) files.push_back({entry.path().filename().string(), std::move(*loaded)});
    }
    // Directory iteration has no defined order; sorting by name makes runs and their failure
    // output repeatable.
    std::sort(files.begin(), files.end(), [](const CorpusDbc& a, const CorpusDbc& b) { return a.name < b.name; });
    return files;
}

// Going through the writer's own format makes both sides lose the same digits: 1e-12 is written as
// "0" and so compares as 0.
double written_number(double value) { return std::stod(format_dbc_number(value)); }

// A text as DBC text holds it: line feeds only, nothing when blank.
std::string written_text(std::string_view text) {
    if (is_blank(text)) return {};
    std::string out;
    // A carriage return before a line feed is dropped, as the line feed is copied in the next
    // round; a lone or final one becomes a line feed. "a\r\nb" and "a\rb" both give "a\nb".
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') out += text[i];
        else if (i + 1 >= text.size() || text[i + 1] != '\n') out += '\n';
    }
    return out;
}

// Comparing value and label pairs keeps the layout of the list text out of the result. The reader
// holds the position between calls, and the loop ends when no further entry comes back.
std::vector<std::pair<std::string, std::string>> description_entries(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> entries;
    DbcListReader reader(text);
    while (auto entry = split_dbc_list_next(reader)) entries.push_back(*entry);
    return entries;
}

// What a message looks like once written: names after the identifier rule,
// numbers after the number rule, texts as the DBC can hold them.
std::string comparable(const DraftMessage& message) {
    // Cleaning runs on the original and on the text read back, so this relies on a clean name
    // staying as it is when cleaned again.
    std::string out = fmt::format("BO {} {} {} {} [{}]\n", message.id, sanitize_dbc_identifier(message.name), message.size,
                                  sanitize_dbc_identifier(message.transmitter), written_text(message.comment));
    for (const DraftAttribute& attribute : message.attributes) {
        const std::string value(trim_dbc_value(attribute.value));
        // The writer writes no value for a blank attribute, so nothing of it can come back; it is
        // left out on both sides. The numeric definition is not part of the rendering.
        if (!value.empty()) out += fmt::format("  BA {}={} {}\n", attribute.name, value, fmt::join(attribute.enum_values, "|"));
    }
    for (const DraftSignal& signal : message.signals) {
        const std::vector<std::string> receivers = dbc_node_tokens(signal.receivers);
        std::string unit = signal.unit;
        // The writer drops quotes inside a unit, so they must not count here: "deg C" with and
        // without its own quotes is the same unit.
        std::erase(unit, '"');
        // A signal without receivers is written with the placeholder node, so the empty text has
        // to render like the placeholder it is read back as.
        out += fmt::format("  SG {} '{}' {}|{} {} {} ({},{}) [{}|{}] '{}' {} [{}]\n", sanitize_dbc_identifier(signal.name),
                           trim_dbc_value(signal.multiplexer), signal.start_bit, signal.size,
                           signal.byte_order == ByteOrder::LittleEndian ? "LE" : "BE", signal.is_signed ? "-" : "+",
                           written_number(signal.factor), written_number(signal.offset), written_number(signal.min),
                           written_number(signal.max), unit,
                           receivers.empty() ? std::string(kPlaceholderNode) : fmt::format("{}", fmt::join(receivers, ",")),
                           written_text(signal.comment));
        for (const auto& [value, label] : description_entries(signal.value_descriptions)) {
            out += fmt::format("    VAL {} '{}'\n", value, label);
        }
    }
    return out;
}

// One string for each message lets a failed comparison point at the message that differs. Message
// order counts too.
std::vector<std::string> comparable(const std::vector<DraftMessage>& messages) {
    std::vector<std::string> out;
    for (const DraftMessage& message : messages) out.push_back(comparable(message));
    return out;
}

// What the writer leaves alone and the splice must keep.
std::string kept_content(const DBC& dbc) {
    // Comments on messages and signals come from the drafts and are written anew; the other kinds
    // must survive the splice and are counted.
    std::size_t other_comments = 0;
    for (const Comment& comment : dbc.comments) {
        if (!std::holds_alternative<CommentMessage>(comment) && !std::holds_alternative<CommentSignal>(comment)) ++other_comments;
    }
    // Descriptions of signal values belong to the writer, those of environment variables to the
    // source text.
    std::size_t env_descriptions = 0;
    for (const ValueDescription& description : dbc.value_descriptions) {
        if (std::holds_alternative<ValueDescriptionEnvVar>(description)) ++env_descriptions;
    }
    // Apart from the version text these are sizes, so a statement lost or doubled by the splice
    // changes the string.
    return fmt::format("version '{}' symbols {} tables {} env {} envdata {} types {} comments {} defaults {} groups {} "
                       "valtypes {} mux {} transmitters {} env-values {}",
                       dbc.version.text, dbc.new_symbols.size(), dbc.value_tables.size(), dbc.environment_variables.size(),
                       dbc.environment_variable_data.size(), dbc.signal_types.size(), other_comments,
                       dbc.attribute_defaults.size(), dbc.signal_groups.size(), dbc.signal_extended_value_type_list.size(),
                       dbc.extended_multiplex.size(), dbc.message_transmitters.size(), env_descriptions);
}

// Lines "{id} {extended} {name} {signals}"; without names, "{id} {extended} {signal count}".
std::vector<std::string> without_names(const std::vector<std::string>& lines, bool names) {
    if (names) return lines;
    std::vector<std::string> counted;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string id, extended, name, signals;
        // For a message without signals the fourth read finds nothing and the text stays empty,
        // which counts as 0. Otherwise the commas plus one give the count: "A,B,C" gives 3.
        words >> id >> extended >> name >> signals;
        counted.push_back(fmt::format("{} {} {}", id, extended, signals.empty() ? 0 : 1 + std::count(signals.begin(), signals.end(), ',')));
    }
    return counted;
}

// The parser can succeed while skipping statements it does not know, so a value here does not
// prove that the whole text was understood; the comparison with the drafts has to show that.
std::expected<DbcDatabase, std::string> read_back(const std::string& text) {
    auto parsed = parse_dbc_text(text);
    if (!parsed) return std::unexpected(parsed.error());
    return DbcDatabase(std::move(*parsed), {}, text);
}

TEST(DbcWriterCorpus, WrittenAndSplicedTextsReadBackToTheSameModel) {
    const std::vector<CorpusDbc> corpus = loadable_corpus();
    if (corpus.empty()) GTEST_SKIP() << "DBC corpus not found at " << test::corpus_dbc_dir();
    int round_trips = 0;
    for (const CorpusDbc& file : corpus) {
        const std::vector<DraftMessage> messages = draft_messages_from_database(file.database);
        const auto sections = write_dbc_sections(messages, draft_nodes_from_database(file.database));
        ASSERT_TRUE(sections.has_value()) << file.name << ": " << sections.error();
        const std::string alone = *write_dbc_text(messages, draft_nodes_from_database(file.database));
        const std::string spliced = splice_dbc_text(file.database.source_text, *sections);
        // The splice has to turn the line ends of the source text into line feeds as well, not
        // just write its own that way.
        EXPECT_EQ(spliced.find('\r'), std::string::npos) << file.name;
        // One blank line at the end is allowed, two are not.
        EXPECT_TRUE(spliced.ends_with("\n") && !spliced.ends_with("\n\n\n")) << file.name;
        // The pairs hold pointers, so the two texts are not copied into the list.
        for (const auto& [kind, text] : {std::pair{"written", &alone}, std::pair{"spliced", &spliced}}) {
            const auto back = read_back(*text);
            ASSERT_TRUE(back.has_value()) << file.name << " (" << kind << "): " << back.error() << "\n" << *text;
            EXPECT_EQ(comparable(draft_messages_from_database(*back)), comparable(messages)) << file.name << " (" << kind << ")";
        }
        // Reading this text again cannot fail, as the assertion in the loop has passed for it.
        // Only the spliced text is checked for kept content, because the text written alone starts
        // from the drafts and has none of it.
        const auto spliced_back = read_back(spliced);
        EXPECT_EQ(kept_content(spliced_back->dbc), kept_content(file.database.dbc)) << file.name;
        ++round_trips;
    }
    // Without this a corpus that mostly fails to load would pass with little tested.
    EXPECT_GT(round_trips, 60);
}

TEST(DbcWriterCorpus, CanmatrixReadsTheWrittenTextsAlike) {
    if (!test_support::canmatrix_available()) GTEST_SKIP() << "python3-canmatrix is not installed";
    const std::vector<CorpusDbc> corpus = loadable_corpus();
    if (corpus.empty()) GTEST_SKIP() << "DBC corpus not found at " << test::corpus_dbc_dir();
    testing::TempDir dir;
    std::vector<std::filesystem::path> written;
    std::map<std::string, std::vector<std::string>> ours;
    std::set<std::string> long_names;
    for (const CorpusDbc& file : corpus) {
        const std::vector<DraftMessage> messages = draft_messages_from_database(file.database);
        const auto text = write_dbc_text(messages, draft_nodes_from_database(file.database));
        ASSERT_TRUE(text.has_value()) << file.name;
        // The prefix keeps the written file apart from its original, since canmatrix's results are
        // looked up by file name.
        const std::filesystem::path path = dir.path() / ("written_" + file.name);
        ASSERT_TRUE(platform::write_file_atomically(path, *text).has_value());
        written.push_back(path);
        if (text->find("LongSymbol\"") != std::string::npos) long_names.insert(file.name);
        std::vector<std::string>& lines = ours[file.name];
        for (const DraftMessage& message : messages) {
            std::vector<std::string> signals;
            for (const DraftSignal& signal : message.signals) signals.push_back(sanitize_dbc_identifier(signal.name));
            // Bit 31 of the stored identifier marks an extended frame. It is split off into its
            // own 0 or 1 field, to match the layout of canmatrix's lines.
            lines.push_back(fmt::format("{} {} {} {}", message.id & kFrameIdMask, (message.id & 0x80000000U) != 0 ? 1 : 0,
                                        sanitize_dbc_identifier(message.name), fmt::join(signals, ",")));
        }
    }
    // canmatrix reads the originals too: a file it cannot read as written by
    // another tool is no measure of ours.
    for (const CorpusDbc& file : corpus) written.push_back(test::corpus_dbc_dir() / file.name);
    const auto theirs = test_support::canmatrix_view(written);
    int compared = 0;
    for (const auto& [name, lines] : ours) {
        if (!theirs.contains(name)) continue;
        const auto their = theirs.find("written_" + name);
        EXPECT_NE(their, theirs.end()) << "canmatrix cannot read the written " << name;
        // The expectation above reports the failure but does not stop the test, so the end
        // iterator must be kept from being dereferenced below.
        if (their == theirs.end()) continue;
        // canmatrix shows the long names of "SystemMessageLongSymbol" attributes.
        const bool names = !long_names.contains(name);
        // Where canmatrix shows long names, both sides are cut down to identifier, extended flag
        // and signal count; elsewhere the names are compared as well.
        EXPECT_EQ(without_names(their->second, names), without_names(lines, names)) << name;
        ++compared;
    }
    // Files that canmatrix cannot read in the original are passed over, so this makes sure that
    // enough were left to compare.
    EXPECT_GT(compared, 60);
}

}  // namespace
}  // namespace narvo
