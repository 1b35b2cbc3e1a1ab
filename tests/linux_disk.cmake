# The Linux device layer on real loop devices. Needs root and
# /dev/loop-control; the tests skip themselves otherwise.
add_executable(linux_disk_test ${CMAKE_CURRENT_LIST_DIR}/linux_disk_test.cpp)
target_include_directories(linux_disk_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(linux_disk_test PRIVATE meetvlag_core meetvlag_linux_disk GTest::gtest_main)
gtest_discover_tests(linux_disk_test DISCOVERY_TIMEOUT 30 PROPERTIES LABELS device)

# The device seam's contract, the rows the simulated drives pass too, on
# loop devices.
add_executable(disk_contract_linux_test ${CMAKE_CURRENT_LIST_DIR}/disk_contract_test.cpp
                                        ${CMAKE_CURRENT_LIST_DIR}/disk_contract_linux.cpp)
target_include_directories(disk_contract_linux_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(disk_contract_linux_test PRIVATE meetvlag_core meetvlag_linux_disk GTest::gtest_main)
gtest_discover_tests(disk_contract_linux_test TEST_PREFIX "linux/" DISCOVERY_TIMEOUT 30
                     PROPERTIES LABELS device)

# The simulated drives behind the same claim and drive-facts seam.
meetvlag_sim_test(sim_claim_test ${CMAKE_CURRENT_LIST_DIR}/sim_claim_test.cpp)

# Other processes, stacked loop devices and the stick lock, on loop devices.
add_executable(other_users_test ${CMAKE_CURRENT_LIST_DIR}/other_users_test.cpp)
target_include_directories(other_users_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(other_users_test PRIVATE meetvlag_core meetvlag_linux_disk GTest::gtest_main)
gtest_discover_tests(other_users_test DISCOVERY_TIMEOUT 30 PROPERTIES LABELS device)

# One lock per stick whatever node reaches it, the holder named and waited
# for, and the writes of others, on loop devices.
add_executable(keep_out_test ${CMAKE_CURRENT_LIST_DIR}/keep_out_test.cpp)
target_include_directories(keep_out_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(keep_out_test PRIVATE meetvlag_core meetvlag_linux_disk GTest::gtest_main)
gtest_discover_tests(keep_out_test DISCOVERY_TIMEOUT 30 PROPERTIES LABELS device)

# The host calls beside the disks on the Linux source (record/platform.h).
add_executable(platform_linux_test ${CMAKE_CURRENT_LIST_DIR}/platform_test.cpp)
target_link_libraries(platform_linux_test PRIVATE meetvlag_core meetvlag_linux_disk GTest::gtest_main)
gtest_discover_tests(platform_linux_test TEST_PREFIX "linux/" DISCOVERY_TIMEOUT 30
                     PROPERTIES LABELS unit)
