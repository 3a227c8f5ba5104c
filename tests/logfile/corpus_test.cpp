// Every BLF, ASC and TRC file of the corpus of other tools' logs must read, and
// read as the independent python-can implementation reads it, except where that
// implementation is known to be wrong or cannot read the file (listed below
// with the reason and checked against what the file itself says).

#include "logfile/import.hpp"
#include "support/corpus.hpp"
#include "support/log_test_support.hpp"
#include "support/whole_log.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace narvo {
namespace {

using test::corpus_logs_dir;
using testing::frame_line;
using testing::frame_lines;

struct KnownDifference {
    std::size_t frames;                 // frames this program reads
    std::map<std::size_t, std::string> expected;  // some of them, by position
    const char* why;
};

const std::map<std::string, KnownDifference>& known_differences() {
    static const std::map<std::string, KnownDifference> table = {
        {"issue_1905.blf",
         {22, {{0, "3269113 7 6A9 0 1 0 1 1 0 0 48 FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"}},
          "the CAN_FD_MESSAGE_64 objects declare 64 valid bytes but hold 48; python-can shows 64, the last 16 taken from the "
          "next object (its \"LOBJ\" signature)"}},
        {"issue_1299.asc",
         {4, {{2, "13258671 1 3FF 0 0 0 0 0 0 0 8 55AA010203040506"}},
          "a classic frame with DLC D carries 8 bytes; python-can reports its DLC as 32"}},
        {"single_frame.asc",
         {1, {{0, "0 1 123 1 1 0 1 0 0 0 64 000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
                  "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F"}},
          "\"d 40\" is a hexadecimal DLC in a \"base hex\" file: 64 bytes follow; python-can keeps only 8"}},
        {"test_CanMessage_V1_1.trc",
         {11, {{0, "17535400 1 100 1 0 0 0 0 0 0 8 0000000000000000"}, {10, "48937600 1 704 0 1 0 0 0 0 1 1 -"}},
          "python-can fails on the remote request line (\"RTR\" in place of the data)"}},
        {"test_CanMessage_V1_0_BUS1.trc",
         {11, {{0, "17535000 1 100 1 1 0 0 0 0 0 8 0000000000000000"}, {10, "48937000 1 704 0 1 0 0 0 0 1 1 -"}},
          "python-can fails on the remote request line (\"RTR\" in place of the data)"}},
        {"test_CanMessage_V1_3.trc",
         {11, {{0, "17535400 1 100 1 0 0 0 0 0 0 8 0000000000000000"}, {10, "48937600 1 704 0 1 0 0 0 0 1 1 -"}},
          "python-can cannot read version 1.3"}},
        {"test_CanMessage_V2_1.trc",
         {11, {{10, "48937600 1 704 0 1 0 0 0 0 1 1 -"}}, "python-can reads only the DT lines of version 2.1"}},
        {"test_CanMessage_V2_0_BUS1.trc",
         {11, {{0, "17535400 1 100 1 0 0 0 0 0 0 8 0000000000000000"}, {10, "48937600 1 704 0 1 0 0 0 0 1 1 -"}},
          "python-can cannot read version 2.0"}},
    };
    return table;
}

// python-can keeps a classic DLC above the data length (DLC 0x33 with 8 bytes)
// where this program's data length is the number of data bytes; its BLF
// timestamps pass through a float and may be 1 us off; its error frames are
// marked extended (its default), FD on CAN FD lines, and carry the identifier
// and data fields of BLF error objects, where this program keeps an error frame
// without identifier or data. These are levelled: error frames compare by time,
// bus, direction and the error flag.
bool same_frame(const std::string& ours, const std::string& theirs, bool blf) {
    std::istringstream a(ours), b(theirs);
    std::vector<std::string> x{std::istream_iterator<std::string>(a), {}};
    std::vector<std::string> y{std::istream_iterator<std::string>(b), {}};
    if (x.size() != 12 || y.size() != 12) return false;
    const long long dt = std::stoll(x[0]) - std::stoll(y[0]);
    if (dt != 0 && !(blf && (dt == 1 || dt == -1))) return false;
    const bool remote = x[9] == "1";
    const bool error = x[5] == "1";
    for (std::size_t i = 1; i < 12; ++i) {
        if (i == 10 && !remote) continue;
        if (error && i != 1 && i != 4 && i != 5) continue;
        if (x[i] != y[i]) return false;
    }
    return true;
}

TEST(LogCorpus, EveryFileReadsAsItsOriginMeansIt) {
    const std::filesystem::path dir = corpus_logs_dir();
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "corpus of real log files not found at " << dir;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const auto ext = entry.path().extension().string();
        if (ext == ".blf" || ext == ".asc" || ext == ".trc") files.push_back(entry.path());
    }
    ASSERT_FALSE(files.empty());

    // python-can's reading of every file, by path.
    std::map<std::string, std::vector<std::string>> theirs;
    std::vector<std::string> arguments{"read"};
    for (const auto& file : files) arguments.push_back(file.string());
    if (const auto output = testing::run_python_can_tool(arguments)) {
        std::string current;
        for (const auto& line : *output) {
            if (line.starts_with("== ")) current = line.substr(3);
            else theirs[current].push_back(line);
        }
    }

    for (const auto& file : files) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        const auto imported = run_cli_log_import(file);
        ASSERT_TRUE(imported.has_value()) << imported.error();
        const auto& frames = imported->frames;
        EXPECT_FALSE(frames.empty());
        EXPECT_TRUE(imported->warnings.empty()) << ::testing::PrintToString(imported->warnings);
        const auto ours = frame_lines(frames);
        if (const auto known = known_differences().find(name); known != known_differences().end()) {
            ASSERT_EQ(frames.size(), known->second.frames) << known->second.why;
            for (const auto& [index, line] : known->second.expected) EXPECT_EQ(ours[index], line) << known->second.why;
            continue;
        }
        const auto reading = theirs.find(file.string());
        if (reading == theirs.end()) continue;  // python-can absent
        ASSERT_EQ(ours.size(), reading->second.size()) << ::testing::PrintToString(reading->second);
        for (std::size_t i = 0; i < ours.size(); ++i) {
            EXPECT_TRUE(same_frame(ours[i], reading->second[i], file.extension() == ".blf"))
                << "frame " << i << "\n ours:   " << ours[i] << "\n theirs: " << reading->second[i];
        }
    }
}

}  // namespace
}  // namespace narvo
