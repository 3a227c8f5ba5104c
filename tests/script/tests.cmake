# The script fuzz target for AFL++, built on request only (the compiler wrapper's
# GCC plugin must match the installed g++):
#   CXX=afl-g++-fast cmake -S . -B build-afl -DNARVO_ASAN=ON && cmake --build build-afl --target script_fuzz_afl
#   afl-fuzz -i tests/script/fuzz/seeds -o findings -- build-afl/tests/script_fuzz_afl
add_executable(script_fuzz_afl EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/fuzz/afl_driver.cpp)
target_link_libraries(script_fuzz_afl PRIVATE narvo_core)
