// The metadata document: its JSON forms, reading errors, keys, category
// normalisation and synchronisation with a DBC.

#include <string>

#include <gtest/gtest.h>

#include "dbc/metadata.hpp"
#include "dbc/sample_dbc.hpp"
#include "dbc/metadata_json.hpp"

namespace narvo {
namespace {

// A record holding documents the way the project file does.
struct ProjectLike {
    // Keyed by a signed 32-bit number that JSON can only carry as a quoted key, so "1" in the text
    // has to be converted back to 1. ProjectTextUsesTheDocumentRules reads through this map.
    std::map<std::int32_t, NrvDbcDocument> nrvdbc_documents;
};

}  // namespace
}  // namespace narvo

// An explicit specialisation has to be declared outside the unnamed namespace and before the first
// use that would instantiate it, here json::read_text<ProjectLike>. That is why both namespaces
// are closed above and reopened below.
template <>
struct narvo::json::Record<narvo::ProjectLike> {
    static constexpr std::string_view name = "ProjectLike";
    static constexpr auto fields =
        std::make_tuple(field("nrvdbc_documents", &narvo::ProjectLike::nrvdbc_documents, kDefault));
};

namespace narvo {
namespace {

// Folds both outcomes into one string so that ReadingErrors can compare a whole table with a
// single expectation. A text that is wrongly accepted shows up as "ok" against the expected
// message.
std::string read_outcome(std::string_view text) {
    const auto document = NrvDbcDocument::from_json_text(text);
    return document ? std::string("ok") : document.error();
}

// Uses EXPECT because an ASSERT macro cannot be used in a function that returns a value. After a
// failure the caller goes on with a default document, so later mismatches in the same test may
// only be consequences of the first one.
NrvDbcDocument read_ok(std::string_view text) {
    auto document = NrvDbcDocument::from_json_text(text);
    EXPECT_TRUE(document.has_value()) << (document ? "" : document.error());
    return document.value_or(NrvDbcDocument{});
}

// Each text is picked to stress the JSON writer: quotes, a backslash, a line break, a tab and
// non-ASCII letters. FullDocumentRoundTrips and ProjectFormSortsEveryObject both depend on this
// variety, so keep it when changing values.
NrvDbcDocument full_document() {
    NrvDbcDocument document;
    document.version = 3;
    document.dbc_file = "car \"main\".dbc";
    document.categories = {{"Body"}, {"Powertrain"}, {"Uncategorized"}};
    document.messages["0x1A0"] = {"Powertrain", "Engine\ndata", "note \\ with backslash"};
    // Differs from the key above only in letter case and a leading zero. Both entries must survive
    // a round trip as two messages, which would fail if reading or writing normalised keys.
    document.messages["0x01a0"] = {"", "kept as written", ""};
    // The values follow declaration order: description, value table, signal explanation, note,
    // initial value, then the ECU roles. Inserting a field in the middle of the struct would
    // silently shift these texts.
    document.signals["0x1A0.EngineSpeed"] = {"Speed", "0 = Off\n1 = On", "why", "a note", "0",
                                             {{"VCU", "S"}, {"BMS", "R"}, {"Über", "tab\there"}}};
    document.signals["0x323.Voltage"] = {};
    document.ecu_columns = {"VCU", "BMS", "Über"};
    document.file_path = "/data/car.nrvdbc";
    return document;
}

TEST(NrvDbcDocumentJson, EmptyObjectGivesDefaults) {
    const NrvDbcDocument document = read_ok("{}");
    EXPECT_EQ(document.version, 1u);
    EXPECT_FALSE(document.dbc_file.has_value());
    EXPECT_FALSE(document.file_path.has_value());
    EXPECT_TRUE(document.categories.empty());
    EXPECT_TRUE(document.messages.empty());
    EXPECT_TRUE(document.signals.empty());
    // The default column list is not empty, so a missing "ecu_columns" key gives these eleven
    // names in this order, whereas an explicit empty array gives none (see FieldRules).
    EXPECT_EQ(document.ecu_columns,
              (std::vector<std::string>{"VCU", "ACU", "BMS", "TFS", "MCU", "TMU", "MCU_MOWER", "MCU_POWER",
                                        "ACTUATOR_MOWER", "TBOX", "Diagnostic"}));
}

TEST(NrvDbcDocumentJson, SidecarTextForm) {
    NrvDbcDocument document;
    document.dbc_file = "car.dbc";
    document.categories = {{"Body"}};
    document.messages["0x1A0"] = {"Body", "d", ""};
    document.signals["0x1A0.Speed"] = {"", "", "", "", "", {{"VCU", "S"}}};
    document.ecu_columns = {"VCU"};
    // Compared byte for byte: two-space indentation, empty strings written out, an unset optional
    // as null, and no line break after the last brace. A change in any of these alters the stored
    // form.
    EXPECT_EQ(document.to_json_text(), R"({
  "version": 1,
  "dbc_file": "car.dbc",
  "categories": [
    {
      "name": "Body"
    }
  ],
  "messages": {
    "0x1A0": {
      "category": "Body",
      "description": "d",
      "note": ""
    }
  },
  "signals": {
    "0x1A0.Speed": {
      "description": "",
      "value_table": "",
      "signal_explanation": "",
      "note": "",
      "initial": "",
      "ecu_roles": {
        "VCU": "S"
      }
    }
  },
  "ecu_columns": [
    "VCU"
  ],
  "file_path": null
})");
    NrvDbcDocument empty;
    // A new document starts with the eleven default columns, so they must be cleared to see how an
    // empty list is written.
    empty.ecu_columns.clear();
    // Empty lists and maps stay on one line as [] and {} instead of opening an indented block.
    EXPECT_EQ(empty.to_json_text(),
              "{\n  \"version\": 1,\n  \"dbc_file\": null,\n  \"categories\": [],\n  \"messages\": {},\n"
              "  \"signals\": {},\n  \"ecu_columns\": [],\n  \"file_path\": null\n}");
}

TEST(NrvDbcDocumentJson, FullDocumentRoundTrips) {
    const NrvDbcDocument document = full_document();
    const std::string text = document.to_json_text();
    EXPECT_EQ(read_ok(text), document);
    // Equality of documents alone would not notice a change in formatting or key order; writing
    // the reread document must also reproduce the same text.
    EXPECT_EQ(read_ok(text).to_json_text(), text);
}

TEST(NrvDbcDocumentJson, FieldRules) {
    EXPECT_EQ(read_ok(R"({"version": 2})").version, 2u);
    EXPECT_NE(read_ok(R"({"version": 2})").to_json_text().find("\"version\": 2,"), std::string::npos);
    // 4294967295 is 2^32 - 1, the largest value the field holds. ReadingErrors covers the next
    // integer, 4294967296, which is refused.
    EXPECT_EQ(read_ok(R"({"version": 4294967295})").version, 4294967295u);

    // The unknown key holds a nested array and object, so the reader has to skip a complete value
    // and not just a single token.
    const NrvDbcDocument categories = read_ok(R"({"categories": [{"name": "A", "colour": [1, {"x": null}]}]})");
    EXPECT_EQ(categories.categories, (std::vector<NrvDbcCategory>{{"A"}}));

    const NrvDbcDocument records = read_ok(R"({"messages": {"0x1": {}}, "signals": {"0x1.S": {}}})");
    EXPECT_EQ(records.messages.at("0x1"), NrvDbcMessageMeta{});
    EXPECT_EQ(records.signals.at("0x1.S"), NrvDbcSignalMeta{});

    // Repeated keys inside a map are allowed and the later entry replaces the earlier one. A
    // repeated field of a record is an error instead, as the "duplicate field" case in
    // ReadingErrors shows.
    const NrvDbcDocument repeated = read_ok(
        R"({"messages": {"0x1": {"note": "first"}, "0x1": {"note": "second"}}})");
    EXPECT_EQ(repeated.messages.at("0x1").note, "second");

    const NrvDbcDocument nulls = read_ok(R"({"dbc_file": null, "file_path": null})");
    EXPECT_FALSE(nulls.dbc_file.has_value());
    EXPECT_NE(nulls.to_json_text().find("\"dbc_file\": null"), std::string::npos);

    EXPECT_TRUE(read_ok(R"({"ecu_columns": []})").ecu_columns.empty());

    // Keys are kept exactly as written; nothing normalises them.
    EXPECT_TRUE(read_ok(R"({"messages": {"0x01a0": {}}})").messages.contains("0x01a0"));
}

// Positions are part of the contract. For a bad number the column is that of its last character:
// in {"version": -1} the minus sign is column 13 and the digit column 14. A missing field is
// reported at the closing brace of its object, and a duplicate field at the closing quote of the
// second key, column 27 in that case.
TEST(NrvDbcDocumentJson, ReadingErrors) {
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    const Case cases[] = {
        {R"({"version": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 14"},
        {R"({"version": 1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 15"},
        {R"({"version": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
        {"{\"categories\": [\n  {\"other\": 1}\n]}", "missing field `name` at line 2 column 14"},
        {R"({"messages": {}, "messages": {}})", "duplicate field `messages` at line 1 column 27"},
        {R"({"messages": {"0x1": {"note": null}}})", "invalid type: null, expected a string at line 1 column 34"},
        {R"({"dbc_file": 5})", "invalid type: integer `5`, expected a string at line 1 column 14"},
        {R"({"categories": [[]]})", "invalid length 0, expected struct NrvDbcCategory with 1 element at line 1 column 18"},
        {R"({"categories": [["A", "B"]]})", "trailing characters at line 1 column 23"},
        {R"({"messages": []})", "invalid type: sequence, expected a map at line 1 column 13"},
        {R"("text")", "invalid type: string \"text\", expected struct NrvDbcDocument at line 1 column 6"},
        {"{}\n}", "trailing characters at line 2 column 1"},
        {"{\"version\": 1", "EOF while parsing an object at line 1 column 13"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_outcome(c.text), c.message) << c.text;
}

// Records may also be written as arrays, with values matched to fields in declaration order.
// Fields beyond the end of the array take their defaults: four values are given here, so the
// eleven default columns remain, and the message with two values gets an empty note. A category
// has no default for its name, so [] is refused there.
TEST(NrvDbcDocumentJson, PositionalForm) {
    const NrvDbcDocument document = read_ok(R"([7, "a.dbc", [["Body"]], {"0x5": ["Body", "d"]}])");
    EXPECT_EQ(document.version, 7u);
    EXPECT_EQ(document.dbc_file, "a.dbc");
    EXPECT_EQ(document.categories, (std::vector<NrvDbcCategory>{{"Body"}}));
    EXPECT_EQ(document.messages.at("0x5"), (NrvDbcMessageMeta{"Body", "d", ""}));
    EXPECT_EQ(document.ecu_columns.size(), 11u);
}

// The input puts file_path before version, yet the output starts with version. Order comes from
// the declared fields and not from the text read, and a key no field claims is lost on rewriting.
TEST(NrvDbcDocumentJson, KeyOrderFollowsDeclarationAndUnknownKeysDrop) {
    const NrvDbcDocument document = read_ok(R"({"file_path": "x", "extra": {"a": [1]}, "version": 1})");
    const std::string text = document.to_json_text();
    EXPECT_EQ(text.find("extra"), std::string::npos);
    EXPECT_LT(text.find("\"version\""), text.find("\"dbc_file\""));
    EXPECT_LT(text.find("\"ecu_columns\""), text.find("\"file_path\": \"x\""));
}

// Inside a project the same document is stored with its keys sorted, unlike the sidecar text,
// which follows declaration order. Both forms must read back to equal documents.
TEST(NrvDbcDocumentJson, ProjectFormSortsEveryObject) {
    std::map<std::int32_t, NrvDbcDocument> documents;
    documents[2] = full_document();
    documents[10] = NrvDbcDocument{};
    documents[-1] = NrvDbcDocument{};
    json::Value project = json::Value::object();
    project.set("name", "p");
    write_nrvdbc_documents_value(project, documents);

    const json::Value* stored = project.find("nrvdbc_documents");
    ASSERT_NE(stored, nullptr);
    std::vector<std::string> bus_keys;
    for (const auto& member : stored->as_object()) bus_keys.push_back(member.key);
    // Bus numbers are sorted as text, not as numbers: "10" comes before "2" because '1' is less
    // than '2', and the minus sign comes before the digits.
    EXPECT_EQ(bus_keys, (std::vector<std::string>{"-1", "10", "2"}));
    std::vector<std::string> document_keys;
    for (const auto& member : stored->find("2")->as_object()) document_keys.push_back(member.key);
    EXPECT_EQ(document_keys, (std::vector<std::string>{"categories", "dbc_file", "ecu_columns", "file_path", "messages",
                                                       "signals", "version"}));
    std::vector<std::string> signal_keys;
    for (const auto& member : stored->find("2")->find("signals")->find("0x1A0.EngineSpeed")->as_object()) {
        signal_keys.push_back(member.key);
    }
    EXPECT_EQ(signal_keys, (std::vector<std::string>{"description", "ecu_roles", "initial", "note",
                                                     "signal_explanation", "value_table"}));
    EXPECT_TRUE(stored->find("10")->find("dbc_file")->is_null());

    // Read back both as a value and, one document at a time, as text.
    const auto from_value = NrvDbcDocument::from_json_value(*stored);
    ASSERT_TRUE(from_value.has_value()) << from_value.error();
    EXPECT_EQ(*from_value, documents);
    const auto reparsed = json::parse_value_tree(json::write_pretty(project));
    ASSERT_TRUE(reparsed.has_value());
    EXPECT_EQ(NrvDbcDocument::from_json_value(*reparsed->find("nrvdbc_documents")).value(), documents);
    // A single project entry is itself a valid sidecar text, because the reader accepts fields in
    // any order.
    EXPECT_EQ(read_ok(json::write_pretty(*stored->find("2"))), documents[2]);
}

TEST(NrvDbcDocumentJson, ProjectFormErrors) {
    const auto bad_bus = json::parse_value_tree(R"({"bus1": {}})");
    EXPECT_EQ(NrvDbcDocument::from_json_value(*bad_bus).error(), "invalid value: expected key to be a number in quotes");
    // 2147483648 is one more than the largest signed 32-bit value, so it is a number in quotes
    // that still cannot be a bus key.
    const auto too_large = json::parse_value_tree(R"({"2147483648": {}})");
    EXPECT_FALSE(NrvDbcDocument::from_json_value(*too_large).has_value());
    // The value route keeps the later of two repeated keys.
    const auto repeated = json::parse(R"({"1": {"version": 5}, "1": {"version": 6}})");
    // Each bus key maps to one document, so of the versions 5 and 6 only the later remains.
    // Compare the text route in the next test, where a repeated field is an error.
    EXPECT_EQ(NrvDbcDocument::from_json_value(*repeated).value().at(1).version, 6u);
}

TEST(NrvDbcDocumentJson, ProjectTextUsesTheDocumentRules) {
    const auto project = json::read_text<ProjectLike>(
        "{\"nrvdbc_documents\": {\"1\": {\"version\": 4}, \"3\": {}}}");
    ASSERT_TRUE(project.has_value()) << project.error().display();
    EXPECT_EQ(project->nrvdbc_documents.at(1).version, 4u);
    EXPECT_EQ(project->nrvdbc_documents.at(3), NrvDbcDocument{});
    const auto repeated = json::read_text<ProjectLike>(
        "{\"nrvdbc_documents\": {\"1\": {\"version\": 4,\n \"version\": 5}}}");
    ASSERT_FALSE(repeated.has_value());
    EXPECT_EQ(repeated.error().display(), "duplicate field `version` at line 2 column 10");
}

// Only the low 29 bits enter the key: 0x80000123 loses its top bit and gives "0x123", and
// 0x9FFFFFFF gives "0x1FFFFFFF". A standard and an extended message with equal low bits therefore
// share one key.
TEST(NrvDbcDocumentKeys, MaskedUpperHexWithoutPadding) {
    EXPECT_EQ(nrvdbc_message_key(0x1A0), "0x1A0");
    EXPECT_EQ(nrvdbc_message_key(0), "0x0");
    EXPECT_EQ(nrvdbc_message_key(0x123), "0x123");
    EXPECT_EQ(nrvdbc_message_key(0x80000123), "0x123");
    EXPECT_EQ(nrvdbc_message_key(0x9FFFFFFF), "0x1FFFFFFF");
    EXPECT_EQ(nrvdbc_signal_key(0x1A0, "EngineSpeed"), "0x1A0.EngineSpeed");
}

// " B " and "B" become one entry after trimming, and "Chassis" enters the list because a message
// uses it. The U+3000 entry requires trimming to know Unicode white space as well as blanks and
// tabs. A message with a blank category is moved to "Uncategorized", so that name must be in the
// list too.
TEST(NrvDbcDocumentCategories, NormaliseTrimsSortsAndFillsBlanks) {
    NrvDbcDocument document;
    document.categories = {{" B "}, {"A"}, {"B"}, {""}, {"\u3000"}};
    document.messages["0x1"].category = "  ";
    document.messages["0x2"].category = " Chassis\t";
    document.messages["0x3"].category = "A";
    document.normalize_categories();
    EXPECT_EQ(document.categories,
              (std::vector<NrvDbcCategory>{{"A"}, {"B"}, {"Chassis"}, {"Uncategorized"}}));
    EXPECT_EQ(document.messages["0x1"].category, "Uncategorized");
    EXPECT_EQ(document.messages["0x2"].category, "Chassis");
}

TEST(NrvDbcDocumentSync, AddsEntriesAndFillsOnlyBlanks) {
    const DbcDatabase database = test_support::database_from_text(test_support::kSampleDbc);
    NrvDbcDocument document;
    document.sync_with_dbc(database);

    EXPECT_EQ(document.categories, (std::vector<NrvDbcCategory>{{"Uncategorized"}}));
    EXPECT_EQ(document.messages.size(), 4u);
    EXPECT_EQ(document.messages.at("0x1A0").description, "Engine data frame");
    EXPECT_EQ(document.messages.at("0x1A0").category, "Uncategorized");
    // The sample writes this message as 2147484451, which is 0x80000323; the key drops the
    // extended flag.
    EXPECT_TRUE(document.messages.contains("0x323"));
    EXPECT_EQ(document.signals.size(), 5u);
    EXPECT_EQ(document.signals.at("0x1A0.EngineSpeed").description, "Crankshaft speed");
    // Built from the VAL_ entry as one "raw = text" line per value, without a final line break.
    // EngineTemp has no VAL_ entry, so its table stays empty.
    EXPECT_EQ(document.signals.at("0x1A0.Mode").value_table, "0 = Idle\n1 = Run\n2 = Fault");
    EXPECT_EQ(document.signals.at("0x1A0.EngineTemp").value_table, "");

    // A user's texts survive; a cleared value table is refilled; foreign entries stay.
    document.messages["0x1A0"].description = "Typed by the user";
    document.messages["0x1A0"].category = "Powertrain";
    // A single space counts as blank, so the second synchronisation fills the table again, while
    // the note of the same signal is left alone.
    document.signals["0x1A0.Mode"].value_table = " ";
    document.signals["0x1A0.Mode"].note = "keep";
    document.signals["0x7FF.Gone"].note = "orphan";
    document.sync_with_dbc(database);
    EXPECT_EQ(document.messages.at("0x1A0").description, "Typed by the user");
    EXPECT_EQ(document.signals.at("0x1A0.Mode").value_table, "0 = Idle\n1 = Run\n2 = Fault");
    EXPECT_EQ(document.signals.at("0x1A0.Mode").note, "keep");
    EXPECT_EQ(document.signals.at("0x7FF.Gone").note, "orphan");
    // "Powertrain" is picked up from the message edited above. "Uncategorized" stays because the
    // other three messages still use it.
    EXPECT_EQ(document.categories, (std::vector<NrvDbcCategory>{{"Powertrain"}, {"Uncategorized"}}));
}

// Synchronising still normalises the categories when there is nothing to add, so " X " becomes
// "X". No "Uncategorized" appears, since no message needs it.
TEST(NrvDbcDocumentSync, DbcWithoutMessagesAddsNothing) {
    const DbcDatabase database = test_support::database_from_text("VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_:\n");
    NrvDbcDocument document;
    document.categories = {{" X "}};
    document.sync_with_dbc(database);
    EXPECT_TRUE(document.messages.empty());
    EXPECT_EQ(document.categories, (std::vector<NrvDbcCategory>{{"X"}}));
}

}  // namespace
}  // namespace narvo
