// Loading a DBC into a bus with its sidecar, on real files in a temporary folder.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbc/bus_loading.hpp"
#include "dbc/sample_dbc.hpp"
#include "support/scratch_folder.hpp"

namespace narvo {
namespace {

// One console message as the tests see it. Equality covers level and text, so comparing a whole
// vector of lines also checks how many were written and in which order.
struct ConsoleLine {
    ConsoleLevel level;
    std::string text;
    friend bool operator==(const ConsoleLine&, const ConsoleLine&) = default;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// ConsoleLine. Without it a failed comparison would show the struct as raw bytes.
void PrintTo(const ConsoleLine& line, std::ostream* os) {
    *os << static_cast<int>(line.level) << ": " << line.text;
}

// GoogleTest builds a new fixture object for each test, so buses_ and lines_ start empty and tests
// can reuse the same bus numbers.
class DbcBusLoading : public ::testing::Test {
protected:
    // Binary mode keeps the bytes exactly as given, which the tests with invalid UTF-8 need. The
    // unnamed stream is destroyed at the end of its statement, so the file is flushed and closed
    // before a loader sees the path. Writing the same name again replaces the old content.
    std::string write(const std::string& name, std::string_view bytes) {
        const std::filesystem::path path = dir_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    bool load(const std::string& path, BusNumber bus) { return load_dbc_for_bus(path, bus, buses_, sink()); }

    // The bus's document to change, made empty when the bus has none.
    NrvDbcDocument& edit_document(BusNumber bus) {
        if (!buses_.document(bus)) buses_.set_document(bus, {});
        return *buses_.document(bus);
    }

    // The returned callable captures this, so it must not be called once the fixture is gone. It
    // appends, so the lines of several loads pile up until a test clears them.
    DbcConsoleSink sink() {
        return [this](ConsoleLevel level, const std::string& text) { lines_.push_back({level, text}); };
    }

    test::ScratchFolder scratch_;
    // Members are initialised in declaration order, so scratch_ has to stay above this one.
    const std::filesystem::path dir_ = scratch_.path();
    BusCatalogue buses_;
    std::vector<ConsoleLine> lines_;
};

// The blanks around " Engine " check that category names are trimmed. The message entry has no
// description and the list has no "Uncategorized", so either one turning up in a document shows
// that it was synchronised with a DBC.
constexpr std::string_view kSidecar = R"({"categories": [{"name": " Engine "}],
  "messages": {"0x1A0": {"category": "Engine", "note": "from sidecar"}},
  "ecu_columns": ["VCU", "BMS"]})";

TEST(NrvDbcSidecarPath, ReplacesOrAppendsTheExtension) {
    // Just the last extension is replaced, whatever its case: car.v2.dbc keeps its .v2. A name
    // that is nothing but a leading dot and letters counts as having no extension, so .dbc becomes
    // .dbc.nrvdbc, and the dot in the folder x.d is left alone.
    const std::pair<std::string, std::string> cases[] = {
        {"/x/car.dbc", "/x/car.nrvdbc"}, {"/x/car.v2.dbc", "/x/car.v2.nrvdbc"}, {"/x/car", "/x/car.nrvdbc"},
        {"/x/.dbc", "/x/.dbc.nrvdbc"},   {"rel/Car.DBC", "rel/Car.nrvdbc"},     {"/x.d/car", "/x.d/car.nrvdbc"},
    };
    for (const auto& [dbc, sidecar] : cases) EXPECT_EQ(nrvdbc_sidecar_path(dbc).string(), sidecar) << dbc;
}

TEST_F(DbcBusLoading, LoadsTheDbcWithItsSidecar) {
    const std::string dbc = write("car.dbc", test_support::kSampleDbc);
    const std::string sidecar = write("car.nrvdbc", kSidecar);
    ASSERT_TRUE(load(dbc, 2));

    // The sidecar is reported before the DBC, and the vector comparison fixes that order.
    EXPECT_EQ(lines_, (std::vector<ConsoleLine>{
                          {ConsoleLevel::Normal, "NRVDBC loaded from " + sidecar + " for Bus 2"},
                          {ConsoleLevel::Normal, "DBC loaded from " + dbc + " for Bus 2"},
                      }));
    ASSERT_TRUE(buses_.databases().contains(2));
    EXPECT_EQ(buses_.databases().at(2)->dbc.messages.size(), 4u);
    const NrvDbcDocument& document = buses_.documents().at(2);
    EXPECT_EQ(document.file_path, sidecar);
    // The note comes from the sidecar while the description below comes from the DBC, so
    // synchronising fills gaps without dropping what the sidecar holds.
    EXPECT_EQ(document.messages.at("0x1A0").note, "from sidecar");
    EXPECT_EQ(document.messages.at("0x1A0").description, "Engine data frame");  // synchronised
    EXPECT_EQ(document.categories, (std::vector<NrvDbcCategory>{{"Engine"}, {"Uncategorized"}}));
    EXPECT_EQ(document.ecu_columns, (std::vector<std::string>{"VCU", "BMS"}));
}

TEST_F(DbcBusLoading, WithoutSidecarTheBusLosesItsDocument) {
    write("car.nrvdbc", kSidecar);
    ASSERT_TRUE(load(write("car.dbc", test_support::kSampleDbc), 1));
    ASSERT_TRUE(buses_.documents().contains(1));
    lines_.clear();

    // car.nrvdbc is still in the folder, but the sidecar is looked up by the name of the DBC, and
    // there is no other.nrvdbc. A missing sidecar is not worth a warning here: the document goes
    // and the DBC line stands alone.
    const std::string other = write("other.dbc", test_support::kSampleDbc);
    ASSERT_TRUE(load(other, 1));
    EXPECT_FALSE(buses_.documents().contains(1));
    EXPECT_EQ(lines_, (std::vector<ConsoleLine>{{ConsoleLevel::Normal, "DBC loaded from " + other + " for Bus 1"}}));
}

TEST_F(DbcBusLoading, DamagedSidecarWarnsAndTheDbcStillLoads) {
    struct Case {
        std::string_view sidecar;
        std::string reason;
    };
    const Case cases[] = {
        {"{\"version\": 1}\n\n  x", "trailing characters at line 3 column 3"},
        {"{\"categories\": [{}]}", "missing field `name` at line 1 column 18"},
        {"{\"dbc_file\": \"caf\xE9\"}", "stream did not contain valid UTF-8"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    const std::string dbc = write("car.dbc", test_support::kSampleDbc);
    for (const auto& c : cases) {
        const std::string sidecar = write("car.nrvdbc", c.sidecar);
        // The bus gets a known document before each case, so the check at the end can tell that a
        // damaged sidecar leaves it in place, where a missing one removes it.
        NrvDbcDocument previous;
        previous.dbc_file = "previous.dbc";
        edit_document(4) = previous;
        buses_.set_database(4, nullptr);
        lines_.clear();

        EXPECT_TRUE(load(dbc, 4));
        EXPECT_EQ(lines_, (std::vector<ConsoleLine>{
                              {ConsoleLevel::Warning, "NRVDBC load skipped for Bus 4: " + c.reason},
                              {ConsoleLevel::Normal, "DBC loaded from " + dbc + " for Bus 4"},
                          }))
            << c.reason;
        EXPECT_TRUE(buses_.databases().contains(4));
        // Full equality also shows that the kept document is not synchronised with the new DBC: it
        // had no messages and gains none.
        EXPECT_EQ(buses_.documents().at(4), previous);
    }
}

TEST_F(DbcBusLoading, FailedDbcLoadChangesNothing) {
    ASSERT_TRUE(load(write("car.dbc", test_support::kSampleDbc), 1));
    const auto database_before = buses_.databases().at(1);
    // This DBC has no sidecar, so edit_document makes an empty document first. The edit exists in
    // memory alone and would be lost if a failed load touched the document.
    edit_document(1).messages["0x1"].note = "unsaved edit";
    // A copy, not a reference, since a reference would follow the very changes the test looks for.
    const NrvDbcDocument document_before = buses_.documents().at(1);
    lines_.clear();

    write("broken.nrvdbc", kSidecar);  // never read: the DBC beside it fails first
    EXPECT_FALSE(load((dir_ / "missing.dbc").string(), 1));
    EXPECT_FALSE(load(write("broken.dbc", "this is not a DBC\n"), 1));
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(lines_[0], (ConsoleLine{ConsoleLevel::Error, "Failed to load DBC: Cannot read " + (dir_ / "missing.dbc").string() +
                                                               ": No such file or directory (os error 2)"}));
    // Just the level and the prefix are checked, which leaves the parser free to word its own
    // reason.
    EXPECT_EQ(lines_[1].level, ConsoleLevel::Error);
    EXPECT_TRUE(lines_[1].text.starts_with("Failed to load DBC: ")) << lines_[1].text;
    EXPECT_EQ(buses_.databases().at(1), database_before);
    EXPECT_EQ(buses_.documents().at(1), document_before);
}

TEST_F(DbcBusLoading, DbcWithInvalidUtf8Loads) {
    std::string text(test_support::kSampleDbc);
    // Six characters, "Engine", give way to seven bytes, two of which can't occur in UTF-8. Each
    // of the two comes back as its own U+FFFD, and the text around them survives.
    text.replace(text.find("Engine data frame"), 6, "Eng\xFF\xFEne");
    ASSERT_TRUE(load(write("latin.dbc", text), 1));
    const auto& comments = buses_.databases().at(1)->dbc.comments;
    ASSERT_FALSE(comments.empty());
    EXPECT_EQ(std::get<CommentMessage>(comments.front()).comment, "Eng\uFFFD\uFFFDne data frame");
}

// What loads but cannot be decoded as written: Warning lines on the console,
// at most 20 and a count of the rest, before the DBC is reported loaded.
TEST_F(DbcBusLoading, WarningsReachTheConsoleCapped) {
    // 2147483904 is 0x80000100: the top bit marks an extended frame and the rest is 0x100, the
    // same as 256. That gives one warning, and the 25 signals of length 0 give one each, 26 in
    // all. The console shows 20, then "6 more", then the loaded line, which makes 22.
    std::string text = "VERSION \"\"\nNS_ :\nBU_: A\nBO_ 256 Std: 8 A\nBO_ 2147483904 Ext: 8 A\n";
    for (int i = 0; i < 25; ++i) text += " SG_ Z" + std::to_string(i) + " : 0|0@1+ (1,0) [0|0] \"\" A\n";
    const std::string path = write("warned.dbc", text);
    ASSERT_TRUE(load(path, 3));
    ASSERT_EQ(lines_.size(), 22u);
    EXPECT_EQ(lines_[0], (ConsoleLine{ConsoleLevel::Warning,
                                      "DBC holds identifier 0x100 both as a standard frame (Std) and as an extended "
                                      "frame (Ext); frames are decoded by their format"}));
    // Index 0 is the identifier warning, so Z0 starts at index 1 and Z18 is the twentieth and last
    // warning listed.
    EXPECT_EQ(lines_[19], (ConsoleLine{ConsoleLevel::Warning, "Signal Ext.Z18 has length 0 and decodes to its offset"}));
    EXPECT_EQ(lines_[20], (ConsoleLine{ConsoleLevel::Warning, "... and 6 more DBC warnings"}));
    EXPECT_EQ(lines_[21], (ConsoleLine{ConsoleLevel::Normal, "DBC loaded from " + path + " for Bus 3"}));
}

// Statements that cannot be read are skipped: one warning each, through the same
// cap, and the DBC loads with everything else.
TEST_F(DbcBusLoading, SkippedStatementsWarnAndTheDbcLoads) {
    std::string text = "VERSION \"\"\nNS_ :\nBU_: A\nBO_ 145 Body: 8 A\n SG_ S : 0|8@1+ (1,0) [0|255] \"\" A\n";
    for (int i = 0; i < 130; ++i) text += "CM_ 145 \"note " + std::to_string(i) + "\";\n";
    text += "CM_ BO_ 145 \"kept\";\n";
    const std::string path = write("vehicle.dbc", text);
    ASSERT_TRUE(load(path, 2));
    const DbcDatabase& database = *buses_.databases().at(2);
    EXPECT_EQ(database.dbc.messages.at(0).signals.size(), 1u);
    EXPECT_EQ(database.dbc.comments.size(), 1u);
    EXPECT_EQ(database.dbc.skipped_statement_count, 130u);
    // Two caps apply in turn. The database lists 100 of the 130 skipped statements and adds one
    // line for the other 30, 101 warnings in all. The console then shows 20 of those and counts
    // the remaining 81.
    ASSERT_EQ(database.warnings.size(), kListedSkippedStatements + 1);
    EXPECT_EQ(database.warnings.back(), "Skipped 30 more statements of the DBC that could not be read");
    ASSERT_EQ(lines_.size(), 22u);
    EXPECT_EQ(lines_[0], (ConsoleLine{ConsoleLevel::Warning,
                                      "Skipped line 6 of the DBC, which could not be read: CM_ 145 \"note 0\";"}));
    EXPECT_EQ(lines_[20], (ConsoleLine{ConsoleLevel::Warning, "... and 81 more DBC warnings"}));
    EXPECT_EQ(lines_[21], (ConsoleLine{ConsoleLevel::Normal, "DBC loaded from " + path + " for Bus 2"}));
}

TEST_F(DbcBusLoading, SidecarLoadedDirectlyForABusWithoutDbc) {
    const std::string sidecar = write("loose.nrvdbc", kSidecar);
    EXPECT_TRUE(load_nrvdbc_sidecar(sidecar, 7, buses_, sink()));
    // No database: normalised but not synchronised.
    EXPECT_EQ(buses_.documents().at(7).messages.at("0x1A0").description, "");
    // The name is trimmed, but "Uncategorized" is not added, as that happens when synchronising
    // with a database.
    EXPECT_EQ(buses_.documents().at(7).categories, (std::vector<NrvDbcCategory>{{"Engine"}}));
    EXPECT_EQ(lines_.back(), (ConsoleLine{ConsoleLevel::Normal, "NRVDBC loaded from " + sidecar + " for Bus 7"}));

    // Asked for directly, a missing sidecar is a warning and a false result, unlike the silent
    // case when loading a DBC. The document loaded before stays.
    EXPECT_FALSE(load_nrvdbc_sidecar((dir_ / "none.nrvdbc").string(), 7, buses_, sink()));
    EXPECT_EQ(lines_.back(),
              (ConsoleLine{ConsoleLevel::Warning, "NRVDBC load skipped for Bus 7: Cannot read " + (dir_ / "none.nrvdbc").string() +
                                                      ": No such file or directory (os error 2)"}));
    EXPECT_TRUE(buses_.documents().contains(7));
}

TEST_F(DbcBusLoading, CreateDocument) {
    // With neither a database nor a document on the bus there is nothing to build from, so the
    // call fails and leaves no empty entry behind.
    EXPECT_FALSE(create_nrvdbc_document(1, buses_));
    EXPECT_TRUE(buses_.documents().empty());

    ASSERT_TRUE(load(write("car.dbc", test_support::kSampleDbc), 1));
    EXPECT_FALSE(buses_.documents().contains(1));
    EXPECT_TRUE(create_nrvdbc_document(1, buses_));
    const NrvDbcDocument& created = buses_.documents().at(1);
    // The document records the bare file name of the DBC, not its path. It has no file_path, as it
    // has not come from a sidecar file.
    EXPECT_EQ(created.dbc_file, "car.dbc");
    EXPECT_EQ(created.version, 1u);
    EXPECT_FALSE(created.file_path.has_value());
    EXPECT_EQ(created.ecu_columns, default_ecu_roles());
    EXPECT_EQ(created.messages.size(), 4u);
    EXPECT_EQ(created.categories, (std::vector<NrvDbcCategory>{{"Uncategorized"}}));

    // An existing document is kept and only synchronised.
    edit_document(1).messages["0x1A0"].note = "mine";
    edit_document(1).ecu_columns = {"X"};
    // Erased so that the second call has something to put back, while the note and the column list
    // must come through unchanged.
    edit_document(1).signals.erase("0x1A0.Mode");
    EXPECT_TRUE(create_nrvdbc_document(1, buses_));
    EXPECT_EQ(buses_.documents().at(1).messages.at("0x1A0").note, "mine");
    EXPECT_EQ(buses_.documents().at(1).ecu_columns, (std::vector<std::string>{"X"}));
    EXPECT_TRUE(buses_.documents().at(1).signals.contains("0x1A0.Mode"));

    // A document without a database is kept as it is.
    edit_document(9).version = 5;
    EXPECT_TRUE(create_nrvdbc_document(9, buses_));
    EXPECT_EQ(buses_.documents().at(9).version, 5u);
}

}  // namespace
}  // namespace narvo
