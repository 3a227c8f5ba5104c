// The DBC workbook: naming and escaping rules, the fixed parts byte for byte,
// and a full export read back from the ZIP archive.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dbc/workbook.hpp"
#include "dbc/xlsx_reader.hpp"
#include "dbc/sample_dbc.hpp"
#include "platform/read_file.hpp"
#include "support/corpus.hpp"
#include "support/scratch_folder.hpp"

namespace narvo {
namespace {

using test_support::SheetCell;

using TempDir = test::ScratchFolder;

// Column names count in base 26 without a zero: 26 is Z, 27 starts over with AA, and 28 = 1 * 26 +
// 2 gives AB. Two letters end at 26 * 26 + 26 = 702, so 703 is AAA. XFD is the last column an xlsx
// sheet can have.
TEST(XlsxNames, ColumnLetters) {
    const std::pair<std::uint32_t, std::string> cases[] = {{1, "A"},   {26, "Z"},   {27, "AA"},   {28, "AB"},
                                                           {52, "AZ"}, {53, "BA"},  {702, "ZZ"},  {703, "AAA"},
                                                           {19, "S"},  {16384, "XFD"}};
    for (const auto& [n, letters] : cases) EXPECT_EQ(xlsx::column_letters(n), letters) << n;
}

TEST(XlsxNames, SanitizeSheetName) {
    // Sheet names hold at most 31 characters. Three umlauts and 28 y make 31 characters but 34
    // bytes, so a cut by bytes would come too early. Blanks only matter if nothing else is left: "
    // Body " keeps its own, while "   " becomes "Sheet".
    const std::pair<std::string, std::string> cases[] = {
        {"A/B:C", "A_B_C"},
        {"*?[]\\", "_____"},
        {"", "Sheet"},
        {"   ", "Sheet"},
        {" Body ", " Body "},
        {std::string(40, 'x'), std::string(31, 'x')},
        {"\u00c4\u00d6\u00dc" + std::string(30, 'y'), "\u00c4\u00d6\u00dc" + std::string(28, 'y')},  // characters, not bytes
        // Characters the XML cannot carry leave before the blank test and the cut.
        {"\x01\x02", "Sheet"},
        {"A\x01", "A"},
        {"\x1f" + std::string(31, 'z') + "!", std::string(31, 'z')},
        {"B\xEF\xBF\xBF", "B"},
        {"tab\tkept", "tab\tkept"},
    };
    for (const auto& [name, sheet] : cases) EXPECT_EQ(xlsx::sanitize_sheet_name(name), sheet) << name;
}

// The allocator remembers what it handed out, so the results depend on the order of the calls.
TEST(XlsxNames, RepeatedNamesGetNumbers) {
    xlsx::SheetNameAllocator names;
    EXPECT_EQ(names.allocate("Summary"), "Summary");
    EXPECT_EQ(names.allocate("Summary"), "Summary (2)");
    EXPECT_EQ(names.allocate("Summary"), "Summary (3)");
    // "Summary (2)" was handed out by the second call, so a sheet that really bears this name gets
    // a number of its own.
    EXPECT_EQ(names.allocate("Summary (2)"), "Summary (2) (2)");

    const std::string long_name = std::string(30, 'n') + "\u00e9";  // 31 characters
    EXPECT_EQ(names.allocate(long_name), long_name);
    // The number has to fit into the 31 characters too: " (2)" takes 4, so the name is cut to 27.
    EXPECT_EQ(names.allocate(long_name), std::string(27, 'n') + " (2)");

    xlsx::SheetNameAllocator crowded;
    crowded.allocate("X");
    // The first call and these 998 use up the plain name and the numbers 2 to 999. After that the
    // allocator stops counting and falls back to "Sheet".
    for (int n = 2; n <= 999; ++n) crowded.allocate("X");
    EXPECT_EQ(crowded.allocate("X"), "Sheet");
}

// Names are cleaned before they are compared. "A" and "A\x01" both become "A", so the second is
// numbered, and a name made of control characters alone turns into "Sheet".
TEST(XlsxNames, NamesDifferingOnlyInForbiddenCharactersStayDistinct) {
    std::vector<xlsx::WorkbookSheet> sheets(3);
    sheets[0].name = "A";
    sheets[1].name = "A\x01";
    sheets[2].name = "\x02";
    const auto parts = xlsx::workbook_parts(sheets);
    // Part 4 is xl/workbook.xml. The sheets start at rId2 because rId1 belongs to the styles.
    EXPECT_NE(parts[4].content.find("<sheet name=\"A\" sheetId=\"1\" r:id=\"rId2\"/>"
                                    "<sheet name=\"A (2)\" sheetId=\"2\" r:id=\"rId3\"/>"
                                    "<sheet name=\"Sheet\" sheetId=\"3\" r:id=\"rId4\"/>"),
              std::string::npos)
        << parts[4].content;
}

TEST(XlsxText, EscapesMarkupAndDropsForbiddenControls) {
    EXPECT_EQ(xlsx::xml_escape("a & b <c> \"d\" 'e'"), "a &amp; b &lt;c&gt; &quot;d&quot; &apos;e&apos;");
    EXPECT_EQ(xlsx::xml_escape("line1\nline2\tx\r"), "line1\nline2\tx\r");
    // The length of 7 carries the text past its zero byte, and the split literals keep b and c
    // from being read as hex digits of the escapes before them. Tab, line feed and carriage return
    // are the only characters below 0x20 that XML 1.0 allows, so the other three here are dropped.
    EXPECT_EQ(xlsx::xml_escape(std::string("a\x01" "b\x1f" "c\0d", 7)), "abcd");
    EXPECT_EQ(xlsx::xml_escape("\u00fc\x7f"), "\u00fc\x7f");
    // U+FFFE and U+FFFF go too; their neighbours U+FFFD and U+10000 stay.
    EXPECT_EQ(xlsx::xml_escape("a\xEF\xBF\xBE" "b\xEF\xBF\xBF" "c\uFFFD\U00010000"), "abc\uFFFD\U00010000");
}

// Cells refer to their format by its position in cellXfs, as in s="3", so a format added or moved
// there changes the look of cells in every sheet.
TEST(XlsxParts, StylesPartIsFixed) {
    const std::string_view styles = xlsx::styles_xml();
    // The size and the number of line breaks react to nearly any edit of the text; the searches
    // below help to find the piece that changed.
    EXPECT_EQ(styles.size(), 2515u);
    EXPECT_TRUE(styles.starts_with(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n<fonts count=\"4\">\n"));
    EXPECT_TRUE(styles.ends_with("\n</styleSheet>"));
    EXPECT_EQ(std::count(styles.begin(), styles.end(), '\n'), 31);
    // Element order and the format table.
    const std::string_view order[] = {"<fonts", "<fills", "<borders", "<cellStyleXfs", "<cellXfs", "<cellStyles"};
    for (std::size_t i = 1; i < std::size(order); ++i) EXPECT_LT(styles.find(order[i - 1]), styles.find(order[i]));
    for (const char* expected : {
             "<font><b/><sz val=\"9\"/><color rgb=\"FFFFFFFF\"/><name val=\"Arial\"/></font>\n",
             "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFE2F0D9\"/><bgColor indexed=\"64\"/>"
             "</patternFill></fill>\n",
             "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>\n",
             "<xf numFmtId=\"0\" fontId=\"3\" fillId=\"4\" borderId=\"1\" xfId=\"0\" applyFill=\"1\" applyFont=\"1\" "
             "applyBorder=\"1\"><alignment horizontal=\"center\" vertical=\"center\" wrapText=\"1\"/></xf>\n",
             "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>\n",
         }) {
        EXPECT_NE(styles.find(expected), std::string_view::npos) << expected;
    }
}

TEST(XlsxParts, WorkbookRelationships) {
    // The argument is the number of sheets. Sheet n gets the id rId(n + 1), and workbook.xml has
    // to use the same ids to reach its sheets.
    EXPECT_EQ(xlsx::workbook_rels_xml(2),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
              "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
              "styles\" Target=\"styles.xml\"/>\n"
              "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
              "worksheet\" Target=\"worksheets/sheet1.xml\"/>\n"
              "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
              "worksheet\" Target=\"worksheets/sheet2.xml\"/>\n"
              "</Relationships>");
}

// A value that is a whole number within the range of the labels is shown as the label at that
// index, counted from 0; other values are shown as text.
TEST(DbcWorkbook, AttributeLines) {
    const std::vector<std::string> labels = {"Off", "On", "Error"};
    // With three labels, "2" gives "Error", while "3" and "-1" fall outside and stay. A sign and
    // blanks around the number are accepted, a "+" alone is not a number, and the run of nines,
    // too big for an integer, is kept as written. Quotes and a final semicolon are taken off
    // first.
    const std::pair<std::string, std::string> cases[] = {
        {"2", "Error"}, {"3", "3"},   {"+1", "On"}, {"-1", "-1"},      {" 0 ", "Off"},
        {"+", "+"},     {"", ""},     {"\"Cyclic\";", "Cyclic"},      {"99999999999999999999999", "99999999999999999999999"},
    };
    for (const auto& [value, shown] : cases) {
        EXPECT_EQ(message_attribute_lines({{"A", value, labels}}), "A = " + shown) << value;
    }
    // The lines are joined by a line break with none after the last, so a message without
    // attributes gives an empty text.
    EXPECT_EQ(message_attribute_lines({{"Cycle", " 2 ;", {}}, {"Name", "\"x\"", {}}}), "Cycle = 2\nName = x");
    EXPECT_EQ(message_attribute_lines({}), "");
}

TEST(DbcWorkbook, EmptyDbcGivesOnlyTheSummary) {
    const DbcDatabase database = test_support::database_from_text("VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_:\n");
    NrvDbcDocument document;
    const auto parts = xlsx::workbook_parts(dbc_workbook_sheets(database, document));
    std::vector<std::string> names;
    for (const auto& part : parts) names.push_back(part.name);
    // Seven fixed parts come first, then one part per sheet. The tests reach into the parts by
    // these positions: 0 for the content types, 2 for the app properties, 4 for the workbook, 7
    // for the first sheet.
    EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/app.xml",
                                               "docProps/core.xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                               "xl/styles.xml", "xl/worksheets/sheet1.xml"}));
    // Pins the layout of the summary: title, DBC name, two counts, an empty row 5 and the table
    // header in row 6. The counts are written as text cells, not as numbers. The empty DBC name
    // still gets its cell B2, and with no categories the filter spans just the header.
    EXPECT_EQ(parts[7].content,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><worksheet "
              "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
              "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
              "<dimension ref=\"A1:C6\"/><sheetViews><sheetView workbookViewId=\"0\" zoomScale=\"85\" "
              "zoomScaleNormal=\"85\"><pane ySplit=\"5\" topLeftCell=\"A6\" activePane=\"bottomLeft\" "
              "state=\"frozen\"/></sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"18\"/><cols>"
              "<col min=\"1\" max=\"1\" width=\"24.00\" customWidth=\"1\"/>"
              "<col min=\"2\" max=\"2\" width=\"16.00\" customWidth=\"1\"/>"
              "<col min=\"3\" max=\"3\" width=\"16.00\" customWidth=\"1\"/></cols><sheetData>"
              "<row r=\"1\" ht=\"24.0\" customHeight=\"1\"><c r=\"A1\" t=\"inlineStr\" s=\"2\"><is><t>Narvo DBC "
              "Export Summary</t></is></c></row>"
              "<row r=\"2\" ht=\"42.0\" customHeight=\"1\"><c r=\"A2\" t=\"inlineStr\" s=\"3\"><is><t>DBC</t></is></c>"
              "<c r=\"B2\" t=\"inlineStr\" s=\"1\"><is><t></t></is></c></row>"
              "<row r=\"3\" ht=\"36.0\" customHeight=\"1\"><c r=\"A3\" t=\"inlineStr\" s=\"3\"><is><t>Message "
              "Count</t></is></c><c r=\"B3\" t=\"inlineStr\" s=\"1\"><is><t>0</t></is></c></row>"
              "<row r=\"4\" ht=\"36.0\" customHeight=\"1\"><c r=\"A4\" t=\"inlineStr\" s=\"3\"><is><t>Signal "
              "Count</t></is></c><c r=\"B4\" t=\"inlineStr\" s=\"1\"><is><t>0</t></is></c></row>"
              "<row r=\"5\" ht=\"36.0\" customHeight=\"1\"></row>"
              "<row r=\"6\" ht=\"36.0\" customHeight=\"1\"><c r=\"A6\" t=\"inlineStr\" s=\"3\"><is><t>Category</t>"
              "</is></c><c r=\"B6\" t=\"inlineStr\" s=\"3\"><is><t>Messages</t></is></c><c r=\"C6\" "
              "t=\"inlineStr\" s=\"3\"><is><t>Signals</t></is></c></row></sheetData>"
              "<autoFilter ref=\"A6:C6\"/><mergeCells count=\"1\"><mergeCell ref=\"A1:C1\"/></mergeCells>"
              "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
              "footer=\"0.3\"/></worksheet>");
    // The app properties repeat the number of sheets and their titles, so they have to agree with
    // the workbook.
    EXPECT_NE(parts[2].content.find("<vt:i4>1</vt:i4>"), std::string::npos);
    EXPECT_NE(parts[2].content.find("<vt:vector size=\"1\" baseType=\"lpstr\"><vt:lpstr>Summary</vt:lpstr></vt:vector>"),
              std::string::npos);
    // The content types list one entry per sheet, so a second sheet must not show up here.
    EXPECT_EQ(parts[0].content.find("sheet2.xml"), std::string::npos);
    EXPECT_NE(parts[0].content.find("/xl/worksheets/sheet1.xml"), std::string::npos);
}

// The sample DBC with categories whose sheet names collide or need cleaning,
// ECU columns matched by case, a blank role and escaped texts.
NrvDbcDocument awkward_document() {
    NrvDbcDocument document;
    // The ampersand has to be escaped in the sheet and come back as a plain one when the file is
    // read.
    document.dbc_file = "car & co.dbc";
    // "bms" is in lower case to test that columns match the nodes of the DBC without regard to
    // case. The last name contains characters that XML reserves.
    document.ecu_columns = {"bms", "VCU", "MCU", "Vector__XXX", "Diag & <Tst>"};
    // The fields are category, description and note. "A/B" and "A:B" both clean up to the sheet
    // name "A_B", "Summary" collides with the first sheet, and the blank category counts as none.
    document.messages["0x1A0"] = {" A/B ", "Engine <data> & \"frame\"", "message\x01 note"};
    document.messages["0x323"] = {"A:B", "", ""};
    document.messages["0x123"] = {"Summary", "", ""};
    document.messages["0x124"] = {"  ", "", ""};
    // The fields are description, value table, explanation, note, initial value and the roles by
    // ECU. The blank role of VCU and the blank description of EngineTemp test the fallbacks.
    document.signals["0x1A0.EngineSpeed"] = {"Crankshaft speed", "", "", "signal note", "0",
                                             {{"VCU", "  "}, {"Diag & <Tst>", "Reads"}}};
    document.signals["0x1A0.EngineTemp"] = {" ", "", "it's hot", "", "", {}};
    document.signals["0x1A0.Mode"] = {"", "0 = Idle\n1 = Run", "", "", "", {}};
    return document;
}

// The groups hold positions in the message list, not ids. The map sorts its keys by byte, so "A/B"
// comes before "A:B", as a slash is 0x2F and a colon 0x3A. This order is also that of the sheets.
TEST(DbcWorkbook, GroupsByTrimmedCategoryInByteOrder) {
    const DbcDatabase database = test_support::database_from_text(test_support::kSampleDbc);
    const auto groups = group_messages_by_category(database.dbc.messages, awkward_document());
    const std::map<std::string, std::vector<std::size_t>> expected = {
        {"A/B", {0}}, {"A:B", {1}}, {"Summary", {2}}, {"Uncategorized", {3}}};
    EXPECT_EQ(groups, expected);
}

TEST(DbcWorkbook, ExportReadsBack) {
    TempDir dir;
    const std::filesystem::path path = dir.path() / "car.xlsx";
    const DbcDatabase database = test_support::database_from_text(test_support::kSampleDbc);
    ASSERT_TRUE(export_dbc_xlsx(path, database, awkward_document()).has_value());
    // The export writes to this name next to the target first, and nothing of it may stay behind
    // after a success.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "car.xlsx.tmp"));

    const auto entries = test_support::read_zip(path);
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "[Content_Types].xml", "_rels/.rels", "docProps/app.xml", "docProps/core.xml",
                         "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/worksheets/sheet1.xml",
                         "xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml", "xl/worksheets/sheet4.xml",
                         "xl/worksheets/sheet5.xml"}));
    // Guards the indexing by position in the rest of the test: entries 7 to 11 are the summary and
    // the four category sheets.
    ASSERT_EQ(entries.size(), 12u);
    EXPECT_EQ(entries[6].content, xlsx::styles_xml());

    // Every entry: Deflate, 1980-01-01 00:00:00, rw-r--r--, no encryption, no extra fields.
    const auto bytes = platform::read_file_bytes(path);
    ASSERT_TRUE(bytes.has_value());
    const auto records = test_support::central_directory(*bytes);
    ASSERT_EQ(records.size(), entries.size());
    // The entries have a fixed time stamp, so the clock at the time of the export leaves no trace
    // in them.
    for (const auto& record : records) {
        EXPECT_EQ(record.method, 8) << record.name;
        EXPECT_EQ(record.time, 0) << record.name;
        // A ZIP date packs the years since 1980 from bit 9 up, the month from bit 5 and the day
        // below: 0, 1 and 1 give 33.
        EXPECT_EQ(record.date, (1 << 5) | 1) << record.name;
        EXPECT_EQ(record.flags & 1, 0) << record.name;
        EXPECT_EQ(record.extra_length, 0) << record.name;
        // The upper 16 bits hold the Unix mode: 0100000 for a regular file plus the permissions
        // 0644.
        EXPECT_EQ(record.external_attributes >> 16, 0100644u) << record.name;
    }

    const std::string& workbook = entries[4].content;
    EXPECT_NE(workbook.find("<sheets>\n<sheet name=\"Summary\" sheetId=\"1\" r:id=\"rId2\"/>"
                            "<sheet name=\"A_B\" sheetId=\"2\" r:id=\"rId3\"/>"
                            "<sheet name=\"A_B (2)\" sheetId=\"3\" r:id=\"rId4\"/>"
                            "<sheet name=\"Summary (2)\" sheetId=\"4\" r:id=\"rId5\"/>"
                            "<sheet name=\"Uncategorized\" sheetId=\"5\" r:id=\"rId6\"/></sheets></workbook>"),
              std::string::npos)
        << workbook;
    // Unlike workbook.xml, the app properties list the cleaned names without their numbers, so
    // "A_B" and "Summary" each stand here twice.
    EXPECT_NE(entries[2].content.find("<vt:vector size=\"5\" baseType=\"lpstr\"><vt:lpstr>Summary</vt:lpstr>"
                                      "<vt:lpstr>A_B</vt:lpstr><vt:lpstr>A_B</vt:lpstr><vt:lpstr>Summary</vt:lpstr>"
                                      "<vt:lpstr>Uncategorized</vt:lpstr></vt:vector>"),
              std::string::npos);

    const auto summary = test_support::sheet_cells(entries[7].content);
    const std::pair<std::string, SheetCell> summary_titles[] = {
        {"A1", {"Narvo DBC Export Summary", 2}}, {"A2", {"DBC", 3}},      {"A3", {"Message Count", 3}},
        {"A4", {"Signal Count", 3}},             {"A6", {"Category", 3}}, {"B6", {"Messages", 3}},
        {"C6", {"Signals", 3}}};
    for (const auto& [ref, expected] : summary_titles) EXPECT_EQ(summary.at(ref), expected) << ref;
    EXPECT_EQ(summary.at("B2"), (SheetCell{"car & co.dbc", 1}));
    EXPECT_EQ(summary.at("B3"), (SheetCell{"4", 1}));
    // The sum over the categories listed below: 3 + 1 + 0 + 1.
    EXPECT_EQ(summary.at("B4"), (SheetCell{"5", 1}));
    // The rows follow the header in row 6 and have the columns category, messages and signals. The
    // four of them end at row 10, which is where the filter range has to end as well.
    const std::pair<std::string, std::vector<std::string>> category_rows[] = {
        {"7", {"A/B", "1", "3"}}, {"8", {"A:B", "1", "1"}}, {"9", {"Summary", "1", "0"}}, {"10", {"Uncategorized", "1", "1"}}};
    for (const auto& [row, texts] : category_rows) {
        EXPECT_EQ(summary.at("A" + row).text, texts[0]);
        EXPECT_EQ(summary.at("B" + row).text, texts[1]);
        EXPECT_EQ(summary.at("C" + row).text, texts[2]);
    }
    EXPECT_NE(entries[7].content.find("<autoFilter ref=\"A6:C10\"/>"), std::string::npos);

    // The "A/B" sheet: one message of three signals.
    const std::string& engine_xml = entries[8].content;
    const auto engine = test_support::sheet_cells(engine_xml);
    // The title shows the category as it was trimmed, with its slash; only the sheet name had to
    // replace that.
    EXPECT_EQ(engine.at("A1"), (SheetCell{"Category: A/B", 2}));
    // The header row: the fixed titles around the document's ECU columns (L to P).
    const std::pair<std::string, std::string> headers[] = {
        {"A2", "Message ID"},  {"B2", "Message Name"},       {"C2", "Message Attributes"}, {"D2", "Byte Number"},
        {"E2", "Start Bit No"}, {"F2", "Signal Length(Bit)"}, {"G2", "Signal Name"},        {"H2", "Signal Description"},
        {"I2", "Value Table"},  {"J2", "Transmitter"},        {"K2", "Receiver"},           {"Q2", "Signal Initial"},
        {"R2", "Signal Explanation"}};
    for (const auto& [ref, title] : headers) EXPECT_EQ(engine.at(ref), (SheetCell{title, 3})) << ref;
    // Eleven fixed columns, A to K, come before the ECU columns. Five ECUs fill L to P and push
    // the last three to Q, R and S, so another number of ECUs would move these.
    EXPECT_EQ(engine.at("L2"), (SheetCell{"bms", 3}));
    EXPECT_EQ(engine.at("P2"), (SheetCell{"Diag & <Tst>", 3}));
    EXPECT_EQ(engine.at("S2"), (SheetCell{"Note", 3}));
    // The title spans all 19 columns. The message's id, name and attributes are merged over rows 3
    // to 5, one row for each of its three signals.
    EXPECT_NE(engine_xml.find("<mergeCells count=\"4\"><mergeCell ref=\"A1:S1\"/><mergeCell ref=\"A3:A5\"/>"
                              "<mergeCell ref=\"B3:B5\"/><mergeCell ref=\"C3:C5\"/></mergeCells>"),
              std::string::npos);
    EXPECT_NE(engine_xml.find("<dimension ref=\"A1:S5\"/>"), std::string::npos);
    EXPECT_NE(engine_xml.find("<autoFilter ref=\"A2:S5\"/>"), std::string::npos);
    EXPECT_NE(engine_xml.find("<pane ySplit=\"2\" topLeftCell=\"A3\""), std::string::npos);
    // The width of an ECU column grows with its name at 1.2 per character: "Vector__XXX" has 11
    // and gets 13.20, "Diag & <Tst>" has 12 and gets 14.40. For "bms" that would be 3.60, so the
    // minimum of 9.00 applies. The name is measured as it reads, not in its escaped form.
    for (const auto& [column, width] : std::vector<std::pair<int, std::string>>{
             {1, "12.00"}, {11, "18.00"}, {12, "9.00"}, {15, "13.20"}, {16, "14.40"}, {17, "13.00"}, {19, "24.00"}}) {
        EXPECT_NE(engine_xml.find("<col min=\"" + std::to_string(column) + "\" max=\"" + std::to_string(column) +
                                  "\" width=\"" + width + "\""),
                  std::string::npos)
            << column;
    }
    // The number in each cell is its format: 4 for the merged message cells, 1 for texts, 5 for
    // numbers and 6 for roles. A role comes from the document if it has one, as "Reads" does;
    // otherwise it is S for the sender, R for a receiver and "-" for an ECU that is neither.
    const std::map<std::string, SheetCell> speed_row = {
        {"A3", {"0x1A0", 4}},
        {"B3", {"EngineData", 4}},
        {"C3", {"GenMsgSendType = Error\nGenMsgCycleTime = 100", 1}},
        {"D3", {"8", 5}},
        {"E3", {"0", 5}},
        {"F3", {"16", 5}},
        {"G3", {"EngineSpeed", 1}},
        {"H3", {"Crankshaft speed", 1}},
        {"I3", {"", 1}},
        {"J3", {"VCU", 1}},
        {"K3", {"BMS, MCU", 1}},
        {"L3", {"R", 6}},
        {"M3", {"S", 6}},  // a blank role falls back to the transmitter mark
        {"N3", {"R", 6}},
        {"O3", {"-", 6}},
        {"P3", {"Reads", 6}},
        {"Q3", {"0", 5}},
        {"R3", {"", 1}},
        {"S3", {"signal note", 1}},
    };
    for (const auto& [ref, expected] : speed_row) EXPECT_EQ(engine.at(ref), expected) << ref;
    EXPECT_EQ(engine.at("A4").text, "0x1A0");  // every row carries the message cells
    // The signal's own description is blank, so that of the message takes its place. H3 above
    // keeps its own.
    EXPECT_EQ(engine.at("H4").text, "Engine <data> & \"frame\"");
    EXPECT_EQ(engine.at("L4").text, "R");  // received by "bms"
    EXPECT_EQ(engine.at("R4").text, "it's hot");
    // The note works the same way: EngineTemp has none and shows the message's, while EngineSpeed
    // shows "signal note".
    EXPECT_EQ(engine.at("S4").text, "message note");  // control character dropped
    EXPECT_EQ(engine.at("I5").text, "0 = Idle\n1 = Run");

    // "A:B": the extended message, one row, no merges beyond the title.
    const auto battery = test_support::sheet_cells(entries[9].content);
    EXPECT_EQ(battery.at("A3").text, "0x323");
    EXPECT_EQ(battery.at("L3").text, "S");  // transmitted by BMS, column "bms"
    EXPECT_EQ(battery.at("M3").text, "R");
    EXPECT_NE(entries[9].content.find("<mergeCells count=\"1\">"), std::string::npos);

    // "Summary" category: a message without signals gives no rows.
    EXPECT_FALSE(test_support::sheet_cells(entries[10].content).contains("A3"));

    // No transmitter: "Vector__XXX" is the sender.
    const auto flags = test_support::sheet_cells(entries[11].content);
    EXPECT_EQ(flags.at("J3").text, "Vector__XXX");
    // Column O belongs to the ECU "Vector__XXX", which here counts as a sender like any other
    // name.
    EXPECT_EQ(flags.at("O3").text, "S");
    EXPECT_EQ(flags.at("C3").text, "");
}

