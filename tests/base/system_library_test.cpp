/*
 * Opens shared libraries through the system loader and binds functions from them by name, checking
 * the error text for an absent library and the sentence listing the names that a loaded one lacks.
 */
#include <gtest/gtest.h>

#include "base/system_library.hpp"

namespace narvo {
namespace {

TEST(SystemLibrary, AMissingLibraryOrFunctionIsNamedInTheError) {
    const auto absent = open_system_library("libnarvo-absent.so.1", "The absent library");
    ASSERT_FALSE(absent.has_value());
    EXPECT_NE(absent.error().find("The absent library (libnarvo-absent.so.1) could not be loaded"), std::string::npos)
        << absent.error();

    const auto zlib = open_system_library("libz.so.1", "The compression library");
    ASSERT_TRUE(zlib.has_value()) << zlib.error();
    LibraryFunctions functions(*zlib);
    const char* (*version)() = nullptr;
    int (*absent_function)() = nullptr;
    functions.bind(version, "zlibVersion");
    EXPECT_EQ(functions.missing("The compression library"), "");
    // Failed binds gather in `functions` in call order and leave their pointer null; missing()
    // joins the names with commas, and gives an empty text while nothing has failed.
    functions.bind(absent_function, "narvo_absent_function");
    functions.bind(absent_function, "narvo_other_absent_function");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(absent_function, nullptr);
    EXPECT_EQ(functions.missing("The compression library"),
              "The compression library lacks narvo_absent_function, narvo_other_absent_function.");
    EXPECT_STRNE(version(), "");
}

}  // namespace
}  // namespace narvo
