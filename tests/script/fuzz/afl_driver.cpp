// The fuzz target for AFL++ (afl-g++-fast): reads one input from a file named
// on the command line, or from standard input, in persistent mode when built by AFL.

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "script_fuzz.hpp"

#ifdef __AFL_FUZZ_TESTCASE_LEN
__AFL_FUZZ_INIT();
#endif

int main(int argc, char** argv) {
#ifdef __AFL_FUZZ_TESTCASE_LEN
    __AFL_INIT();
    unsigned char* buffer = __AFL_FUZZ_TESTCASE_BUF;
    while (__AFL_LOOP(10000)) {
        const auto length = static_cast<std::size_t>(__AFL_FUZZ_TESTCASE_LEN);
        narvo::fuzz::run_script_input(std::string_view(reinterpret_cast<const char*>(buffer), length));
    }
    return 0;
#else
    std::string input;
    if (argc > 1) {
        std::ifstream in(argv[1], std::ios::binary);
        input.assign(std::istreambuf_iterator<char>(in), {});
    } else {
        input.assign(std::istreambuf_iterator<char>(std::cin), {});
    }
    narvo::fuzz::run_script_input(input);
    return 0;
#endif
}
