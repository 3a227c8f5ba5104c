// Every DBC file of the corpus of files written by other tools loads.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dbc/grammar.hpp"
#include "dbc/render.hpp"
#include "dbc/database.hpp"
#include "dbc/codec.hpp"
#include "dbc/corpus_support.hpp"
#include "support/corpus.hpp"

namespace narvo {
namespace {
using test_support::canmatrix_view;
using test::corpus_dbc_dir;

// Gives one total per file, so a signal that lands in the wrong message of the same file leaves
// the result unchanged.
std::size_t signal_count(const DBC& dbc) {
    std::size_t count = 0;
    for (const Message& message : dbc.messages) count += message.signals.size();
    return count;
}

// Reads the corpus in two ways: each file with load_dbc_file, then the loaded text with
// dbc_grammar. Without the corpus folder the test is skipped, not failed.
TEST(DbcCorpus, EveryFileLoads) {
    const std::filesystem::path dir = corpus_dbc_dir();
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "DBC corpus not found at " << dir;
    int files = 0;
    int strictly_read = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string extension = entry.path().extension().string();
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values other than EOF. Lower case lets "issue_168.DBC" pass the ".dbc" check below.
        for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (extension != ".dbc") continue;
        ++files;
        const std::string name = entry.path().filename().string();
        const auto loaded = load_dbc_file(entry.path());
        EXPECT_TRUE(loaded.has_value()) << name << ": " << loaded.error();
        // EXPECT_TRUE above lets the loop go on to the other files, so a failed load must leave
        // here before it is dereferenced.
        if (!loaded) continue;
        // Where the strict grammar reads the whole text, loading gives exactly its result.
        std::string text = loaded->source_text;
        if (!text.ends_with('\n') && !text.ends_with('\r')) text += '\n';
        const auto strict = dbc_grammar(text);
        // A strict parse may succeed and still leave text over in rest, so a file counts as
        // strictly read only if nothing but blanks and line ends remains. The two results are
        // compared as rendered text, which shows where they disagree.
        if (strict && strict->rest.find_first_not_of(" \t\r\n") == std::string_view::npos) {
            ++strictly_read;
            EXPECT_EQ(render_dbc(strict->dbc), render_dbc(loaded->dbc)) << name;
        }
    }
    // Both counts must be positive; otherwise an empty folder, or a grammar that stops early in
    // each file, would pass without one comparison.
    EXPECT_GT(files, 0);
    EXPECT_GT(strictly_read, 0);
}

// Files in forms the strict grammar does not read, with what each visibly holds.
TEST(DbcCorpus, FilesOfOtherToolsKeepTheirContent) {
    // Rows fill these fields by position, so a new or moved field changes the meaning of each row
    // below.
    struct Expected {
        const char* file;
        std::size_t messages;
        std::size_t signals;
        std::size_t new_symbols;
        std::size_t comments;
        std::size_t environment_variables;
        std::size_t signal_groups;
    };
    const Expected files[] = {
        // No "NS_ :" header.
        {"CamelCaseEmpty.dbc", 1, 0, 0, 0, 0, 0},
        {"message-dlc-zero.dbc", 1, 0, 0, 0, 0, 0},
        {"no_signals.dbc", 2, 0, 0, 0, 0, 0},
        {"variable_dlc.dbc", 2, 8, 0, 0, 0, 0},
        {"vframeformat_int.dbc", 2, 2, 0, 0, 0, 0},
        // "NS_:" without the blank.
        {"empty_ns.dbc", 0, 0, 0, 0, 0, 0},
        // "//" comment lines and trailing comments.
        {"foobar.dbc", 5, 8, 28, 3, 0, 1},
        {"issue_168.DBC", 5, 8, 28, 3, 0, 1},
        {"socialledge.dbc", 5, 19, 28, 4, 0, 0},
        // Receivers "Driver, Actuator".
        {"open_actuator.dbc", 5, 21, 28, 4, 0, 0},
        // An empty signal group ":;".
        {"issue_228.dbc", 2, 5, 28, 0, 0, 1},
        // Access types "DUMMY_NODE_VECTOR8000" of string variables.
        {"emc32.dbc", 1, 5, 28, 1, 17, 0},
    };
    const std::filesystem::path dir = corpus_dbc_dir();
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "DBC corpus not found at " << dir;
    for (const Expected& expected : files) {
        const auto loaded = load_dbc_file(dir / expected.file);
        // Unlike in EveryFileLoads, the first file that fails to load ends this test.
        ASSERT_TRUE(loaded.has_value()) << expected.file << ": " << loaded.error();
        const DBC& dbc = loaded->dbc;
        EXPECT_EQ(dbc.messages.size(), expected.messages) << expected.file;
        EXPECT_EQ(signal_count(dbc), expected.signals) << expected.file;
        EXPECT_EQ(dbc.new_symbols.size(), expected.new_symbols) << expected.file;
        EXPECT_EQ(dbc.comments.size(), expected.comments) << expected.file;
        EXPECT_EQ(dbc.environment_variables.size(), expected.environment_variables) << expected.file;
        EXPECT_EQ(dbc.signal_groups.size(), expected.signal_groups) << expected.file;
    }
}

// `names`: with message and signal names; without them, their signal counts
// (canmatrix shows the long names of "SystemSignalLongSymbol" attributes).
std::vector<std::string> message_view(const std::vector<std::string>& lines, bool names) {
    if (names) return lines;
    std::vector<std::string> counted;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string id, extended, name, signals;
        words >> id >> extended >> name >> signals;
        // A message without signals has no fourth word, so signals stays empty and counts as 0.
        // Otherwise the commas plus one give the number: "256 0 Engine Mux,Rpm,Temp" has two
        // commas and becomes "256 0 3".
        const auto count = signals.empty() ? 0 : 1 + std::count(signals.begin(), signals.end(), ',');
        counted.push_back(fmt::format("{} {} {}", id, extended, count));
    }
    return counted;
}

