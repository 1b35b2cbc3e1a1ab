# The Linux device layer on real loop devices. Needs root and
# /dev/loop-control; the tests skip themselves otherwise.
add_executable(linux_disk_test ${CMAKE_CURRENT_LIST_DIR}/linux_disk_test.cpp
                               $<TARGET_OBJECTS:meetvlag_linux_disk>)
target_link_libraries(linux_disk_test PRIVATE meetvlag_core GTest::gtest_main)
gtest_discover_tests(linux_disk_test DISCOVERY_TIMEOUT 30 PROPERTIES LABELS device)

# The simulated drives behind the same claim and drive-facts seam.
meetvlag_sim_test(sim_claim_test ${CMAKE_CURRENT_LIST_DIR}/sim_claim_test.cpp)
