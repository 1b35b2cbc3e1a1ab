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
                   "${CMAKE_SOURCE_DIR}/(record|disk|linux_disk|console|linux_terminal|mbr|undo|outcome|engine|run|station|cli|tests)/.*\\.cpp$"
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(clang_tidy PROPERTIES LABELS lint TIMEOUT 1800)
endif()
# No include points up a floor or brings a header whose names go unused;
# the floors are the README's list.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME floor_plan COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/floor_lint.py
                                   ${CMAKE_SOURCE_DIR})
  add_test(NAME floor_lint COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tests/floor_lint_test.py)
  set_tests_properties(floor_plan floor_lint PROPERTIES LABELS lint)
endif()