// Writes the messages in the line form that canmatrix_view returns, in the order in which the DBC
// holds them. Whole vectors are compared later, so the order of messages and signals counts as
// well.
std::vector<std::string> our_view(const DBC& dbc) {
    std::vector<std::string> lines;
    for (const Message& message : dbc.messages) {
        std::string signals;
        for (const Signal& signal : message.signals) signals += (signals.empty() ? "" : ",") + signal.name;
        const std::uint32_t id = message.message_id.value;
        // Bit 31 of the raw identifier marks an extended frame and is printed as a separate second
        // word: 2147484672 is 0x80000400 and prints as "1024 1".
        lines.push_back(fmt::format("{} {} {} {}", id & kFrameIdMask, (id & 0x80000000U) != 0 ? 1 : 0,
                                    message.message_name, signals));
    }
    return lines;
}

TEST(DbcCorpus, SameMessagesAndSignalsAsCanmatrix) {
    if (std::system("/usr/bin/python3 -c 'import canmatrix' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3-canmatrix is not installed (apt-get install python3-canmatrix)";
    }
    const std::filesystem::path dir = corpus_dbc_dir();
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "DBC corpus not found at " << dir;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string extension = entry.path().extension().string();
        for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (extension == ".dbc") files.push_back(entry.path());
    }
    // directory_iterator gives no fixed order; sorting keeps the command line and the order of
    // failures the same on each run.
    std::sort(files.begin(), files.end());
    const auto theirs = canmatrix_view(files);
    ASSERT_FALSE(theirs.empty()) << "canmatrix read none of the corpus files";
    int compared = 0;
    for (const auto& file : files) {
        const auto their = theirs.find(file.filename().string());
        if (their == theirs.end()) continue;  // canmatrix cannot read it either
        const auto loaded = load_dbc_file(file);
        ASSERT_TRUE(loaded.has_value()) << file.filename() << ": " << loaded.error();
        // The closing quote makes this match quoted names that end in LongSymbol, such as
        // "SystemMessageLongSymbol" and "SystemSignalLongSymbol". For these files message_view
        // reduces both sides to identifier, frame kind and signal count.
        const bool long_names = loaded->source_text.find("LongSymbol\"") != std::string::npos;
        EXPECT_EQ(message_view(our_view(loaded->dbc), !long_names), message_view(their->second, !long_names))
            << file.filename();
        ++compared;
    }
    // Files that canmatrix could not read are passed over above, so this lower limit keeps the
    // test from passing on only a few comparisons.
    EXPECT_GT(compared, 40);
}

}  // namespace
}  // namespace narvo
