#include "platform/mapped_file.hpp"
#include "platform/read_file.hpp"
#include "support/log_test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace narvo::platform {
namespace {

namespace fs = std::filesystem;

// A mapping is made only of a regular, non-empty file within its size cap.
TEST(MappedFile, OnlyRegularFilesWithinTheCap) {
    const testing::TempDir own;
    const fs::path& dir = own.path();
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "ten.bin") << "0123456789";
    std::ofstream(dir / "empty.bin").flush();
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    EXPECT_EQ(MappedFile::open(dir / "ten.bin", 10).value().view(), "0123456789");

    EXPECT_FALSE(MappedFile::open(dir / "ten.bin", 9).has_value());
    EXPECT_FALSE(MappedFile::open(dir / "empty.bin", 10).has_value());
    for (const char* name : {"folder", "fifo", "missing"}) {
        EXPECT_FALSE(MappedFile::open(dir / name, 10).has_value()) << name;
    }

    // A mapping outlives a move of its owner.
    auto first = MappedFile::open(dir / "ten.bin", 10).value();
    MappedFile second = std::move(first);
    EXPECT_EQ(second.view(), "0123456789");
}

}  // namespace
}  // namespace narvo::platform
