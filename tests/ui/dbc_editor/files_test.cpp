// The DBC editor's file work after a dialog: the metadata document saved, the
// workbook exported, and what the console and the status line say of each.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/log_test_support.hpp"
#include "ui/dbc_editor/files.hpp"

namespace narvo {
namespace {

// These tests run the editor's file functions without a window or a dialog: each test builds its
// own state, puts a DBC parsed from memory on bus 1, and calls the function with the path a dialog
// would have answered. Results are read back from the console lines, the draft's status, the bus
// catalogue's document and the disk. The save test is one sequence, in which the later failures
// are checked against what the earlier successes left behind.
constexpr std::string_view kEngine = "VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_: ECU\n\nBO_ 256 Engine: 8 ECU\n"
                                     " SG_ Speed : 0|16@1+ (1,0) [0|65535] \"\" ECU\n";

struct Editor {
    DbcEditorState editor;
    BusCatalogue buses;
    std::vector<ConsoleEntry> lines;
    std::uint64_t seen = 0;
    // Each call builds a new context over the same members, so what a function reports through a
    // temporary context can still be read here afterwards.
    DbcEditorContext context() { return DbcEditorContext{editor, buses, ConsoleSink{lines, seen, 1000}}; }
    // An empty console gives a default entry, since back() on an empty vector is undefined.
    ConsoleEntry last() const { return lines.empty() ? ConsoleEntry{} : lines.back(); }
};

void map_engine(BusCatalogue& buses, const std::filesystem::path& path) {
    auto parsed = parse_dbc_text(kEngine);
    // A failed ASSERT returns from this helper only; the calling test carries on without a
    // database on bus 1.
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    buses.set_database(1, std::make_shared<const DbcDatabase>(std::move(*parsed), path, kEngine));
}

TEST(DbcEditorFiles, DialogsStartBesideTheDbcFile) {
    Editor e;
    EXPECT_EQ(dbc_place(e.buses, 1), (std::pair<std::filesystem::path, std::string>{}));
    map_engine(e.buses, "/data/x/engine.dbc");
    EXPECT_EQ(dbc_place(e.buses, 1), (std::pair<std::filesystem::path, std::string>{"/data/x", "engine"}));
}

TEST(DbcEditorFiles, MetadataWorkWithoutADbcWarnsAndWritesNothing) {
    Editor e;
    EXPECT_FALSE(metadata_ready(e.context(), 1, "Select a DBC before saving NRVDBC."));
    EXPECT_EQ(e.last().level, ConsoleLevel::Warning);
    EXPECT_EQ(e.last().text, "Select a DBC before saving NRVDBC.");
    EXPECT_FALSE(e.editor.draft.status.has_value());
}

TEST(DbcEditorFiles, SaveAndExportReportOnTheConsoleAndInTheStatus) {
    testing::TempDir dir;
    Editor e;
    map_engine(e.buses, dir / "engine.dbc");
    ASSERT_TRUE(metadata_ready(e.context(), 1, "unused"));
    EXPECT_TRUE(e.lines.empty());

    // The name has no extension: "meta" must end up on disk as "meta.nrvdbc".
    save_metadata_to(e.context(), 1, dir / "meta");
    const std::string saved = (dir / "meta.nrvdbc").string();
    EXPECT_TRUE(std::filesystem::is_regular_file(saved));
    EXPECT_EQ(e.last().level, ConsoleLevel::Normal);
    EXPECT_EQ(e.last().text, "NRVDBC saved to " + saved);
    EXPECT_EQ(e.editor.draft.status, "Saved " + saved);
    EXPECT_EQ(e.buses.document(1)->file_path, saved);

    export_workbook_to(e.context(), 1, dir / "book");
    const std::string book = (dir / "book.xlsx").string();
    EXPECT_TRUE(std::filesystem::is_regular_file(book));
    EXPECT_EQ(e.last().text, "DBC Excel exported to " + book);
    EXPECT_EQ(e.editor.draft.status, "Exported " + book);

    // Cleared so that the check after both failures shows that neither wrote a status; otherwise
    // "Exported ..." would still stand there.
    e.editor.draft.status.reset();
    // The directory "missing" is never created, so the file cannot be opened for writing.
    save_metadata_to(e.context(), 1, dir / "missing" / "meta.nrvdbc");
    EXPECT_EQ(e.last().level, ConsoleLevel::Error);
    EXPECT_TRUE(e.last().text.starts_with("Failed to save NRVDBC: ")) << e.last().text;
    export_workbook_to(e.context(), 1, dir / "missing" / "book.xlsx");
    EXPECT_EQ(e.last().level, ConsoleLevel::Error);
    EXPECT_TRUE(e.last().text.starts_with("DBC Excel export failed: ")) << e.last().text;
    EXPECT_FALSE(e.editor.draft.status.has_value());
    // The failed save must leave the document pointing at the last file really written.
    EXPECT_EQ(e.buses.document(1)->file_path, saved);
}

}  // namespace
}  // namespace narvo
