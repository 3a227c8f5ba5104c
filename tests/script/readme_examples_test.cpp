// The script examples the README shows are scripts the Script tab accepts:
// each fenced block marked `narvo-script` passes the syntax check as it is.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/read_file.hpp"
#include "script/syntax_check.hpp"

namespace narvo {
namespace {

// The bodies of the README's fenced blocks marked narvo-script, in order.
std::vector<std::string> readme_script_blocks(const std::string& readme) {
    std::vector<std::string> blocks;
    const std::string opening = "```narvo-script\n";
    for (auto at = readme.find(opening); at != std::string::npos; at = readme.find(opening, at)) {
        at += opening.size();
        const auto end = readme.find("\n```", at);
        if (end == std::string::npos) break;
        blocks.push_back(readme.substr(at, end - at));
        at = end;
    }
    return blocks;
}

TEST(ReadmeScripts, EveryExampleScriptPassesTheSyntaxCheck) {
    const auto readme = platform::read_file_bytes(NARVO_SOURCE_DIR "/README.md");
    ASSERT_TRUE(readme.has_value()) << readme.error();
    const std::vector<std::string> blocks = readme_script_blocks(*readme);
    ASSERT_FALSE(blocks.empty()) << "the README shows no narvo-script block";
    for (const std::string& block : blocks) {
        EXPECT_EQ(check_script_syntax(block, {}), std::nullopt) << block;
    }
    // A block written on one line is the fault the examples must not teach.
    EXPECT_NE(check_script_syntax("on start { log(\"x\"); }", {}), std::nullopt);
}

}  // namespace
}  // namespace narvo
