// Every DBC file of the corpus of files written by other tools loads.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "dbc/grammar.hpp"
#include "dbc/render.hpp"
#include "dbc/database.hpp"
#include "dbc/codec.hpp"

namespace narvo {
namespace {

std::filesystem::path corpus_dbc_dir() {
    const char* env = std::getenv("NARVO_CORPUS_DIR");
    const std::filesystem::path root = env != nullptr && *env != '\0' ? env : "/work/shared/corpus";
    return root / "dbc";
}

std::size_t signal_count(const DBC& dbc) {
    std::size_t count = 0;
    for (const Message& message : dbc.messages) count += message.signals.size();
    return count;
}

TEST(DbcCorpus, EveryFileLoads) {
    const std::filesystem::path dir = corpus_dbc_dir();
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "DBC corpus not found at " << dir;
    int files = 0;
    int strictly_read = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string extension = entry.path().extension().string();
        for (char& ch : extension) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (extension != ".dbc") continue;
        ++files;
        const std::string name = entry.path().filename().string();
        const auto loaded = load_dbc_file(entry.path());
        EXPECT_TRUE(loaded.has_value()) << name << ": " << loaded.error();
        if (!loaded) continue;
        // Where the strict grammar reads the whole text, loading gives exactly its result.
        std::string text = loaded->source_text;
        if (!text.ends_with('\n') && !text.ends_with('\r')) text += '\n';
        const auto strict = dbc_grammar(text);
        if (strict && strict->rest.find_first_not_of(" \t\r\n") == std::string_view::npos) {
            ++strictly_read;
            EXPECT_EQ(render_dbc(strict->dbc), render_dbc(loaded->dbc)) << name;
        }
    }
    EXPECT_GT(files, 0);
    EXPECT_GT(strictly_read, 0);
}

// Files in forms the strict grammar does not read, with what each visibly holds.
TEST(DbcCorpus, FilesOfOtherToolsKeepTheirContent) {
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

}  // namespace
}  // namespace narvo
