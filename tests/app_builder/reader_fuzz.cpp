// Feeds the App Builder's readers (a document from text and from a parsed
// value, a package from text) the documents they meet in practice, then
// deterministic mutations of them. Each input must give a document or an
// error text; a document that reads must write and read back. The readers are
// built with AddressSanitizer and UndefinedBehaviorSanitizer, which end the
// program at the first fault they see.
//
// Usage: app_builder_reader_fuzz [mutations]   (100,000 when not given)

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app_builder/document_json.hpp"
#include "app_builder/factory.hpp"
#include "app_builder/finite_fields.hpp"
#include "app_builder/package.hpp"
#include "support/xorshift.hpp"

namespace {

using narvo::GuiAppWorkspaceState;

// The demo document and package under each writer, and one small document
// per kind of widget and block, written as the editor would make them.
std::vector<std::string> seeds() {
    const GuiAppWorkspaceState demo = GuiAppWorkspaceState::make_default();
    std::vector<std::string> out{narvo::serialize_gui_app_text(demo), narvo::serialize_gui_app_compact(demo),
                                 narvo::json::write_compact(narvo::serialize_gui_app_value(demo))};
    narvo::GuiAppPackage package;
    package.app = demo;
    out.push_back(package.to_json_text());
    for (int kind = 0; kind <= static_cast<int>(narvo::GuiPaletteKind::End); ++kind) {
        GuiAppWorkspaceState one;
        narvo::create_gui_item(one, static_cast<narvo::GuiPaletteKind>(kind));
        out.push_back(narvo::serialize_gui_app_compact(one));
    }
    // Texts the readers must refuse or take with care.
    for (const char* text :
         {R"({"widgets":[],"blocks":[],"connections":[],"next_id":0})",
          R"({"blocks":[{"id":1,"name":"t","kind":{"Timer":{"period_ms":18446744073709551615}}}]})",
          R"({"widgets":[{"id":5,"name":"t","kind":{"ResultTable":{"columns":["a"],"max_rows":18446744073709551615,"column_width":1e308}}}]})",
          R"({"widgets":[{"id":5,"name":"g","kind":{"Gauge":{"label":"x","value":1e308,"min":-1e308,"max":1e308}},
              "binding":{"bus":-1,"message_id":4294967295,"signal":"s","signal_snapshot":{"display_name":"s",
              "start_bit":18446744073709551615,"bit_len":64,"byte_order":"BigEndian","value_type":"Signed","factor":1,"offset":0,"unit":""}}}]})",
          R"({"blocks":[{"id":1,"name":"e","kind":"End"},{"id":1,"name":"e","kind":{"End":null}}],"connections":[{"from":1,"to":1}]})"}) {
        out.emplace_back(text);
    }
    return out;
}

constexpr std::string_view kTokens[] = {
    "{", "}", "[", "]", ",", ":", "\"", "\\", "null", "true", "false", "0", "-1", "1e308", "-1e308", "1e-320",
    "18446744073709551615", "18446744073709551616", "-9223372036854775809", "4294967296", "\"nan\"", "\"inf\"", "\" 12\"",
    "{}", "[]", "\"\\u0000\"", "\"\\ud800\"", "\"Gauge\"", "{\"Label\":null}", "\"End\"", "{\"a\":1,\"b\":2}",
};

std::string mutate(std::string text, narvo::test::Xorshift64& random) {
    const std::size_t edits = 1 + random.below(3);
    for (std::size_t e = 0; e < edits && !text.empty(); ++e) {
        const std::size_t at = random.below(text.size());
        switch (random.below(6)) {
            case 0: text[at] = static_cast<char>(random.below(256)); break;
            case 1: text.erase(at, 1 + random.below(16)); break;
            case 2: text.insert(at, kTokens[random.below(std::size(kTokens))]); break;
            case 3: {
                const std::size_t length = std::min<std::size_t>(1 + random.below(64), text.size() - at);
                text.insert(at, text.substr(at, length));
                break;
            }
            case 4: text.resize(at); break;
            default: {
                // A digit run replaced, where the numbers and ids sit.
                std::size_t end = at;
                while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) != 0)) ++end;
                if (end == at) break;
                text.replace(at, end - at, kTokens[12 + random.below(8)]);
                break;
            }
        }
    }
    return text;
}

[[noreturn]] void fail(std::string_view what, const std::string& input, const std::string& detail) {
    std::fprintf(stderr, "%.*s\n%s\ninput:\n%s\n", static_cast<int>(what.size()), what.data(), detail.c_str(), input.c_str());
    std::exit(1);
}

// Returns whether the text read as a document.
bool exercise(const std::string& text) {
    auto document = narvo::deserialize_gui_app_text(text);
    if (auto value = narvo::json::parse(text)) (void)narvo::deserialize_gui_app_value(*value);
    (void)narvo::GuiAppPackage::from_json_text(text);
    if (!document) {
        if (document.error().display().empty()) fail("An error without a message.", text, "");
        return false;
    }
    // As a save stores it.
    (void)narvo::replace_non_finite_gui_fields(*document);
    for (const std::string& written : {narvo::serialize_gui_app_text(*document), narvo::serialize_gui_app_compact(*document)}) {
        if (auto again = narvo::deserialize_gui_app_text(written); !again) {
            fail("A document read did not read back once written.", text, again.error().display());
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mutations = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
    const std::vector<std::string> inputs = seeds();
    std::size_t documents = 0;
    for (const std::string& seed : inputs) {
        if (!exercise(seed)) std::printf("seed not read as a document: %.80s\n", seed.c_str());
    }
    narvo::test::Xorshift64 random{0x9E3779B97F4A7C15ULL};
    for (std::size_t i = 0; i < mutations; ++i) {
        // The small seeds most of the time: the large ones cost far more per input.
        const std::size_t seed = random.below(8) == 0 ? random.below(4) : 4 + random.below(inputs.size() - 4);
        if (exercise(mutate(inputs[seed], random))) ++documents;
    }
    std::printf("%zu seeds and %zu mutations read; %zu mutations gave a document.\n", inputs.size(), mutations, documents);
    return 0;
}
