// The fuzz target's seeds and 200,000 deterministic mutations of them: every
// input ends within its budget, and under NARVO_ASAN without a sanitizer report.

#include <ctime>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "fuzz/script_fuzz.hpp"
#include "script/workspace.hpp"
#include "support/xorshift.hpp"

namespace narvo {
namespace {

std::vector<std::string> read_seeds() {
    std::vector<std::string> seeds;
    for (const auto& script : default_script_items()) seeds.push_back(script.source);
    const std::filesystem::path folder = std::filesystem::path(NARVO_SOURCE_DIR) / "tests/script/fuzz/seeds";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return seeds;
}


std::string mutate(const std::string& seed, const std::vector<std::string>& seeds, test::Xorshift64& random) {
    static const std::vector<std::string> tokens = {
        "{", "}", "(", ")", "\"", "//", ";", ",", "[", "]", "\n", " else ", "if ", "for i in 0..256 ", "let x = ",
        "x += 1", "stop", "return ", "abort(a)", "- - -", "((((", "0x", "0b", ".", "_", "~", "<<", ">>", "==", "&&",
        "||", "1e308", "4294967296", "frame_byte(63)", "crc8(0, 8, 7, 0, 0, true, false)", "get_sysvar(\"limit\")",
        "set_sysvar(\"limit\", 1)", "send_message(0x1, [1])", "set_signal(\"M\", \"S\", 1)", "f(", "fn f(a) {",
        "on message 0x100 {", "on timer 1ms {", "}else{", "} else if x > 1 {", "\xC2\xA0", "\xE3\x80\x80", "\xFF"};
    std::string out = seed;
    const std::size_t edits = 1 + random.below(8);
    for (std::size_t i = 0; i < edits; ++i) {
        const std::size_t at = random.below(out.size() + 1);
        switch (random.below(5)) {
        case 0: out.insert(at, tokens[random.below(tokens.size())]); break;
        case 1:
            if (!out.empty()) out.erase(at == out.size() ? at - 1 : at, 1 + random.below(16));
            break;
        case 2:
            if (!out.empty()) out[at == out.size() ? at - 1 : at] = static_cast<char>(random.next());
            break;
        case 3: {
            const std::string& other = seeds[random.below(seeds.size())];
            const std::size_t from = random.below(other.size() + 1);
            out.insert(at, other.substr(from, random.below(200)));
            break;
        }
        default: {
            const std::size_t from = random.below(out.size() + 1);
            out.insert(at, out.substr(from, random.below(64)));
            break;
        }
        }
        if (out.size() > 768) out.resize(768);
    }
    return out;
}

// The mutations run as eight tests, so that they spread over the cores: each
// draws the whole sequence and runs every eighth input of it, the first also
// the seeds as they are.
constexpr int kShares = 8;

double thread_processor_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

class ScriptFuzz : public ::testing::TestWithParam<int> {};

TEST_P(ScriptFuzz, SeedsAndDeterministicMutations) {
    const auto seeds = read_seeds();
    ASSERT_GT(seeds.size(), 10u);
    const int share = GetParam();
    if (share == 0) {
        for (const auto& seed : seeds) fuzz::run_script_input(seed);
    }
    test::Xorshift64 random{0x9E3779B97F4A7C15ULL};
    const double start = thread_processor_seconds();
    for (int i = 0; i < 200'000; ++i) {
        const std::string input = mutate(seeds[random.below(seeds.size())], seeds, random);
        if (i % kShares == share) fuzz::run_script_input(input);
    }
    // The work of every input stays bounded: its processor time, which other
    // load on the machine does not stretch as it stretches the wall clock.
    EXPECT_LT(thread_processor_seconds() - start, 120.0);
}

INSTANTIATE_TEST_SUITE_P(Share, ScriptFuzz, ::testing::Range(0, kShares));

}  // namespace
}  // namespace narvo
