// Decoded-signal CSV export: the file read by Python's csv module (header,
// quoting, the columns' texts), number texts at the borders of exponent
// notation, progress, and a failed write that keeps the earlier file.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "loading/csv_export.hpp"
#include "session/test_support.hpp"
#include "support/file_size_limit.hpp"
#include "support/log_test_support.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

// The points move into one shared, immutable vector, so a source without points still holds a
// pointer to an empty list and not a null one.
CsvSignalSource source(std::string name, std::uint32_t bus, std::uint32_t id, std::vector<GraphPoint> points) {
    return CsvSignalSource{std::move(name), bus, id, std::make_shared<const std::vector<GraphPoint>>(std::move(points))};
}

// What one export sent, sorted by kind. A later done or failed message would overwrite an earlier
// one, so these two hold the last of their kind, and a test tells success from failure by which of
// them is set.
struct CsvRun {
    std::vector<FileExportProgress> progress;
    std::optional<FileExportDone> done;
    std::optional<std::string> failed;
};

// Starts the export on the calling thread and looks at the channel only after it has returned.
// That needs the unbounded channel: nobody receives while the export sends.
CsvRun run_csv(const fs::path& target, std::vector<CsvSignalSource> sources) {
    auto [sender, receiver] = unbounded_channel<FileExportMessage>();
    run_csv_signal_export(std::move(sender), target, std::move(sources));
    CsvRun run;
    // An empty queue ends the loop, as try_recv does not wait for more.
    while (auto message = receiver.try_recv()) {
        // The message is a variant inside an optional, hence the &* to get a pointer for get_if.
        // At most one of the three branches matches a message.
        if (auto* progress = std::get_if<FileExportProgress>(&*message)) run.progress.push_back(*progress);
        if (auto* done = std::get_if<FileExportDone>(&*message)) run.done = *done;
        if (auto* failed = std::get_if<FileExportFailed>(&*message)) run.failed = failed->text;
    }
    return run;
}

// The rows as Python's csv module reads them, one line per row, fields joined by " | ".
std::vector<std::string> python_csv_rows(const fs::path& file) {
    // The path goes to Python as sys.argv[1] inside single quotes of the shell, so it must not
    // contain one itself. The line break after the import is real, because Python allows no for
    // statement behind a semicolon. newline='' leaves the line ends to the csv module, which it
    // needs to read line breaks within quoted fields.
    const std::string command = "/usr/bin/python3 -c \"import csv,sys\nfor r in csv.reader(open(sys.argv[1], newline='', "
                                "encoding='utf-8')): print(' | '.join(r).replace('\\n', '<LF>').replace('\\r', '<CR>'))\" '" +
                                file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    // Python exits with a non-zero status after an exception, for instance when the file cannot be
    // opened, so a broken run is not mistaken for a file without rows.
    EXPECT_EQ(::pclose(pipe), 0);
    std::vector<std::string> rows;
    std::size_t start = 0;
    // Line feeds inside fields were replaced by <LF> before printing, so each line feed left in
    // the output ends a row: "a\nb\n" gives "a" and "b". Text behind the last line feed would not
    // be taken.
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        rows.push_back(output.substr(start, end - start));
    }
    return rows;
}

TEST(CsvExport, PythonCsvReadsTheHeaderQuotingAndColumns) {
    ScratchFolder dir;
    const fs::path target = dir.path() / "signals.csv";
    // Rows must follow the order of the sources and then of their points, not the time: 2.0 s of
    // Gear comes before 0.0 s of Speed. The last source has no points and must leave no row.
    const auto run = run_csv(target, {source("Gear", 2, 0x7FF, {{1.5, 3.0}, {2.0, -273.15}}),
                                      source("Speed, km/h", 1, 0x1A0, {{0.0, 0.5}}),
                                      source("Say \"hi\"", 3, 0x18DAF110, {{12.3456789, 1e21}}),
                                      source("Ölstand line\nbreak", 1, 0x10, {{7.0, std::nan("")}}),
                                      source("Plain name", 1, 0x11, {})});
    ASSERT_TRUE(run.done) << run.failed.value_or("");
    EXPECT_EQ(run.done->unit, "samples");
    // Counts the points without the header: 2 + 1 + 1 + 1 + 0.
    EXPECT_EQ(run.done->count, 5u);
    // Times are rounded to six decimals, so 12.3456789 becomes 12.345679, while values take only
    // the digits they need, so 3.0 becomes 3.
    EXPECT_EQ(python_csv_rows(target), (std::vector<std::string>{
                                           "time_s | bus | id | signal | value",
                                           "1.500000 | 2 | 0x7FF | Gear | 3",
                                           "2.000000 | 2 | 0x7FF | Gear | -273.15",
                                           "0.000000 | 1 | 0x1A0 | Speed, km/h | 0.5",
                                           "12.345679 | 3 | 0x18DAF110 | Say \"hi\" | 1000000000000000000000",
                                           "7.000000 | 1 | 0x10 | Ölstand line<LF>break | NaN",
                                       }));
    // The csv reader removes the quotes and also accepts other line ends, so quoting and line
    // feeds have to be checked in the raw text.
    const std::string text = testing::read_file_text(target);
    EXPECT_NE(text.find("\"Speed, km/h\""), std::string::npos);
    EXPECT_NE(text.find("\"Say \"\"hi\"\"\""), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos) << "lines end with a single line feed";
}

