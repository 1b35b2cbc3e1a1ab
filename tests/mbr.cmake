# The MBR template: its table, its conversion, and the boot code behind it.

find_program(MEETVLAG_NASM nasm)
find_program(MEETVLAG_QEMU NAMES qemu-system-i386 qemu-system-x86_64)
set(mbr_nasm "${MEETVLAG_NASM}")
if(NOT MEETVLAG_NASM)
  message(STATUS "nasm not found: the MBR tests that assemble boot code will skip")
  set(mbr_nasm "")
endif()

add_executable(mbr_template_test ${CMAKE_CURRENT_LIST_DIR}/mbr_template_test.cpp)
target_link_libraries(mbr_template_test PRIVATE meetvlag_core GTest::gtest_main)
target_compile_definitions(mbr_template_test PRIVATE
  MEETVLAG_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}/.."
  MEETVLAG_WORK_DIR="${CMAKE_CURRENT_BINARY_DIR}"
  MEETVLAG_NASM="${mbr_nasm}")
gtest_discover_tests(mbr_template_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "unit")

# Boots in QEMU, one CTest test per case of the script. They skip (status 77)
# when QEMU or nasm is missing.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  set(mbr_boot_script ${CMAKE_CURRENT_LIST_DIR}/mbr_boot_test.py)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${mbr_boot_script})
  execute_process(COMMAND ${Python3_EXECUTABLE} ${mbr_boot_script} --list
                  OUTPUT_VARIABLE mbr_boot_cases OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE mbr_boot_listed)
  if(NOT mbr_boot_listed EQUAL 0)
    message(FATAL_ERROR "${mbr_boot_script} --list failed")
  endif()
  string(REPLACE "\n" ";" mbr_boot_cases "${mbr_boot_cases}")
  set(mbr_qemu "${MEETVLAG_QEMU}")
  if(NOT MEETVLAG_QEMU)
    message(STATUS "qemu-system-i386 not found: the MBR boot tests will skip")
    set(mbr_qemu qemu-system-i386)
  endif()
  if(NOT MEETVLAG_NASM)
    set(mbr_nasm nasm)
  endif()
  foreach(mbr_case IN LISTS mbr_boot_cases)
    add_test(NAME mbr_boot.${mbr_case}
             COMMAND ${Python3_EXECUTABLE} ${mbr_boot_script}
                     --source-dir ${CMAKE_CURRENT_LIST_DIR}/.. --qemu ${mbr_qemu}
                     --nasm ${mbr_nasm} ${mbr_case})
    set_tests_properties(mbr_boot.${mbr_case} PROPERTIES
                         LABELS qemu SKIP_RETURN_CODE 77 TIMEOUT 60)
  endforeach()
else()
  message(STATUS "python3 not found: the MBR boot tests are left out")
endif()
