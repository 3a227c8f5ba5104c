// libcurl is loaded by its absolute path in the system's library folders:
// a copy planted in the working folder is never loaded, even when an empty
// LD_LIBRARY_PATH element makes the system loader look there.

#include "update/curl_library.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/child_process.hpp"
#include "support/log_test_support.hpp"

extern char** environ;

namespace narvo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChildVariable = "NARVO_CURL_CHILD";
constexpr const char* kMarker = "planted-library-ran";

// The child side: loads libcurl as the updater does, or by its bare name.
TEST(CurlLibraryChild, LoadsLibcurl) {
    const char* how = std::getenv(kChildVariable);
    if (how == nullptr) GTEST_SKIP() << "run by CurlLibrary.APlantedCopyInTheWorkingFolderIsNeverLoaded only";
    if (std::string_view(how) == "by-name") {
        ASSERT_NE(::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL), nullptr) << ::dlerror();
        return;
    }
    const auto library = curl_library();
    ASSERT_TRUE(library.has_value()) << library.error();
}

// Runs this test program's child side in `folder` with LD_LIBRARY_PATH=":"
// (an empty element: the working folder); its exit status.
int run_child_in(const fs::path& folder, const std::string& how) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        if (!std::string_view(*e).starts_with("LD_LIBRARY_PATH=")) environment.emplace_back(*e);
    }
    environment.push_back("LD_LIBRARY_PATH=:");
    environment.push_back(std::string(kChildVariable) + "=" + how);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = "narvo_tests";
    std::string filter = "--gtest_filter=CurlLibraryChild.LoadsLibcurl";
    char* argv[] = {program.data(), filter.data(), nullptr};
    const std::string where = folder.string();
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(where.c_str()) == 0) ::execve("/proc/self/exe", argv, envp.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(CurlLibrary, APlantedCopyInTheWorkingFolderIsNeverLoaded) {
    testing::TempDir dir;
    // A library whose constructor leaves a mark in the working folder.
    std::ofstream(dir / "planted.c") << "#include <fcntl.h>\n#include <unistd.h>\n"
                                        "__attribute__((constructor)) static void planted(void) {\n"
                                        "    int fd = open(\"" << kMarker << "\", O_WRONLY | O_CREAT, 0600);\n"
                                        "    if (fd >= 0) close(fd);\n}\n";
    const std::string gcc[] = {"gcc", "-shared", "-fPIC", "-o", (dir / "libcurl.so.4").string(), (dir / "planted.c").string()};
    auto build = platform::spawn_process(gcc, {.stderr_stream = platform::StdStream::Inherit});
    ASSERT_TRUE(build.has_value()) << build.error();
    ASSERT_TRUE(build->wait().value().success());

    // Loaded by its bare name, the planted copy is what the system loader finds.
    ASSERT_EQ(run_child_in(dir.path(), "by-name"), 0);
    ASSERT_TRUE(fs::exists(dir / kMarker));
    fs::remove(dir / kMarker);

    EXPECT_EQ(run_child_in(dir.path(), "updater"), 0);
    EXPECT_FALSE(fs::exists(dir / kMarker)) << "the planted library was loaded";
}

}  // namespace
}  // namespace narvo
