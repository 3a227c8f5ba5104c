// A pinned library stays mapped after its last dlclose.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include "platform/pin_libraries.hpp"

namespace narvo::platform {
namespace {

TEST(PinLoadedLibraries, KeepsTheMatchingLibraryMappedAfterItsLastClose) {
    const std::string path = NARVO_FAKE_DRIVER_DIR "/empty/libpcanbasic.so";
    const auto loaded = [&] { return ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr; };
    // Unpinned, the last dlclose unmaps it.
    void* first = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(first, nullptr) << ::dlerror();
    EXPECT_EQ(pin_loaded_libraries("no-such-library-name"), 0);
    ::dlclose(first);
    EXPECT_FALSE(loaded());

    void* second = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(second, nullptr) << ::dlerror();
    EXPECT_EQ(pin_loaded_libraries("empty/libpcanbasic"), 1);
    ::dlclose(second);
    void* again = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(again, nullptr);
    if (again) ::dlclose(again);
}

}  // namespace
}  // namespace narvo::platform
