# fakestick: a fake-capacity stick on FUSE, attached through a loop device by
# tests/fakestick/attach.sh. Needs libfuse3 (Debian: libfuse3-dev, fuse3 for fusermount3).
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(FUSE3 QUIET IMPORTED_TARGET fuse3)
endif()

if(NOT FUSE3_FOUND)
  message(STATUS "fuse3 not found (pkg-config fuse3): fakestick and its tests are skipped")
else()
  add_executable(fakestick ${CMAKE_CURRENT_LIST_DIR}/fakestick/fakestick.cpp)
  target_link_libraries(fakestick PRIVATE PkgConfig::FUSE3)

  add_test(NAME fakestick_fixture
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/fakestick/fixture_test.sh)
  set_tests_properties(fakestick_fixture PROPERTIES
    LABELS fixture
    ENVIRONMENT "FAKESTICK=$<TARGET_FILE:fakestick>"
    SKIP_RETURN_CODE 77
    TIMEOUT 300)
endif()