TEST(DbcWorkbook, FailedExportLeavesNoFile) {
    TempDir dir;
    const DbcDatabase database = test_support::database_from_text(test_support::kSampleDbc);
    // The folder "no" does not exist. The export has to report that with the path and the system's
    // reason, and must not create the folder.
    const auto missing_folder = export_dbc_xlsx(dir.path() / "no" / "car.xlsx", database, NrvDbcDocument{});
    ASSERT_FALSE(missing_folder.has_value());
    EXPECT_EQ(missing_folder.error(), "Cannot create " + (dir.path() / "no" / "car.xlsx").string() +
                                          ": No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));

    // The earlier workbook stays when the new one cannot be written.
    const std::filesystem::path target = dir.path() / "car.xlsx";
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the export starts.
    std::ofstream(target) << "earlier";
    // A folder that bears the name of the temporary file keeps the export from opening it, so the
    // export fails before it replaces the target.
    std::filesystem::create_directory(dir.path() / "car.xlsx.tmp");
    EXPECT_FALSE(export_dbc_xlsx(target, database, NrvDbcDocument{}).has_value());
    EXPECT_EQ(platform::read_file_bytes(target).value(), "earlier");
}

// Asks the shell for either name of the program and returns the first one found, or an empty
// string, on which the caller skips its test.
std::string find_office() {
    for (const char* name : {"libreoffice", "soffice"}) {
        const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) return name;
    }
    return {};
}