TEST(CsvExport, NumbersNeverUseExponentNotation) {
    // Large values show the shortest digits that identify the double, filled up with zeros:
    // 123456789012345678901 keeps 17 digits, 12345678901234568, and gets four zeros. The text is
    // therefore not the exact integer the double holds.
    const std::vector<std::pair<double, std::string>> cases = {
        {1.0, "1"},
        {0.5, "0.5"},
        {-273.15, "-273.15"},
        {1e21, "1000000000000000000000"},
        {1e22, "10000000000000000000000"},
        {123456789012345678901.0, "123456789012345680000"},
        {1e15, "1000000000000000"},
        {1e16, "10000000000000000"},
        {1e-6, "0.000001"},
        {1e-7, "0.0000001"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-0.0, "-0"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "NaN"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(csv_number_text(value), text) << value;

    // Every finite double, down to the smallest subnormal and up to the
    // largest, reads back exactly from its text.
    std::mt19937_64 random(17);
    std::vector<double> values = {std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
    for (int i = 0; i < 2'000; ++i) {
        double value;
        // Random bit patterns spread over the whole range of exponents, which random numbers from
        // an interval would not. The fixed seed gives the same values in each run.
        const std::uint64_t bits = random();
        std::memcpy(&value, &bits, sizeof value);
        // Infinities and NaN are covered by the table above; a NaN would also fail the comparison
        // below, as it never equals itself.
        if (std::isfinite(value)) values.push_back(value);
    }
    for (const double value : values) {
        const std::string text = csv_number_text(value);
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        // Exact equality on purpose: one digit too few would read back as a neighbouring double.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
    }
    // The smallest subnormal is 5e-324 in its shortest form: "0." and then 323 zeros and the 5,
    // which makes 2 + 324 characters.
    EXPECT_EQ(csv_number_text(std::numeric_limits<double>::denorm_min()).size(), 326u);
}

TEST(CsvExport, LineAndFieldTexts) {
    // The id is written in upper-case hex without leading zeros, and the line brings its own line
    // feed.
    EXPECT_EQ(csv_signal_line(1.5, 2, 0x7FF, "Gear", 3), "1.500000,2,0x7FF,Gear,3\n");
    EXPECT_EQ(csv_signal_line(0, 1, 0x1A0, "x", 0.25), "0.000000,1,0x1A0,x,0.25\n");
    // A comma, a quote or a carriage return puts the field in quotes, and a quote inside is
    // doubled. Spaces and non-ASCII letters do not.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"Gear", "Gear"},           {"with space", "with space"}, {"a,b", "\"a,b\""},
        {"q\"uote", "\"q\"\"uote\""}, {"cr\rx", "\"cr\rx\""},       {"Über", "Über"},
    };
    for (const auto& [name, field] : fields) EXPECT_EQ(csv_field_text(name), field) << name;
}

TEST(CsvExport, ProgressEvery16384LinesAndAtTheEnd) {
    ScratchFolder dir;
    // 16,384 is exactly one step, where the closing progress must not repeat the one just sent.
    // 40,000 ends between two steps, and 0 has no line to report.
    for (const std::size_t count : {std::size_t{16'384}, std::size_t{40'000}, std::size_t{0}}) {
        SCOPED_TRACE(count);
        std::vector<GraphPoint> points(count);
        for (std::size_t i = 0; i < count; ++i) points[i] = {static_cast<double>(i) * 0.001, static_cast<double>(i)};
        // Each pass writes to the same path, so the pass with 0 points also shows that a longer
        // file is replaced as a whole.
        const auto run = run_csv(dir.path() / "p.csv", {source("S", 1, 1, points)});
        ASSERT_TRUE(run.done);
        EXPECT_EQ(run.done->count, count);
        std::vector<std::uint64_t> done;
        for (const auto& progress : run.progress) {
            // The total stays at least 1, so that a fraction done / total never divides by zero.
            EXPECT_EQ(progress.total, std::max<std::uint64_t>(count, 1));
            done.push_back(progress.done);
        }
        if (count == 16'384) {
            EXPECT_EQ(done, std::vector<std::uint64_t>{16'384});
        } else if (count == 40'000) {
            // Two full steps make 32,768; the remaining 7,232 lines are reported at the end.
            EXPECT_EQ(done, (std::vector<std::uint64_t>{16'384, 32'768, 40'000}));
        }
        if (count == 0) {
            EXPECT_TRUE(done.empty());
            EXPECT_EQ(testing::read_file_text(dir.path() / "p.csv"), "time_s,bus,id,signal,value\n");
        }
    }
}

TEST(CsvExport, FailedWriteKeepsTheEarlierFile) {
    ScratchFolder dir;
    const fs::path target = dir.path() / "keep.csv";
    test::write_text(target, "earlier export");
    std::vector<GraphPoint> points(200'000);
    // A line takes at least 23 bytes, as "0.000000,1,0x100,Big,0" with its line feed does, so
    // 200,000 lines need more than 4 MB and pass the 64 KiB limit by far.
    for (std::size_t i = 0; i < points.size(); ++i) points[i] = {static_cast<double>(i) * 0.01, static_cast<double>(i) * 1.25};
    CsvRun run;
    {
        // The limit object lives for this block only, so the checks below run after it is gone.
        testing::FileSizeLimit limit(64 * 1024);
        run = run_csv(target, {source("Big", 1, 0x100, points)});
    }
    ASSERT_TRUE(run.failed);
    EXPECT_EQ(testing::read_file_text(target), "earlier export");
    // The failed export must not leave its partial output beside the target either.
    EXPECT_FALSE(fs::exists(dir.path() / "keep.csv.tmp"));

    // The export does not create missing folders. The message names the requested target, not a
    // temporary file.
    const auto absent_folder = dir.path() / "no" / "such" / "folder.csv";
    const auto missing = run_csv(absent_folder, {source("S", 1, 1, {{0, 1}})});
    ASSERT_TRUE(missing.failed);
    EXPECT_EQ(*missing.failed, "Cannot write " + absent_folder.string() + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace narvo
