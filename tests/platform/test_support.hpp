/*
 * Whole-file write and read helpers for platform tests, both in binary mode so that bytes come
 * back unchanged, next to short names for two shared test helpers.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "support/scoped_env.hpp"
#include "support/scratch_folder.hpp"

namespace narvo::platform::test {

using TempDir = narvo::test::ScratchFolder;

using narvo::test::ScopedEnv;

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A path that can't be opened gives an empty string, just as an empty file does.
inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

} // namespace narvo::platform::test