TEST(DbcWorkbook, OpensInAnOfficeSuite) {
    const std::string office = find_office();
    if (office.empty()) GTEST_SKIP() << "LibreOffice is not installed; the workbook is not opened by an office suite";
    TempDir dir;
    const DbcDatabase database = test_support::database_from_text(test_support::kSampleDbc);
    ASSERT_TRUE(export_dbc_xlsx(dir.path() / "car.xlsx", database, awkward_document()).has_value());
    // A profile inside the scratch folder keeps the run apart from the user's own settings and
    // from an office that is already open. The result is named after the input, hence car.csv.
    const std::string command = office + " -env:UserInstallation=file://" + (dir.path() / "profile").string() +
                                " --headless --convert-to csv --outdir " + dir.path().string() + " " +
                                (dir.path() / "car.xlsx").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto csv = platform::read_file_bytes(dir.path() / "car.csv");
    ASSERT_TRUE(csv.has_value()) << csv.error();
    // The first sheet is converted: the summary with its counts.
    EXPECT_NE(csv->find("Narvo DBC Export Summary"), std::string::npos) << *csv;
    EXPECT_NE(csv->find("car & co.dbc"), std::string::npos) << *csv;
    // The last row of the summary, with one message and one signal, shows that the table was read
    // to its end.
    EXPECT_NE(csv->find("Uncategorized,1,1"), std::string::npos) << *csv;
}

