// Both document readers and the package reader over seeds (the demo app and
// small documents of every record) and 100,000 deterministic mutations of
// them: each input gives a document or one error, and a document read back
// from its own text is read again. Under NARVO_ASAN without a sanitizer report.

#include "app_builder/document_json.hpp"
#include "app_builder/finite_fields.hpp"
#include "app_builder/package.hpp"
#include "app_builder/run.hpp"
#include "app_builder/validate.hpp"
#include "support/xorshift.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

// Feeds seed documents and random mutations of them to the readers and checks that whatever reads
// can be written and read again. The seeds are both inputs in their own right and the stock from
// which mutations are cut and spliced. Each seed must be accepted by at least one reader before it
// is exercised; mutated inputs may be refused, so for them only the agreement between parser,
// reader and writer is checked. A fatal failure inside a check ends the loop after that input.
std::vector<std::string> seeds() {
    GuiAppWorkspaceState demo = GuiAppWorkspaceState::make_default();
    std::vector<std::string> out = {
        "{}", "[]", R"(["Panel"])", R"({"selected_connection": [3, 4], "next_id": 18446744073709551615})",
        R"({"widgets": [[7, "Status", {"Label": {"text": "Status"}}], {"id": 1, "name": "g", "kind": {"Gauge": ["g", 1, 0, 100]},
            "position": [0.1, 2], "size": [1e308, -1], "style": [2.0], "binding": [1, 256, "S", {"start_bit": 18446744073709551615,
            "bit_len": 64, "byte_order": "BigEndian", "value_type": "Signed"}], "value_transform": [1, 0, 0, 100]}]})",
        R"({"widgets": [{"id": 5, "name": "t", "kind": {"ResultTable": {"max_rows": 18446744073709551615}}},
            {"id": 6, "name": "l", "kind": {"Line": [2, "Dashed", "Arrow", {"Circle": null}, 45]}}]})",
        R"({"blocks": [{"id": 1, "name": "a", "kind": "OnAppStart"}, {"id": 2, "name": "v", "kind": {"Variable": {"output": "n",
            "formula": {"initial": {"Variable": 2}, "steps": [{"op": "Divide", "source": {"ConstantText": "nan"}}], "fallback": 1e308}}}},
            {"id": 3, "name": "c", "kind": {"Condition": {"label": "c", "condition": {"left": {"SystemVariable": "x"}, "right": {"Widget": 1}}}}},
            {"id": 4, "name": "t", "kind": {"Action": {"action": {"Table": {"widget_id": 5, "operation": "SetRow", "row": {"ConstantNumber": 1e308}}}}}}],
            "connections": [[1, 2], [2, 3], [3, 1, "True"], {"from": 3, "to": 9, "branch": "False"}]})",
        R"({"schema_version": 2, "channel_aliases": {"-1": "x"}, "app": {"widgets": []}, "script_workspace": null})",
        serialize_gui_app_compact(demo),
    };
    return out;
}


std::string mutate(const std::string& seed, const std::vector<std::string>& all, test::Xorshift64& random) {
    // Fragments that random bytes would seldom form: structure, known keys, numbers at or past a
    // limit (18446744073709551616 is one more than 64 bits hold), numbers given as text, and bytes
    // such as 0xFF that are never valid UTF-8.
    static const std::vector<std::string> tokens = {
        "{", "}", "[", "]", ",", ":", "\"", "null", "true", "-1", "1.5", "1e308", "-0", "18446744073709551616",
        "\"nan\"", "\"inf\"", "\" 12\"", "{\"Signal\":null}", "\"End\"", "{\"Timer\":{\"period_ms\":18446744073709551615}}",
        "\"kind\":", "\"id\":", "\"widgets\":", "\"blocks\":", "\"connections\":", "\\u0000", "\xFF", "\xEF\xBB\xBF"};
    // A long seed gives a random window of 1500 bytes, so the result usually starts and ends in
    // mid-document.
    std::string out = seed.size() > 1500 ? seed.substr(random.below(seed.size() - 1500), 1500) : seed;
    const std::size_t edits = 1 + random.below(6);
    for (std::size_t i = 0; i < edits; ++i) {
        // The extra 1 allows a place at the very end and keeps the range above zero when the text
        // has become empty.
        const std::size_t at = random.below(out.size() + 1);
        switch (random.below(4)) {
        case 0: out.insert(at, tokens[random.below(tokens.size())]); break;
        case 1:
            // A place at the end is moved back onto the last byte, and empty text is skipped. The
            // count may run past the end, since erase stops there.
            if (!out.empty()) out.erase(at == out.size() ? at - 1 : at, 1 + random.below(12));
            break;
        case 2:
            if (!out.empty()) out[at == out.size() ? at - 1 : at] = static_cast<char>(random.next());
            break;
        default: {
            const std::string& other = all[random.below(all.size())];
            // Starting at the very end is valid for substr and gives an empty splice.
            out.insert(at, other.substr(random.below(other.size() + 1), random.below(120)));
            break;
        }
        }
        // Cut after every edit, so that splices cannot build up and slow down the many rounds.
        if (out.size() > 2000) out.resize(2000);
    }
    return out;
}

// Reads one input every way; what reads is written, read again and run once.
void exercise(const std::string& input) {
    auto text = deserialize_gui_app_text(input);
    if (auto tree = json::parse_value_tree(input)) {
        auto value = deserialize_gui_app_value(*tree);
        if (value) {
            // Must come before writing: JSON has no notation for NaN or infinity, so such a field
            // could keep the text from being read back.
            replace_non_finite_gui_fields(*value);
            const auto again = deserialize_gui_app_text(serialize_gui_app_text(*value));
            // In a helper this assertion returns from the helper alone, so the test's loop has to
            // ask for fatal failures itself.
            ASSERT_TRUE(again.has_value()) << again.error().display() << "\n" << input;
            validate_gui_app(*again);
            // The result is ignored; what counts is that a document of odd values gets through a
            // run at all.
            fire_gui_app_trigger(*again, GuiAppStartTrigger{}, GuiRuntimeContext{}, {});
        }
    } else {
        // Text that does not parse as a value tree must be refused by the text reader too.
        EXPECT_FALSE(text.has_value()) << input;
    }
    (void)GuiAppPackage::from_json_text(input);
}

TEST(GuiAppFuzz, SeedsAndDeterministicMutations) {
    const auto all = seeds();
    for (const std::string& seed : all) {
        ASSERT_TRUE(deserialize_gui_app_text(seed).has_value() || GuiAppPackage::from_json_text(seed).has_value()) << seed;
        exercise(seed);
    }
    // The fixed start value makes the next run of the same build produce the same inputs, so a
    // failure can be repeated.
    test::Xorshift64 random{0x2545F4914F6CDD1DULL};
    for (int i = 0; i < 100'000; ++i) {
        exercise(mutate(all[random.below(all.size())], all, random));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace narvo
