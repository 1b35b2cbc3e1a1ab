# The key decoder, the terminal frames and the fuzz targets.
add_executable(key_decoder_test ${CMAKE_CURRENT_LIST_DIR}/key_decoder_test.cpp)
target_link_libraries(key_decoder_test PRIVATE meetvlag_core GTest::gtest_main)
gtest_discover_tests(key_decoder_test DISCOVERY_TIMEOUT 30 PROPERTIES LABELS unit)

# Uses the real console operations, so it needs the harness's backend.
meetvlag_sim_test(terminal_output_test ${CMAKE_CURRENT_LIST_DIR}/terminal_output_test.cpp)

# libFuzzer needs clang; the script builds the targets with clang++ itself
# whatever compiler the main build uses, and skips (77) without it.
add_test(NAME fuzz COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/fuzz/run_fuzz.sh)
set_tests_properties(fuzz PROPERTIES
  LABELS fuzz
  SKIP_RETURN_CODE 77
  TIMEOUT 600)