// Every DBC of the corpus of files written by other tools exports to a
// workbook that reads back with one sheet per category plus the summary.
TEST(DbcWorkbook, CorpusFilesExport) {
    const std::filesystem::path dir = test::corpus_dbc_dir();
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "DBC corpus not found at " << dir;
    TempDir out;
    int exported = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        auto database = load_dbc_file(entry.path());
        // Files that the loader refuses are passed over, since this test is about the export only.
        if (!database) continue;
        NrvDbcDocument document;
        document.sync_with_dbc(*database);
        // The whole file name is kept, with its extension, so two files that differ only there do
        // not overwrite each other's workbook.
        const auto path = out.path() / (entry.path().filename().string() + ".xlsx");
        const auto exported_file = export_dbc_xlsx(path, *database, document);
        ASSERT_TRUE(exported_file.has_value()) << entry.path() << ": " << exported_file.error();
        const auto entries = test_support::read_zip(path);
        // One sheet per category plus the summary. Together with the seven fixed parts this gives
        // the number of entries in the archive.
        const std::size_t sheets = group_messages_by_category(database->dbc.messages, document).size() + 1;
        EXPECT_EQ(entries.size(), 7 + sheets) << entry.path();
        ++exported;
    }
    // Without this the test would pass on a folder in which not a single file could be loaded.
    EXPECT_GT(exported, 0);
}

}  // namespace
}  // namespace narvo
