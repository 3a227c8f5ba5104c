// Every DBC file of the corpus of files written by other tools loads.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "parser/dbc_grammar.hpp"
#include "parser/dbc_render.hpp"
#include "parser/parser_dbc.hpp"
#include "parser/signal_codec.hpp"

namespace narvo {
namespace {

std::filesystem::path corpus_dbc_dir() {
    const char* env = std::getenv("NARVO_CORPUS_DIR");
    const std::filesystem::path root = env != nullptr && *env != '\0' ? env : "/work/shared/corpus";
    return root / "dbc";
}

// Files whose quirks the DBC grammar refuses, and the start of the error each
// must give. Everything else in the corpus loads.
const std::map<std::string, std::string>& broken_files() {
    static const std::map<std::string, std::string> files = {
        // No "NS_ :" header at all (a required section).
        {"CamelCaseEmpty.dbc", "Syntax(Error(Error { input: \"\", code: Tag }))"},
        {"message-dlc-zero.dbc", "Syntax(Error(Error { input: \"\", code: Tag }))"},
        {"no_signals.dbc", "Syntax(Error(Error { input: \"\", code: Tag }))"},
        {"variable_dlc.dbc", "Syntax(Error(Error { input: \"\", code: Tag }))"},
        {"vframeformat_int.dbc", "Syntax(Error(Error { input: \"\", code: Tag }))"},
        // "NS_:" without the space before the colon.
        {"empty_ns.dbc", "Syntax(Error(Error { input: \"NS_:"},
        // "//" comment lines, which DBC does not have.
        {"foobar.dbc", "Syntax(Error(Error { input: \"// A comment."},
        {"issue_168.DBC", "Syntax(Error(Error { input: \"// A comment."},
        {"socialledge.dbc", "Incomplete: the DBC text could not be read from line 69: \"// Hello"},
        // Receivers separated by a comma and a space.
        {"open_actuator.dbc", "Incomplete: the DBC text could not be read from line 55: \"SG_ CRC8_STAT1"},
        // An empty signal group written without a space before the semicolon.
        {"issue_228.dbc", "Incomplete: the DBC text could not be read from line 57: \"SIG_GROUP_ 1 Empty"},
        // Access type "DUMMY_NODE_VECTOR8000" (only 0..3 are access types).
        {"emc32.dbc", "Incomplete: the DBC text could not be read from line 50: \"EV_ EMC_Modulation"},
    };
    return files;
}

TEST(DbcCorpus, EveryFileLoadsOrGivesItsError) {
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
        const auto broken = broken_files().find(name);
        if (broken == broken_files().end()) {
            ASSERT_TRUE(loaded.has_value()) << name << ": " << loaded.error();
            // Where the strict grammar reads the whole text, loading gives exactly its result.
            std::string text = loaded->source_text;
            if (!text.ends_with('\n') && !text.ends_with('\r')) text += '\n';
            const auto strict = dbc_grammar(text);
            if (strict && strict->rest.find_first_not_of(" \t\r\n") == std::string_view::npos) {
                ++strictly_read;
                EXPECT_EQ(render_dbc(strict->dbc), render_dbc(loaded->dbc)) << name;
            }
        } else {
            ASSERT_FALSE(loaded.has_value()) << name;
            EXPECT_TRUE(loaded.error().starts_with(broken->second)) << name << ": " << loaded.error();
        }
    }
    EXPECT_GT(files, 0);
    EXPECT_GT(strictly_read, 0);
}

}  // namespace
}  // namespace narvo
