#pragma once

// Helpers for tests that run the vendor back ends against the fake driver
// libraries built by tests.cmake.

#include <dlfcn.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hardware/driver_library.hpp"
#include "base/channel.hpp"
#include "can/frame.hpp"

namespace narvo::test {

inline std::filesystem::path fake_driver_dir(std::string_view folder) {
    return std::filesystem::path(NARVO_FAKE_DRIVER_DIR) / folder;
}

// Points the driver search path at the given folders only (no system search)
// for the lifetime of the object.
class ScopedDriverSearchPath {
public:
    explicit ScopedDriverSearchPath(std::vector<std::filesystem::path> folders) : saved_(driver_search_path()) {
        set_driver_search_path(DriverSearchPath{std::move(folders), false});
    }
    ~ScopedDriverSearchPath() { set_driver_search_path(saved_); }
    ScopedDriverSearchPath(const ScopedDriverSearchPath&) = delete;
    ScopedDriverSearchPath& operator=(const ScopedDriverSearchPath&) = delete;

private:
    DriverSearchPath saved_;
};

// The test-only control entry points of one fake library.
class FakeLibrary {
public:
    explicit FakeLibrary(const std::filesystem::path& file) {
        handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw std::runtime_error(std::string("cannot load fake library: ") + dlerror());
    }
    ~FakeLibrary() { dlclose(handle_); }
    FakeLibrary(const FakeLibrary&) = delete;
    FakeLibrary& operator=(const FakeLibrary&) = delete;

    template <typename Fn>
    Fn* fn(const char* name) const {
        void* address = dlsym(handle_, name);
        if (address == nullptr) throw std::runtime_error(std::string("fake library lacks ") + name);
        return reinterpret_cast<Fn*>(address);
    }

private:
    void* handle_ = nullptr;
};

// Waits up to two seconds for the next frame.
inline std::optional<CanFrame> next_frame(Receiver<CanFrame>& frames) {
    auto frame = frames.recv_timeout(std::chrono::seconds(2));
    if (!frame) return std::nullopt;
    return std::move(*frame);
}

}  // namespace narvo::test
