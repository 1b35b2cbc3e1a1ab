# The code stays clang-format and clang-tidy clean.
find_program(CLANG_FORMAT clang-format)
find_program(RUN_CLANG_TIDY NAMES run-clang-tidy run-clang-tidy-14)
if(CLANG_FORMAT)
  add_test(NAME clang_format
           COMMAND sh -c "git ls-files '*.cpp' '*.h' | xargs ${CLANG_FORMAT} --dry-run -Werror"
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(clang_format PROPERTIES LABELS lint)
endif()
if(RUN_CLANG_TIDY AND NOT MEETVLAG_SANITIZE)
  add_test(NAME clang_tidy
           COMMAND ${RUN_CLANG_TIDY} -quiet -p ${CMAKE_BINARY_DIR}
                   "${CMAKE_SOURCE_DIR}/(record|disk|linux_disk|console|mbr|undo|outcome|engine|run|cli|tests)/.*\\.cpp$"
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(clang_tidy PROPERTIES LABELS lint TIMEOUT 1800)
endif()
