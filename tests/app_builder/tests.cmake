# The App Builder's fuzz test (both document readers and the package reader
# over seeds and 100,000 deterministic mutations) once more with
# AddressSanitizer and UndefinedBehaviorSanitizer: the JSON layer and the App
# Builder code it reaches are built with the sanitizers into a program of its
# own (the rest of the core links as it is), which stops at the first report.
# NARVO_READER_FUZZ_SOURCES, the core files it compiles itself, is set beside
# the core's batches.
add_executable(app_builder_reader_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz_test.cpp ${NARVO_READER_FUZZ_SOURCES})
target_include_directories(app_builder_reader_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests)
narvo_unity_batches(app_builder_reader_fuzz ${PROJECT_SOURCE_DIR}/src 8 ${NARVO_READER_FUZZ_SOURCES})
# Optimised lightly so 100,000 inputs take seconds; the instrumentation makes g++ see
# conversions the plain build does not, which stay warnings here.
target_compile_options(app_builder_reader_fuzz PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1 -Wno-error)
target_link_options(app_builder_reader_fuzz PRIVATE -fsanitize=address,undefined)
target_link_libraries(app_builder_reader_fuzz PRIVATE narvo_core GTest::gtest GTest::gtest_main)
add_dependencies(narvo_tests app_builder_reader_fuzz)
add_test(NAME app_builder_reader_fuzz COMMAND app_builder_reader_fuzz)
set_tests_properties(app_builder_reader_fuzz PROPERTIES TIMEOUT 300)
